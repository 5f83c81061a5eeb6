// The outline's state shared by its model, its window and the buttons bar.
#pragma once

#include <memory>
#include <vector>

#include "ksylvo_app.h"

namespace ksylvo_app {

// Where a row lies: its level (0 past the end), the indexes on the path, the
// row's position within an executable's two rows, and the node's first row.
struct OutlinePath {
  int level = 0;
  int exe = -1, obj = -1, fn = -1;
  int position = 0;
  int firstRow = 0;
};

struct OutlineModel {
  std::unique_ptr<OutlineSource> source;
  std::vector<OutlineNode> exes;
  int triggers = 0;
  int widestName = 0;        // widest object-file or function name, in characters
  int widestExecutable = 0;  // widest executable name
  int topRow = 0, selectedRow = -1;
  int hScrollPos = 0;
  bool busy = false;

  void build(std::unique_ptr<OutlineSource> from);
  int totalRows() const;
  OutlinePath at(int row) const;
  int rowOf(const OutlinePath& p) const;
  OutlineNode* node(const OutlinePath& p);
  bool parentsEnabled(const OutlinePath& p) const;
  bool command(int row, int action);
  void recompute(OutlineNode& exe);
  std::vector<MarkRecord> markRecords();
  void applyRecords(const std::vector<MarkRecord>& records);
  void apply();
  void reset();

 private:
  bool loadObjectFiles(std::size_t e);
  bool loadFunctions(std::size_t e, std::size_t o);
  void expand(const OutlinePath& p);
  void collapse(const OutlinePath& p);
  static void collapseExecutable(OutlineNode& exe);
};

OutlineModel& model();
const OutlineTexts& outlineTexts();
// Lays the outline out again and repaints it (when its window exists).
void outlineChanged();
// The outline window, the buttons bar and its two controls (null when absent).
HWND outlineWindow();
HWND traceButton();
HWND saveSettingsBox();
// The buttons bar's window procedure.
MRESULT EXPENTRY buttonsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Ctrl or Alt with S and T.
void toggleSaveSettings();
void pressTrace();
// Ends the set-up: Trace (trace true) or closing; posts WM_QUIT.
void endSetup(bool trace);

}  // namespace ksylvo_app
