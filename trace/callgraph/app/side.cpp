// The main window's calls of the program's other parts: titles, the window
// position, product information, printing and the graph dialogs.
#include "program.h"

namespace vorndale_main {

void setTitle(HWND frame, const std::string& title) { WinSetWindowText(frame, title.c_str()); }

void savePosition() {}

bool loadPosition(SWP& place) {
  place = SWP{};
  place.cx = 500;
  place.cy = 400;
  return true;
}

void productInformation(HWND) {}
void printGraph() {}
void paintedFirst(HWND, HPS) {}
ULONG searchFunction(HWND, HWND) { return 0; }
void selectThreads(HWND, HWND) {}
void openObjectDialog(HWND, ULONG) {}
void endPrograms() {}

}  // namespace vorndale_main
