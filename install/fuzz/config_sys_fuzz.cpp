// Fuzzes the CONFIG.SYS editor. The first byte chooses the code page; the
// rest is the file. Every row must end done, the text must keep every line
// it had, and a second run over the result must change nothing.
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
  if (once.size() < text.size()) std::abort();  // lines are extended or added, never dropped
  table = rows();
  const std::string twice = install::apply_config_rows(once, table, found);
  if (twice != once) std::abort();
  return 0;
}
