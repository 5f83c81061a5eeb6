// Fuzz target of the command line: any arguments (the input split at NUL
// bytes) give load options within their limits, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace {

APIRET fixed_cwd(std::string& dir) {
  dir = "/work/src/deep";
  return NO_ERROR;
}
bool exists(const char* name) { return name[0] == '/' && name[1] == 'b'; }
std::size_t max_path() { return 260; }
char current_drive() { return 'C'; }
// Drive C lies at /c; any other drive is unknown.
APIRET drive_full_name(const std::string& name, std::string& out) {
  if (name[0] != 'c' && name[0] != 'C') return ERROR_INVALID_DRIVE;
  out = "/c/" + name.substr(2);
  return NO_ERROR;
}
const browser::CommandLineEnvironment kEnv{fixed_cwd, exists, max_path, current_drive, drive_full_name};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"ktvl"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  browser::CommandLine cl;
  browser::parse_command_line(static_cast<int>(argv.size()), argv.data(), cl, kEnv);
  const browser::LoadOptions& o = cl.options;
  auto within = [](const std::vector<std::string>& list) {
    if (list.size() > browser::kMaxListEntries) std::abort();
    for (const std::string& e : list)
      if (e.size() >= 260) std::abort();
  };
  within(o.browser_files);
  within(o.include_dirs);
  within(o.facts.header_files);
  within(cl.source_dirs);
  if (o.verbosity < 0 || o.verbosity > 2) std::abort();
  if (cl.loaded_file_count != o.browser_files.size()) std::abort();
  browser::LoadOptions copy = o;
  if ((o.facts.scope == nullptr) != (copy.facts.scope == nullptr)) std::abort();
  if (copy.facts.scope && copy.facts.scope == o.facts.scope) std::abort();  // the copy owns its text
  return 0;
}
