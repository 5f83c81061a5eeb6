// The CONFIG.SYS editor: adds the toolset's directories to the environment
// settings of CONFIG.SYS, and writes files beside themselves before renaming.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "install/install.h"

namespace install {

namespace {

bool lead(unsigned char c) { return dbcs_on != 0 && dbcs_table[c] != 0; }

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trim_blanks(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && inst_memicmp(a.data(), b.data(), a.size()) == 0;
}

bool starts_with_word(const std::string& s, const char* word) {
  const size_t n = std::strlen(word);
  return s.size() >= n && inst_memicmp(s.data(), word, n) == 0;
}

// The elements of a list as they stand, split at the separator (never at a
// trail byte); without a separator the whole list is one element.
std::vector<std::string> list_elements(const std::string& list, char separator) {
  std::vector<std::string> out;
  if (separator == 0) {
    out.push_back(list);
    return out;
  }
  std::string current;
  const auto* p = reinterpret_cast<const unsigned char*>(list.data());
  for (size_t i = 0; i < list.size();) {
    if (lead(p[i]) && i + 1 < list.size()) {
      current.append(list, i, 2);
      i += 2;
    } else if (list[i] == separator) {
      out.push_back(current);
      current.clear();
      ++i;
    } else {
      current += list[i++];
    }
  }
  out.push_back(current);
  return out;
}

// Whether the row's value is present in the line's value list: an element
// (the text right after "=" or after a separator) that begins with the value,
// compared case-blind and by whole characters, and in which the value is
// followed by nothing or by a CR. Blanks are part of an element: " C:\X" is
// not C:\X, since what the system makes of the blank is not ours to guess.
bool value_present(const std::string& value_text, const config_row& row) {
  const std::string& wanted = row.value;
  for (const std::string& element : list_elements(value_text, row.separator))
    if (element.size() >= wanted.size() && inst_memicmp(element.data(), wanted.data(), wanted.size()) == 0 &&
        (element.size() == wanted.size() || element[wanted.size()] == '\r'))
      return true;
  return false;
}

bool ends_with_cut_lead(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (lead(p[i])) {
      if (i + 1 == s.size()) return true;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

// Whether the last character is c by itself, not the second byte of a
// double-byte character.
bool ends_with_char(const std::string& s, char c) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t last = std::string::npos;
  for (size_t i = 0; i < s.size();) {
    last = i;
    i += lead(p[i]) && i + 1 < s.size() ? 2 : 1;
  }
  return last != std::string::npos && last + 1 == s.size() && s[last] == c;
}

std::string upper(std::string s) {
  inst_strupr(s.data());
  return s;
}

}  // namespace

std::string apply_config_rows(const std::string& input, std::vector<config_row>& rows, config_findings& found) {
  std::string text = input;
  if (!text.empty()) {
    const size_t n = text.size();
    if (n >= 2 && lead(static_cast<unsigned char>(text[n - 2]))) {
      text += "\r\n";  // the last byte is a trail byte
    } else if (text[n - 1] != '\n') {
      if (text[n - 1] == 0x1A) text.pop_back();
      text += "\r\n";
    }
  }

  // Rows that met a TMP or trace-driver line of another value: told only when
  // no line holds the value, so that a line of the row's own is added.
  std::vector<bool> met_other(rows.size(), false);
  std::string out;
  out.reserve(text.size() + 512);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string::npos ? text.size() : lf + 1;
    const std::string line = text.substr(pos, end - pos);
    pos = end;
    size_t body_len = line.size();
    if (body_len > 0 && line[body_len - 1] == '\n') --body_len;
    if (body_len > 0 && line[body_len - 1] == '\r') --body_len;
    const std::string body = line.substr(0, body_len);

    const std::string stripped = trim_blanks(body);
    const size_t eq = body.find('=');
    if (starts_with_word(stripped, "REM ") || same_text(stripped, "REM") || eq == std::string::npos) {
      out += line;
      continue;
    }
    // The key is the text before "=" as it stands: "SET " at its very start
    // makes it a SET line whose variable follows the blanks after SET; any
    // other key is a statement's name. Blanks before the key or before "="
    // belong to the name, so such a line names no row and stays as it is.
    const std::string key = body.substr(0, eq);
    const std::string value_text = body.substr(eq + 1);
    bool is_set = false;
    std::string name = key;
    if (starts_with_word(key, "SET ")) {
      is_set = true;
      size_t at = 4;
      while (at < key.size() && blank(key[at])) ++at;
      name = key.substr(at);
    }
    config_row* row = nullptr;
    size_t row_index = 0;
    for (config_row& r : rows) {
      if (r.pending && r.set_variable == is_set && same_text(r.name, name)) {
        row = &r;
        break;
      }
      ++row_index;
    }
    if (row == nullptr) {
      out += line;
      continue;
    }
    const bool device = !is_set && starts_with_word(key, "DEVICE");
    const bool tmp = is_set && same_text(name, "TMP");
    out += line;
    if (value_present(value_text, *row)) {
      row->pending = false;
      continue;
    }
    if (device) {
      if (upper(value_text).find("QVRNSYLV.SYS") != std::string::npos) met_other[row_index] = true;
      continue;
    }
    if (tmp) {
      met_other[row_index] = true;
      continue;
    }
    // Extend the list: the new value goes right after the list's last
    // element, before the blanks and stray CRs that may follow it, so every
    // byte of the line stays; first the separator unless the line already
    // ends with it (an empty list too: "SET PATH=" gets ";" and the value),
    // then the value and the row's ";".
    out.resize(out.size() - line.size());
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    size_t keep = 0;
    for (size_t i = 0; i < body.size();) {
      const size_t width = lead(p[i]) && i + 1 < body.size() ? 2 : 1;
      if (width == 2 || !(blank(body[i]) || body[i] == '\r')) keep = i + width;
      i += width;
    }
    std::string extended = body.substr(0, keep);
    // A lead byte cut off at the end of the line would take the separator as
    // its second byte: it becomes a blank, as in every copy that cuts one.
    if (ends_with_cut_lead(extended)) extended.back() = ' ';
    if (row->separator != 0 && !ends_with_char(extended, row->separator)) extended += row->separator;
    extended += row->value;
    if (row->trailing_separator) extended += ';';
    out += extended + body.substr(keep) + "\r\n";
    row->pending = false;
  }

