// Reading and writing the object store file (format in object_store.h).
#include "object_store.h"

#include <cstdio>
#include <string_view>

namespace os2::wps {
namespace {

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over one line's fields: words and quoted strings separated by
// single blanks.
class Line {
 public:
  explicit Line(std::string_view text) : text_(text) {}

  bool word(std::string& out) {
    if (!separator()) return false;
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ') ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return !out.empty();
  }
  bool number(uint32_t& out) {
    std::string w;
    if (!word(w) || w.size() > 10) return false;
    uint64_t v = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    out = uint32_t(v);
    return true;
  }
  bool quoted(std::string& out) {
    if (!separator() || pos_ >= text_.size() || text_[pos_] != '"') return false;
    out.clear();
    for (++pos_; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++pos_ >= text_.size()) return false;
      char e = text_[pos_];
      if (e == '"' || e == '\\') {
        out += e;
      } else if (e == 'n') {
        out += '\n';
      } else if (e == 'x') {
        if (pos_ + 2 >= text_.size()) return false;
        int hi = hex_digit(text_[pos_ + 1]), lo = hex_digit(text_[pos_ + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        pos_ += 2;
      } else {
        return false;
      }
    }
    return false;
  }
  bool done() const { return pos_ == text_.size(); }

 private:
  // Fields after the first are preceded by one blank.
  bool separator() {
    if (pos_ == 0) return true;
    if (pos_ >= text_.size() || text_[pos_] != ' ') return false;
    ++pos_;
    return true;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool parse_store(std::span<const uint8_t> bytes, Store& out, int& error_line) {
  out = Store{};
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  error_line = 0;
  if (text.empty()) return true;
  if (text.back() != '\n') {
    error_line = 1;
    return false;
  }
  Store store;
  StoredObject* open = nullptr;
  int line_no = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    Line line(text.substr(pos, eol - pos));
    pos = eol + 1;
    error_line = ++line_no;
    std::string keyword;
    if (!line.word(keyword)) return false;
    if (line_no == 1) {
      uint32_t version;
      if (keyword != "wpstore" || !line.number(version) || version != 1 || !line.number(store.next_handle) ||
          !line.done())
        return false;
      continue;
    }
    if (!open) {
      if (keyword == "class") {
        ObjectClass c;
        if (!line.quoted(c.name) || !line.quoted(c.module) || !line.done() || c.name.empty()) return false;
        store.classes.push_back(c);
      } else if (keyword == "object") {
        StoredObject o;
        if (!line.number(o.handle) || !line.quoted(o.class_name) || !line.done()) return false;
        if (o.handle == 0 || o.handle >= store.next_handle) return false;
        if (!store.objects.empty() && store.objects.back().handle >= o.handle) return false;
        store.objects.push_back(o);
        open = &store.objects.back();
      } else {
        return false;
      }
      continue;
    }
    std::string value;
    if (keyword == "end") {
      if (!line.done()) return false;
      open = nullptr;
      continue;
    }
    if (!line.quoted(value) || !line.done()) return false;
    if (keyword == "title") open->title = value;
    else if (keyword == "location") open->location = value;
    else if (keyword == "id") open->id = value;
    else if (keyword == "setup") open->setup.push_back(value);
    else return false;
  }
  if (open || line_no == 0) return false;
  error_line = 0;
  out = std::move(store);
  return true;
}

std::string format_store(const Store& store) {
  std::string out = "wpstore 1 " + std::to_string(store.next_handle) + "\n";
  for (const ObjectClass& c : store.classes) out += "class " + quote(c.name) + " " + quote(c.module) + "\n";
  for (const StoredObject& o : store.objects) {
    out += "object " + std::to_string(o.handle) + " " + quote(o.class_name) + "\n";
    out += "title " + quote(o.title) + "\n";
    out += "location " + quote(o.location) + "\n";
    out += "id " + quote(o.id) + "\n";
    for (const std::string& s : o.setup) out += "setup " + quote(s) + "\n";
    out += "end\n";
  }
  return out;
}

}  // namespace os2::wps
