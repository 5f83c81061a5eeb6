// What the control's procedure and the overview window share: the graphs by
// control window, behind one lock that is never held while PM or a callback
// runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "graph.h"

namespace volm {

std::mutex& graph_lock();
std::map<HWND, std::unique_ptr<Graph>>& graphs();
Graph* graph_of(HWND control);  // lock held

// The overview: a standard frame on the control's thread showing the whole graph.
void open_overview(HWND control);
void close_overview(HWND control);
bool register_overview(HAB hab);

}  // namespace volm
