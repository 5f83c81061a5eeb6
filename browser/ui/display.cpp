// Display patterns: parsing a pattern against a table's column names,
// writing one row through it, and sorting a table by the columns it names.
#include <algorithm>
#include <cstring>
#include <new>

#include "ui/ui.h"

namespace browser {
namespace {

void add_item(DisplayTable& table, DisplayItem item) {
  if (table.items.size() == table.item_capacity) table.item_capacity = (table.items.size() / 16 + 1) * 16;
  table.items.push_back(std::move(item));
}

int find_column(const std::string& name, int column_count, const char* const* names) {
  for (int c = 0; c < column_count; ++c)
    if (names[c] && name == names[c]) return c;
  return -1;
}

}  // namespace

DisplayTable pd_format(const char* pattern, int column_count, const char* const* column_names) {
  DisplayTable table;
  if (!pattern) return table;
  const std::string p = pattern;
  std::size_t i = 0;
  auto fail = [&table]() {
    table.status = kBadPattern;
    return table;
  };
  while (i < p.size()) {
    const char kind = p[i] == '%' && i + 1 < p.size() ? p[i + 1] : 0;
    if (p[i] != '%' || kind == 0 || !std::strchr("(lrit%", kind)) {
      // Text up to the next '%': a '%' before any other character, or at
      // the end, is text too.
      std::size_t end = p.find('%', i + 1);
      if (end == std::string::npos) end = p.size();
      add_item(table, {DisplayItem::literal, p.substr(i, end - i)});
      i = end;
      continue;
    }
    if (kind == '(' || kind == 'l' || kind == 'r') {
      DisplayItem item{DisplayItem::column, {}};
      std::size_t j = i + 1;
      if (kind != '(') {
        item.justify = kind;
        ++j;
        // Every digit counts; a width above the bound is the bound.
        long width = 0;
        while (j < p.size() && p[j] >= '0' && p[j] <= '9') {
          width = std::min<long>(width * 10 + (p[j] - '0'), kMaxDisplayWidth);
          ++j;
        }
        item.width = static_cast<int>(width);
        if (j >= p.size() || p[j] != '(') return fail();
      }
      const std::size_t close = p.find(')', j + 1);
      if (close == std::string::npos) return fail();
      item.column_index = find_column(p.substr(j + 1, close - j - 1), column_count, column_names);
      if (item.column_index < 0) return fail();
      add_item(table, std::move(item));
      i = close + 1;
    } else if (kind == 'i' || kind == 't') {
      add_item(table, {kind == 'i' ? DisplayItem::row_number : DisplayItem::row_total, {}});
      i += 2;
    } else {
      add_item(table, {DisplayItem::literal, "%"});
      i += 2;
    }
  }
  return table;
}

void format_display_row(const DisplayTable& display, prolog::OutStream& out, const char* const* row, int cells,
                        long number, long total) {
  for (const DisplayItem& item : display.items) {
    switch (item.kind) {
      case DisplayItem::row_number: out << static_cast<long long>(number); break;
      case DisplayItem::row_total: out << static_cast<long long>(total); break;
      case DisplayItem::literal: out << item.text; break;
      case DisplayItem::column: {
        const bool inside = row && item.column_index >= 0 && item.column_index < cells;
        const char* cell = inside && row[item.column_index] ? row[item.column_index] : "";
        const std::size_t length = std::strlen(cell);
        const std::size_t width = static_cast<std::size_t>(item.width);
        const std::size_t shown = std::min(width, length);
        if (item.justify == 'l') {
          out << std::string_view(cell, shown) << std::string(width - shown, ' ');
        } else if (item.justify == 'r') {
          out << std::string(width - shown, ' ') << std::string_view(cell, shown);
        } else {
          out << std::string_view(cell, length);
        }
        break;
      }
    }
  }
}

int ResultTable::sort(const char* pattern, int order) {
  const bool same = pattern ? sort_pattern_set && sort_pattern == pattern : !sort_pattern_set;
  if (same && sort_order == order) return 0;
  std::vector<const char*> names;
  for (int c = 0; c < column_count_; ++c) names.push_back(column_names_[c]);
  DisplayTable display = pd_format(pattern, column_count_, names.data());
  // A pattern that does not parse is not remembered: asking again fails again.
  if (display.status != 0) return display.status;
  sort_pattern_set = pattern != nullptr;
  sort_pattern = pattern ? pattern : "";
  sort_order = order;
  std::vector<int> keys;
  for (const DisplayItem& item : display.items)
    if (item.kind == DisplayItem::column) keys.push_back(item.column_index);
  if (keys.empty()) return 0;
  auto compare_from = [&keys](char** a, char** b, std::size_t from) {
    for (std::size_t i = from; i < keys.size(); ++i) {
      const int k = keys[i];
      const char* x = a[k] ? a[k] : "";
      const char* y = b[k] ? b[k] : "";
      int d = std::strcmp(x, y);  // bytes compared as unsigned
      if (d != 0) return d;
    }
    return 0;
  };
  // The rows are sorted as pairs of their first key's text and the row: the
  // first comparison of each pair reads no row. The comparisons give the same
  // answers as on the rows themselves, so the order is the same; without
  // memory for the pairs the rows are sorted in place.
  struct Keyed {
    const char* first;
    char** row;
  };
  std::vector<Keyed> keyed;
  try {
    keyed.resize(static_cast<std::size_t>(row_count_));
  } catch (const std::bad_alloc&) {
    if (order == 0)
      std::sort(rows_, rows_ + row_count_, [&](char** a, char** b) { return compare_from(a, b, 0) < 0; });
    else
      std::sort(rows_, rows_ + row_count_, [&](char** a, char** b) { return compare_from(a, b, 0) > 0; });
    return 0;
  }
  const int first_key = keys.front();
  for (int r = 0; r < row_count_; ++r) keyed[r] = {rows_[r][first_key] ? rows_[r][first_key] : "", rows_[r]};
  auto compare = [&](const Keyed& a, const Keyed& b) {
    int d = std::strcmp(a.first, b.first);
    return d != 0 ? d : compare_from(a.row, b.row, 1);
  };
  if (order == 0)
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return compare(a, b) < 0; });
  else
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return compare(a, b) > 0; });
  for (int r = 0; r < row_count_; ++r) rows_[r] = keyed[r].row;
  return 0;
}

}  // namespace browser
