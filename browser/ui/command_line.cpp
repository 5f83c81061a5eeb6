// The browser's command line: fact switches, verbosity, the /B, /X and /S
// lists, the help request and the browser files.
//
// Paths keep their case; only option letters and /Fv texts are folded.
// Both '\' and '/' separate. A name with a drive letter ("X:\dir\f",
// "X:.", "X:..", the drive-relative "X:f") becomes its full name through the
// path layer, which knows each drive's directory and current directory; a
// name starting with '\' is on the current drive when the current directory
// lies on one (otherwise it is a path from the root). An argument that
// starts with '/' is an option only when its second character is an option
// letter and it names no existing file or directory, so Linux paths can be
// given as they are.
#include <cctype>
#include <cstring>

#include "ui/ui.h"

namespace browser {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

bool is_option_letter(char c) {
  c = lower(c);
  return c == 'b' || c == 'x' || c == 's' || c == 'f' || c == 'v';
}

std::size_t system_max_path() {
  ULONG value = 0;
  if (DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &value, sizeof value) != NO_ERROR) return CCHMAXPATH;
  return value;
}

// The process's current directory as a Linux path (no drive letter is added).
APIRET system_current_dir(std::string& dir) {
  std::vector<char> buf(system_max_path() + 1);
  APIRET rc = DosQueryPathInfo(".", FIL_QUERYFULLNAME, buf.data(), static_cast<ULONG>(buf.size()));
  if (rc != NO_ERROR) return rc;
  dir = buf.data();
  return NO_ERROR;
}

char system_current_drive() {
  ULONG drive = 0, map = 0;
  if (DosQueryCurrentDisk(&drive, &map) != NO_ERROR || drive < 1 || drive > 26 || !(map & (1u << (drive - 1))))
    return 0;
  // The current directory must lie on the drive for '\' to mean its root.
  BYTE dir[1];
  ULONG size = sizeof dir;
  APIRET rc = DosQueryCurrentDir(0, dir, &size);
  if (rc != NO_ERROR && rc != ERROR_BUFFER_OVERFLOW) return 0;
  return static_cast<char>('A' + drive - 1);
}

APIRET system_drive_full_name(const std::string& name, std::string& out) {
  std::vector<char> buf(system_max_path() + 1);
  APIRET rc = DosQueryPathInfo(name.c_str(), FIL_QUERYFULLNAME, buf.data(), static_cast<ULONG>(buf.size()));
  if (rc == NO_ERROR) out = buf.data();
  return rc;
}

bool has_drive_letter(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

bool system_exists(const char* name) {
  FILESTATUS3 status;
  return DosQueryPathInfo(name, FIL_STANDARD, &status, sizeof status) == NO_ERROR;
}

struct ListOption {
  ULONG empty_message;
  ULONG limit_message;
};

// Splits a ';' list into entries: an empty piece between two ';' is an
// entry, a ';' at the end adds nothing.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void add_list(const std::string& arg, std::vector<std::string>& list, const ListOption& kind) {
  if (list.size() >= kMaxListEntries) {
    MessageBox::report(error_box, kind.limit_message, HWND_DESKTOP);
    return;
  }
  std::string text = arg.substr(2);
  if (text.empty()) {
    MessageBox::report(warning_box, kind.empty_message, HWND_DESKTOP);
    return;
  }
  for (const std::string& entry : split_list(text)) {
    if (list.size() >= kMaxListEntries) {
      MessageBox::report(error_box, kind.limit_message, HWND_DESKTOP);
      return;
    }
    list.push_back(entry);
  }
}

void fact_switch(const std::string& arg, std::uint32_t& value, const char* name) {
  if (arg.size() == 3) {
    value = '+';
  } else if (arg[3] == '+' || arg[3] == '-') {
    value = static_cast<unsigned char>(arg[3]);
  } else {
    MessageBox::report(warning_box, kMsgInvalidSwitch, HWND_DESKTOP, {name});
  }
}

