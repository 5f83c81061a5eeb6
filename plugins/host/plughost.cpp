// plughost: the project host's stand-in for testing option plug-ins. It
// loads a plug-in by module name (DosLoadModule, so along LIBPATH, then
// beside the program and in its ../lib), resolves exports by name and calls
// them on the host's own list boxes, as a script says.
//
//   plughost SCRIPT
//
// A script is read line by line; blank lines and lines starting with '#' are
// skipped. Each command is echoed as "> LINE", then its results are printed.
// TEXT runs to the end of the line and may use the escapes of
// toolset/text_escape.h (\" \\ \n \t \xhh); texts are printed in that form
// between quotes.
//
//   load MODULE             load the plug-in; prints DosLoadModule's code
//   output TEXT             append a line to the output list box
//   file TEXT               append a name to the file list box
//   select INDEX            select an item of the output list box
//   clear                   empty both list boxes
//   parseerror EXPORT       call the parse-error export (output list, 0,
//                           &first, &last, file list, &file): prints its
//                           result, the three cells, every output line's
//                           item handle and the file list
//   resourceid EXPORT TEXT  call the resource-id export on TEXT; prints the
//                           panel id
//   helpfile EXPORT         call the help-file export on a 64-byte buffer
//                           filled with 0xFF; prints its result and the bytes
//                           it wrote (up to the last one changed)
//   free                    free the plug-in
//
// The exit code is 0 when every command ran, 1 when a command failed (the
// plug-in did not load, an export is missing, a list box refused a command, a
// script line is malformed or needs a module that is not loaded), 2 when the
// script cannot be read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "os2/os2.h"
#include "toolset/text_escape.h"

