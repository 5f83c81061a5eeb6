// What the control's procedure, its painting, its exports and the overview
// window share: the graphs by control window, behind one lock that is never
// held while PM or a callback runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "graph.h"

namespace volm {

std::mutex& graph_lock();
std::map<HWND, std::unique_ptr<Graph>>& graphs();
Graph* graph_of(HWND control);  // lock held

// The control: its window procedure, its painting (WM_PAINT), and what the
// messages and the exports share.
MRESULT EXPENTRY volm_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void paint(HWND hwnd);

// How a node looks: its box's fill, its label's colour, its outline's, and
// a mark drawn as a frame three pels wide inside the outline (kNoMark: none).
constexpr LONG kNoMark = 0x7FFFFFFF;
struct Look {
  LONG fill, text, outline, mark;
};
Look node_look(const Object& o);
void window_size(HWND hwnd, LONG& cx, LONG& cy);
// VM_QUERYVIEW: the view of a control cx by cy into v (lock held).
MRESULT query_view(Graph& g, LONG cx, LONG cy, PVOLMVIEW v);

// The overview: a standard frame on the control's thread showing the whole graph.
void open_overview(HWND control);
void close_overview(HWND control);
bool register_overview(HAB hab);

}  // namespace volm