  for (size_t i = 0; i < rows.size(); ++i) {
    config_row& r = rows[i];
    if (!r.pending) continue;
    if (met_other[i]) {
      if (r.set_variable)
        found.other_tmp = true;
      else
        found.other_trace_driver = true;
    }
    if (r.set_variable)
      out += "SET " + r.name + "=" + r.value + (r.trailing_separator ? ";" : "") + "\r\n";
    else
      out += r.name + "=" + r.value + "\r\n";
    r.pending = false;
  }
  return out;
}

ULONG replace_file(const std::string& path, const std::string& bytes) {
  // The scratch file is made new (PATH.$$$, else PATH.$01 to PATH.$99), so a
  // file of the user's that has such a name is neither replaced nor deleted.
  std::string temp;
  HFILE h;
  ULONG action;
  APIRET rc = ERROR_OPEN_FAILED;
  for (int n = 0; n < 100 && rc == ERROR_OPEN_FAILED; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, n == 0 ? ".$$$" : ".$%02d", n);
    temp = path + suffix;
    rc = DosOpen(temp.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
  }
  if (rc != NO_ERROR) return rc;
  ULONG written = 0;
  rc = DosWrite(h, bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (rc == NO_ERROR && written != bytes.size()) rc = ERROR_DISK_FULL;
  APIRET close_rc = DosClose(h);
  if (rc == NO_ERROR) rc = close_rc;
  // The copy onto the file is itself made beside it and renamed over it.
  if (rc == NO_ERROR) rc = DosCopy(temp.c_str(), path.c_str(), DCPY_EXISTING);
  DosForceDelete(temp.c_str());
  return rc;
}

ULONG edit_config_sys(std::vector<config_row>& rows, char boot_drive, config_findings& found) {
  const std::string path = std::string(1, boot_drive) + ":\\CONFIG.SYS";
  std::string text;
  HFILE h;
  ULONG action;
  APIRET rc = DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
  if (rc == NO_ERROR) {
    char buffer[8192];
    for (;;) {
      ULONG got = 0;
      rc = DosRead(h, buffer, sizeof buffer, &got);
      if (rc != NO_ERROR || got == 0) break;
      text.append(buffer, got);
    }
    DosClose(h);
    if (rc != NO_ERROR) return rc;
  } else if (rc != ERROR_OPEN_FAILED) {
    return rc;
  }
  // The rows are marked done only once the file is written, so a retry after
  // a failed write makes the same changes again.
  std::vector<config_row> edited = rows;
  config_findings seen;
  const std::string result = apply_config_rows(text, edited, seen);
  rc = replace_file(path, result);
  if (rc != NO_ERROR) return rc;
  rows = std::move(edited);
  found.other_tmp |= seen.other_tmp;
  found.other_trace_driver |= seen.other_trace_driver;
  return NO_ERROR;
}

}  // namespace install