namespace {

typedef ULONG (*ParseErrorFn)(HWND, ULONG, PUSHORT, PUSHORT, HWND, PUSHORT);
typedef ULONG (*ResourceIdFn)(PSZ);
typedef ULONG (*HelpFileFn)(PSZ);

constexpr size_t kItemRoom = 512;

class Host {
 public:
  bool open() {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    if (hmq_ == 0) return false;
    output_ = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, nullptr, WS_VISIBLE, 0, 0, 400, 200, 0, HWND_TOP, 1,
                              nullptr, nullptr);
    files_ = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, nullptr, WS_VISIBLE, 0, 200, 400, 200, 0, HWND_TOP, 2,
                             nullptr, nullptr);
    return output_ != 0 && files_ != 0;
  }
  ~Host() {
    if (module_ != 0) DosFreeModule(module_);
    if (output_ != 0) WinDestroyWindow(output_);
    if (files_ != 0) WinDestroyWindow(files_);
    if (hmq_ != 0) WinDestroyMsgQueue(hmq_);
    if (hab_ != 0) WinTerminate(hab_);
  }

  // Runs one command; false when it failed.
  bool run(const std::string& command, const std::string& rest) {
    if (command == "load") return load(rest);
    if (command == "output") return append(output_, rest);
    if (command == "file") return append(files_, rest);
    if (command == "select") return select(rest);
    if (command == "clear") {
      WinSendMsg(output_, LM_DELETEALL, nullptr, nullptr);
      WinSendMsg(files_, LM_DELETEALL, nullptr, nullptr);
      return true;
    }
    if (command == "parseerror") return parse_error(rest);
    if (command == "resourceid") return resource_id(rest);
    if (command == "helpfile") return help_file(rest);
    if (command == "free") {
      if (module_ == 0) return fail("no module is loaded");
      APIRET rc = DosFreeModule(module_);
      module_ = 0;
      std::printf("free: %lu\n", static_cast<unsigned long>(rc));
      return rc == NO_ERROR;
    }
    return fail("unknown command \"" + toolset::escape_text(command) + "\"");
  }

  static bool fail(const std::string& why) {
    std::printf("error: %s\n", why.c_str());
    return false;
  }

 private:
  bool load(const std::string& name) {
    if (module_ != 0) return fail("a module is already loaded");
    char failed[260] = {};
    APIRET rc = DosLoadModule(failed, sizeof failed, name.c_str(), &module_);
    std::printf("load %s: %lu", name.c_str(), static_cast<unsigned long>(rc));
    if (rc != NO_ERROR) {
      module_ = 0;
      std::printf(" \"%s\"", toolset::escape_text(failed).c_str());
    }
    std::printf("\n");
    return rc == NO_ERROR;
  }

  // The export `name` of the loaded module, or null with a message.
  PFN resolve(const std::string& name) {
    if (module_ == 0) {
      fail("no module is loaded");
      return nullptr;
    }
    PFN entry = nullptr;
    if (APIRET rc = DosQueryProcAddr(module_, 0, name.c_str(), &entry); rc != NO_ERROR) {
      std::printf("resolve %s: %lu\n", name.c_str(), static_cast<unsigned long>(rc));
      return nullptr;
    }
    return entry;
  }

  static bool decode(const std::string& text, std::string& out) {
    std::size_t bad = 0;
    if (toolset::unescape_text(text, out, &bad)) return true;
    return fail("bad escape at column " + std::to_string(bad + 1));
  }

  bool append(HWND list, const std::string& text) {
    std::string item;
    if (!decode(text, item)) return false;
    LONG index = LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item.c_str())));
    if (index < 0) return fail("the list box refused the item");
    return true;
  }

  bool select(const std::string& text) {
    char* end = nullptr;
    long index = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || index < 0 || index > 0x7FFF) return fail("bad index");
    if (!LONGFROMMR(WinSendMsg(output_, LM_SELECTITEM, MPFROMSHORT(index), MPFROMSHORT(TRUE))))
      return fail("no such item");
    return true;
  }

  static std::string item_text(HWND list, LONG item) {
    char text[kItemRoom] = {};
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(item, sizeof text), MPFROMP(text));
    return text;
  }

  void print_lists() {
    LONG count = LONGFROMMR(WinSendMsg(output_, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < count; ++i) {
      ULONG handle = LONGFROMMR(WinSendMsg(output_, LM_QUERYITEMHANDLE, MPFROMSHORT(i), nullptr));
      std::printf("  output %ld: 0x%08lX \"%s\"\n", static_cast<long>(i), static_cast<unsigned long>(handle),
                  toolset::escape_text(item_text(output_, i)).c_str());
    }
    count = LONGFROMMR(WinSendMsg(files_, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < count; ++i)
      std::printf("  file %ld: \"%s\"\n", static_cast<long>(i), toolset::escape_text(item_text(files_, i)).c_str());
  }

  bool parse_error(const std::string& name) {
    auto entry = reinterpret_cast<ParseErrorFn>(resolve(name));
    if (entry == nullptr) return false;
    // Cells the export leaves alone keep this mark.
    USHORT first = 0xFFFF, last = 0xFFFF, file = 0xFFFF;
    ULONG rc = entry(output_, 0, &first, &last, files_, &file);
    std::printf("%s: %lu first %u last %u file %u\n", name.c_str(), static_cast<unsigned long>(rc), first, last,
                file);
    print_lists();
    return true;
  }

  bool resource_id(const std::string& rest) {
    const std::size_t space = rest.find(' ');
    const std::string name = rest.substr(0, space);
    std::string line;
    if (!decode(space == std::string::npos ? std::string() : rest.substr(space + 1), line)) return false;
    auto entry = reinterpret_cast<ResourceIdFn>(resolve(name));
    if (entry == nullptr) return false;
    std::printf("%s: %lu\n", name.c_str(), static_cast<unsigned long>(entry(line.data())));
    return true;
  }

  bool help_file(const std::string& name) {
    auto entry = reinterpret_cast<HelpFileFn>(resolve(name));
    if (entry == nullptr) return false;
    char buffer[64];
    std::memset(buffer, 0xFF, sizeof buffer);
    ULONG rc = entry(buffer);
    std::size_t written = sizeof buffer;
    while (written > 0 && static_cast<unsigned char>(buffer[written - 1]) == 0xFF) --written;
    std::printf("%s: %lu, %zu bytes \"%s\"\n", name.c_str(), static_cast<unsigned long>(rc), written,
                toolset::escape_text(std::string(buffer, written)).c_str());
    return true;
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND output_ = 0, files_ = 0;
  HMODULE module_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plughost SCRIPT\n");
    return 2;
  }
  std::ifstream script(argv[1], std::ios::binary);
  if (!script) {
    std::fprintf(stderr, "plughost: cannot read %s\n", argv[1]);
    return 2;
  }
  Host host;
  if (!host.open()) {
    std::fprintf(stderr, "plughost: the window system did not start\n");
    return 2;
  }
  bool ok = true;
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::printf("> %s\n", line.c_str());
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (!host.run(command, rest)) ok = false;
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
