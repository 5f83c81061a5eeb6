// A process showing a trace the way VORNDALE titles its frame: creates a
// frame with a task-list entry, sets its title through setWindowTitle,
// prints the title and keeps the entry until HOLD_FILE is removed (at most
// 30 s). Usage: vorndale_title_peer TITLE HOLD_FILE
#include <cstdio>
#include <filesystem>

#include "os2/os2.h"
#include "vorndale_app.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_TASKLIST;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, " ", 0, 0, 0, &client);
  if (!frame) return 1;
  vorndale_app::setWindowTitle(frame, argv[1]);
  char title[256] = {};
  WinQueryWindowText(frame, sizeof title, title);
  std::printf("%s\n", title);
  std::fflush(stdout);
  for (int i = 0; i < 3000 && std::filesystem::exists(argv[2]); ++i) DosSleep(10);
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
