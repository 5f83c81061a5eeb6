// The program the code-page name tests start: writes to its first argument
// (a file) the bytes of its other arguments as it received them, in hex, one
// line each, then the arguments of its process block's command line; then
// shows its last argument in a message box. With "--escaped" before it the
// box shows that text unescaped (toolset/text_escape.h) instead, so that a
// test can compare the pictures of two boxes.
#include <cstdio>
#include <string>

#include "os2/os2.h"
#include "os2/pmwin.h"
#include "toolset/text_escape.h"

namespace {

std::string hex(const std::string& s) {
  std::string out;
  char two[3];
  for (unsigned char c : s) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 2;
  for (int i = 2; i < argc; ++i) std::fprintf(out, "argv %s\n", hex(argv[i]).c_str());
  PPIB pib = nullptr;
  if (DosGetInfoBlocks(nullptr, &pib) == NO_ERROR && pib) {
    const char* args = pib->pib_pchcmd + std::string(pib->pib_pchcmd).size() + 1;
    std::fprintf(out, "command %s\n", hex(args).c_str());
  }
  std::fclose(out);
  std::string text = argv[argc - 1];
  if (argc >= 4 && std::string(argv[argc - 2]) == "--escaped" && !toolset::unescape_text(argv[argc - 1], text))
    return 2;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), "Names", 0, MB_OK | MB_INFORMATION);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
