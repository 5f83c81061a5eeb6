// Fuzzes the CONFIG.SYS editor. The first byte chooses the code page; the
// rest is the file. Every row must end done; every line of the file must come
// back in its place, either as it was or extended (the new value inserted
// after its last element, every byte of the line kept); and a
// second run over the result must change nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/install.h"

namespace {

std::vector<install::config_row> rows() {
  auto row = [](const char* name, const char* value, char sep, bool trailing, bool set) {
    install::config_row r;
    r.name = name;
    r.value = value;
    r.separator = sep;
    r.trailing_separator = trailing;
    r.set_variable = set;
    return r;
  };
  return {row("PATH", "C:\\T\\BIN", ';', true, true),       row("LIBPATH", "C:\\T\\DLL", ';', true, false),
          row("HELPNDX", "QVRNLRM.NDX", '+', false, true),  row("TMP", "C:\\T\\TMP", 0, false, true),
          row("DEVICE", "C:\\T\\SYS\\QVRNSYLV.SYS", 0, true, false)};
}

// The file's lines (each with its LF) as the editor reads them: a final
// Ctrl-Z becomes CR LF, a last line without its LF gets CR LF.
std::vector<std::string> lines_of(std::string text, bool read_as_editor) {
  if (read_as_editor && !text.empty()) {
    const size_t n = text.size();
    const bool trail_last = n >= 2 && install::dbcs_on && install::dbcs_table[static_cast<unsigned char>(text[n - 2])];
    if (trail_last) {
      text += "\r\n";
    } else if (text.back() != '\n') {
      if (text.back() == 0x1A) text.pop_back();
      text += "\r\n";
    }
  }
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Whether `after` is `before` as it was, or extended: every byte of the
// line in its place, the new text inserted at one point (a double-byte
// character cut just before that point may become a blank), CR LF at the end.
bool kept(const std::string& before, const std::string& after) {
  if (after == before) return true;
  std::string body = before;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  if (!body.empty() && body.back() == '\r') body.pop_back();
  if (after.size() < body.size() + 2 || after.compare(after.size() - 2, 2, "\r\n") != 0) return false;
  const std::string got = after.substr(0, after.size() - 2);
  size_t head = 0, tail = 0;
  while (head < body.size() && body[head] == got[head]) ++head;
  while (tail < body.size() - head && body[body.size() - 1 - tail] == got[got.size() - 1 - tail]) ++tail;
  if (head + tail == body.size()) return true;
  return head + tail + 1 == body.size() && got[head] == ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  setenv("TOOLSET_CODEPAGE", data[0] & 1 ? "932" : "850", 1);
  install::init_dbcs_table();
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto table = rows();
  install::config_findings found;
  const std::string once = install::apply_config_rows(text, table, found);
  for (const auto& r : table)
    if (r.pending) std::abort();
  const auto before = lines_of(text, true), after = lines_of(once, false);
  if (after.size() < before.size()) std::abort();
  for (size_t i = 0; i < before.size(); ++i)
    if (!kept(before[i], after[i])) std::abort();
  table = rows();
  const std::string twice = install::apply_config_rows(once, table, found);
  if (twice != once) std::abort();
  return 0;
}