void parse_option(const std::string& arg, CommandLine& out) {
  LoadOptions& o = out.options;
  switch (arg.size() > 1 ? lower(arg[1]) : '\0') {
    case 'b':
      add_list(arg, o.include_dirs, {kMsgIncludeDirMissing, kMsgTooManyIncludeDirs});
      return;
    case 'x':
      add_list(arg, o.facts.header_files, {kMsgHeaderFileMissing, kMsgTooManyHeaderFiles});
      return;
    case 's':
      add_list(arg, out.source_dirs, {kMsgSourceDirMissing, kMsgTooManySourceDirs});
      return;
    case 'f':
      switch (arg.size() > 2 ? lower(arg[2]) : '\0') {
        case 'd': fact_switch(arg, o.facts.switch_d, "Fd"); return;
        case 'e': fact_switch(arg, o.facts.switch_e, "Fe"); return;
        case 'm': fact_switch(arg, o.facts.switch_m, "Fm"); return;
        case 'v': {
          std::string text = lowered(arg.substr(3));
          if (text.empty()) text = "all";
          if (text == "all" || text == "none" || text == "global" || text == "member+global") {
            o.scope_text = text;
            o.facts.scope = o.scope_text.c_str();
          } else {
            MessageBox::report(warning_box, kMsgInvalidScope, HWND_DESKTOP);
          }
          return;
        }
        default:
          MessageBox::report(warning_box, kMsgInvalidFactOption, HWND_DESKTOP);
          return;
      }
    case 'v':
      if (arg.size() == 2 || arg[2] == '0')
        o.verbosity = 0;
      else if (arg[2] == '1')
        o.verbosity = 1;
      else if (arg[2] == '2')
        o.verbosity = 2;
      else
        MessageBox::report(warning_box, kMsgInvalidVerbosity, HWND_DESKTOP);
      return;
    default:
      MessageBox::report(error_box, kMsgInvalidOption, HWND_DESKTOP, {arg});
      return;
  }
}

// Completes and checks every entry of a list; entries too long for the
// platform are refused with their message.
void complete_list(std::vector<std::string>& list, const CommandLineEnvironment& env) {
  std::vector<std::string> kept;
  const std::size_t max = env.max_path();
  for (std::string& entry : list) {
    absolutize_argument(entry, env);
    if (entry.size() + 1 > max) {
      MessageBox::report(error_box, kMsgPathTooLong, HWND_DESKTOP, {entry, static_cast<long>(max - 1)});
      continue;
    }
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

}  // namespace

LoadOptions& LoadOptions::operator=(const LoadOptions& other) {
  if (this == &other) return *this;
  facts = other.facts;
  scope_text = other.scope_text;
  if (other.facts.scope == other.scope_text.c_str()) facts.scope = scope_text.c_str();
  verbosity = other.verbosity;
  include_dirs = other.include_dirs;
  browser_files = other.browser_files;
  return *this;
}

const CommandLineEnvironment& system_environment() {
  static const CommandLineEnvironment env{system_current_dir, system_exists, system_max_path, system_current_drive,
                                          system_drive_full_name};
  return env;
}

int parse_command_line(int argc, const char* const* argv, CommandLine& out, const CommandLineEnvironment& env) {
  out = CommandLine{};
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string arg = argv[i];
    const bool option = (arg.size() >= 1 && arg[0] == '-') ||
                        (arg.size() >= 2 && arg[0] == '/' && is_option_letter(arg[1]) && !env.exists(arg.c_str()));
    if (option) {
      parse_option(arg, out);
    } else if (arg == "?") {
      out.help_at_start = true;
    } else if (out.options.browser_files.size() >= kMaxListEntries) {
      MessageBox::report(error_box, kMsgTooManyBrowserFiles, HWND_DESKTOP);
    } else {
      out.options.browser_files.push_back(arg);
    }
  }
  complete_list(out.options.browser_files, env);
  complete_list(out.options.facts.header_files, env);
  complete_list(out.options.include_dirs, env);
  complete_list(out.source_dirs, env);
  out.loaded_file_count = static_cast<std::uint32_t>(out.options.browser_files.size());
  return 0;
}

bool absolutize_argument(std::string& path, const CommandLineEnvironment& env) {
  if (!path.empty() && path[0] == '\\' && env.current_drive)
    if (char drive = env.current_drive()) path = std::string(1, drive) + ":" + path;
  if (has_drive_letter(path) && env.drive_full_name) {
    // An unknown drive leaves the name as it is: opening it fails later.
    std::string full;
    if (env.drive_full_name(path, full) == NO_ERROR) path = full;
  }
  std::size_t first_end = 0;
  while (first_end < path.size() && !is_separator(path[first_end])) ++first_end;
  const std::string first = path.substr(0, first_end);
  // "." and a name starting with ".." ("..", "..name") lie in the current
  // directory.
  if (first == "." || first.rfind("..", 0) == 0) {
    std::string dir;
    APIRET rc = env.current_dir(dir);
    if (rc != NO_ERROR) {
      MessageBox::report(error_box, kMsgQueryCurrentDirError, HWND_DESKTOP, {static_cast<long>(rc)});
      return false;
    }
    path = dir + "/" + path;
  }
  fold_path(path);
  return true;
}

void fold_path(std::string& path) {
  if (path.empty()) return;
  std::string prefix;  // "/", "X:" or "X:/": never folded away
  std::size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    prefix = path.substr(0, 2);
    pos = 2;
  }
  if (pos < path.size() && is_separator(path[pos])) {
    prefix += '/';
    ++pos;
  }
  std::vector<std::string> parts;
  bool changed = false;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      changed = changed || end < path.size() || part == ".";
    } else if (part == "..") {
      changed = true;
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  (void)changed;
  path = out;
}

}  // namespace browser
