// What the recording back end keeps, as records: every bracket since the
// last clear (the most recent 4096), the paint log and the operations that
// make each window's current image. Each call takes the GPI lock itself.
#pragma once

#include <cstdint>
#include <vector>

#include "../gpi/gpi_internal.h"
#include "op_record.h"

namespace pm::gpi {

std::vector<ListRecord> recorded_lists();
std::vector<PaintLogEntry> recorded_paint_log();
void clear_recorded();
std::vector<OpRecord> recorded_window_ops(HWND hwnd);
// The window's image as 0xRRGGBB words, top row first. Takes the window
// system's lock first, then the GPI lock.
std::vector<uint32_t> recorded_window_pixels(HWND hwnd, LONG& cx, LONG& cy);

}  // namespace pm::gpi
