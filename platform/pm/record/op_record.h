// The recorded form of drawing: each operation as plain values (points in
// device units, every attribute in force), each bracket as a list of them,
// and the one-line text of an operation that print jobs and tests share.
// The recorder makes these from its display lists; the test kit hands them
// to tests.
#pragma once

#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace pm::gpi {

struct Op;
struct DisplayList;

struct OpRecord {
  std::string kind;  // line, box, area, text, fill, blit, bitmap, pointer, pel, scroll
  std::vector<POINTL> pts;
  std::vector<std::vector<POINTL>> polys;
  LONG control = 0;  // DRO_*, ROP_*, DP_*, BA_*, or a fill's colour
  std::string text;
  std::string source;
  ULONG id = 0;
  LONG color = 0, back_color = 0, mix = 0, back_mix = 0;
  FIXED line_width = 0;
  std::string font_face;
  LONG font_height = 0;  // maximum baseline extent
  bool italic = false;
  std::vector<RECTL> clip;  // empty: unclipped, unless clip_all
  bool clip_all = false;
};

struct ListRecord {
  ULONG serial = 0;
  std::string kind;  // paint, getps, windowps, memory, print, scroll
  HWND hwnd = 0;
  RECTL cause{0, 0, 0, 0};
  SIZEL size{0, 0};
  std::string label;
  std::vector<OpRecord> ops;
};

struct PaintLogEntry {
  HWND hwnd;
  RECTL update;
  ULONG serial;
};

OpRecord op_record(const Op& op);
ListRecord list_record(const DisplayList& list);

// One line per operation: kind, points, text or source, then the attributes
// (attributes false leaves them out). Texts are escaped, so a line stays one
// line whatever was drawn.
std::string format_op_record(const OpRecord& op, bool attributes = true);

}  // namespace pm::gpi
