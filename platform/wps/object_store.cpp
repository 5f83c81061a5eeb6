// Reading and writing the object store file (format in object_store.h).
#include "object_store.h"

#include <string_view>

#include "toolset/text_escape.h"

namespace os2::wps {
namespace {

// Wraps the escaped text in double quotes, the form that Line::quoted reads back.
std::string quote(const std::string& s) { return "\"" + toolset::escape_text(s) + "\""; }

// A cursor over one line's fields: words and quoted strings separated by
// single blanks.
class Line {
 public:
  // Holds only a view, so the text must outlive the cursor.
  explicit Line(std::string_view text) : text_(text) {}

  // Reads up to the next blank or the end of the line. An empty word fails, so two blanks in a
  // row, or a blank at the end, reject the line.
  bool word(std::string& out) {
    if (!separator()) return false;
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ') ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return !out.empty();
  }
  // Accepts only decimal digits, at most 10 of them, and adds them up in 64 bits so that a value
  // above 4294967295 fails instead of wrapping. For example, "99999999999" has 11 digits and fails
  // on length alone.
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
  // A raw newline cannot appear inside, since lines are split at '\n' beforehand, so a string with
  // no closing quote fails when the line runs out.
  bool quoted(std::string& out) {
    if (!separator() || pos_ >= text_.size() || text_[pos_] != '"') return false;
    out.clear();
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      // Nothing else advances pos_ in this branch, so it relies on the call to move past the whole
      // escape. A negative result rejects the line.
      int byte = toolset::unescape_one(text_, pos_);
      if (byte < 0) return false;
      out += char(byte);
    }
    return false;
  }
  // True only once every byte is consumed, so anything left after the last field rejects the line.
  bool done() const { return pos_ == text_.size(); }

 private:
  // Fields after the first are preceded by one blank.
  bool separator() {
    // The first field of a line has no blank before it.
    if (pos_ == 0) return true;
    if (pos_ >= text_.size() || text_[pos_] != ' ') return false;
    ++pos_;
    return true;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// On failure out is left as an empty Store and error_line names the line that failed. On success
// error_line is 0.
bool parse_store(std::span<const uint8_t> bytes, Store& out, int& error_line) {
  out = Store{};
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  error_line = 0;
  // Empty text is a valid, empty store whose next_handle is 1.
  if (text.empty()) return true;
  if (text.back() != '\n') {
    error_line = 1;
    return false;
  }
  Store store;
  // Points into store.objects. It stays valid because the vector only grows while no object is
  // open.
  StoredObject* open = nullptr;
  int line_no = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    Line line(text.substr(pos, eol - pos));
    pos = eol + 1;
    error_line = ++line_no;
    std::string keyword;
    if (!line.word(keyword)) return false;
    // The first line is the header: format 1 and next_handle.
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
        // Each handle must be nonzero, below next_handle, and above the handle of the object
        // before it.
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
    // A repeated title, location or id line replaces the earlier value, while each setup line is
    // appended.
    if (!line.quoted(value) || !line.done()) return false;
    if (keyword == "title") open->title = value;
    else if (keyword == "location") open->location = value;
    else if (keyword == "id") open->id = value;
    else if (keyword == "setup") open->setup.push_back(value);
    else return false;
  }
  // The text ended while an object was still open.
  if (open || line_no == 0) return false;
  error_line = 0;
  // The result is moved into out only at the end, so a failure part way through never leaves part
  // of a store behind.
  out = std::move(store);
  return true;
}

// Writes every field, empty ones included, with objects in vector order, so parsing the output
// gives the same store.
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
