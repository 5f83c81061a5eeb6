// The main window's calls of the program's other parts (vorndale_app.h):
// titles, the window position, product information, printing and the graph
// dialogs.
#include "program.h"
#include "vorndale_app.h"

namespace vorndale_main {

namespace app = vorndale_app;

void setTitle(HWND frame, const std::string& title) { app::setWindowTitle(frame, title); }

// Saves the window position with the preferences. If the profile has no location, it records the
// exit code and posts WM_QUIT so the main message loop ends.
void savePosition() {
  MainState& s = state();
  app::ProgramState& p = app::programState();
  if (app::savePreferences(s.program_path, s.frame, p.preferences) == app::kPrefsNoLocation) {
    s.exit_code = app::kExitNoProfileLocation;
    WinPostQueueMsg(s.hmq, WM_QUIT, nullptr, nullptr);
  }
}

// Returns false and leaves place untouched when the profile has no location. A zero width or
// height falls back to 500 or 400, so a stored cx 0 and cy 300 gives a 500×300 window.
bool loadPosition(SWP& place) {
  MainState& s = state();
  app::Preferences& prefs = app::programState().preferences;
  if (app::loadPreferences(s.program_path, prefs) == app::kPrefsNoLocation) {
    s.exit_code = app::kExitNoProfileLocation;
    return false;
  }
  if (prefs.cx == 0) prefs.cx = 500;
  if (prefs.cy == 0) prefs.cy = 400;
  // Zeroed first, so every SWP field other than the four copied stays zero.
  place = SWP{};
  place.x = prefs.x, place.y = prefs.y, place.cx = prefs.cx, place.cy = prefs.cy;
  return true;
}

void productInformation(HWND client) { app::showProductInformation(client); }
void printGraph() { app::printGraph(); }
void paintedFirst(HWND graph, HPS ps) { app::setUpPrinting(graph, ps); }
ULONG searchFunction(HWND client, HWND graph) { return app::searchFunction(client, graph); }
// The first window argument is ignored; the frame from the main state becomes the dialog's owner.
void selectThreads(HWND, HWND graph) { app::selectThreads(state().frame, graph); }

bool builderBusy() { return app::builderBusy(); }

void openObjectDialog(HWND graph, ULONG object) {
  // The dialogs read the procedure records and statistics the builder writes.
  if (app::builderBusy()) return;
  POINTL cursor = cursorPoint();
  // Maps the cursor from the graph window's coordinates to the desktop's, for placing the dialog
  // on the screen.
  WinMapWindowPoints(graph, HWND_DESKTOP, &cursor, 1);
  app::openObjectDialog(graph, object, cursor);
}

void endPrograms() { app::endPrinting(); }

ULONG showMessage(int type, const std::string& text) { return app::showProgramMessage(state().frame, type, text); }

// The program's part of the shared state, filled as the start-up goes.
void shareState() {
  MainState& s = state();
  app::ProgramState& p = app::programState();
  p.hab = s.hab;
  p.frame = s.frame;
  p.client = s.client;
  p.graph = s.graph;
  p.builder_queue = s.builder_queue;
  p.program_path = s.program_path;
  p.trace_file = s.trace_file;
  p.data = &s.data;
  p.builder = &s.builder;
  p.large_trace_question = s.large_trace_question;
  // The dialogs call this to pick a node: it clears the old selection, selects the node, then
  // moves the cursor onto it.
  p.select_node = [](HWND graph, ULONG node) {
    deselectObject(graph);
    selectObject(graph, node);
    moveCursorToObject(graph, node);
  };
}

// Resets every shared field to its default-constructed value.
void clearSharedState() { app::programState() = app::ProgramState{}; }

}  // namespace vorndale_main
