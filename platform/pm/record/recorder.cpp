// The recording back end: keeps each bracket's display list, the paint log
// and, per window, the operations that make up what it shows (a paint of the
// whole window starts that list afresh). The test kit reads all of it.
#include "recorder.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>

#include "../core/pm_internal.h"
#include "toolset/text_escape.h"

namespace pm::gpi {

namespace {

// Cap shared by the display lists and the paint log; once either grows past it, its oldest entries
// are dropped first.
constexpr size_t kKeptLists = 4096;

// Brackets whose operations become part of a window's current image; operations in memory and
// print brackets are kept only in their own list.
bool window_kind(BracketKind k) {
  return k == BracketKind::paint || k == BracketKind::get_ps || k == BracketKind::window_ps || k == BracketKind::scroll;
}

class Recorder final : public Backend {
 public:
  // Serials start at 1 because the counter is pre-incremented, and draw() later finds the list by
  // the serial returned here. A paint bracket on a window is also logged. If its cause covers the
  // whole size, the window's image list restarts. Example: for size 100x50, a cause of
  // (0,0)-(100,50) clears the list, but (0,0)-(99,50) does not, so its operations are laid over
  // the earlier ones.
  ULONG open(BracketKind kind, HWND hwnd, const RECTL& cause, SIZEL size, const std::string& label) override {
    DisplayList l;
    l.serial = ++serial_;
    l.kind = kind;
    l.hwnd = hwnd;
    l.cause = cause;
    l.size = size;
    l.label = label;
    if (hwnd && kind == BracketKind::paint) {
      log_.push_back(PaintLogEntry{hwnd, cause, l.serial});
      // Edges may lie outside the window. Only coverage of 0..cx by 0..cy matters.
      if (cause.xLeft <= 0 && cause.yBottom <= 0 && cause.xRight >= size.cx && cause.yTop >= size.cy)
        shows_[hwnd].clear();
    }
    // Trimming happens after the push, so the newest list is always kept, even when the cap is
    // reached.
    lists_.push_back(std::move(l));
    while (lists_.size() > kKeptLists) lists_.pop_front();
    while (log_.size() > kKeptLists) log_.erase(log_.begin());
    return serial_;
  }

  // An operation for a serial that was never issued, or was already trimmed away, is dropped
  // without notice.
  void draw(ULONG serial, const Op& op) override {
    DisplayList* l = find(serial);
    if (!l) return;
    l->ops.push_back(op);
    if (l->hwnd && window_kind(l->kind)) shows_[l->hwnd].push_back(op);
  }

  // Nothing ends a list, so draw() still appends to a closed bracket while its serial is retained.
  void close(ULONG) override {}

  // Negative sizes are treated as zero, giving an empty image. Otherwise the image starts as
  // opaque window colour before composite() paints over it.
  std::vector<uint32_t> window_pixels(const WindowTree& tree, LONG cx, LONG cy) override {
    std::vector<uint32_t> px(size_t(std::max(cx, LONG(0))) * size_t(std::max(cy, LONG(0))),
                             0xFF000000 | resolve_rgb(SYSCLR_WINDOW, true));
    composite(tree, px, cx, cy);
    return px;
  }

  // Only the image list goes. Display lists and paint log entries naming the window remain.
  void window_destroyed(HWND hwnd) override { shows_.erase(hwnd); }

  const std::deque<DisplayList>& lists() const { return lists_; }
  const std::vector<PaintLogEntry>& log() const { return log_; }
  // Returns a copy, or an empty list for a window with no recorded operations.
  std::vector<Op> shows(HWND hwnd) const {
    auto it = shows_.find(hwnd);
    return it == shows_.end() ? std::vector<Op>{} : it->second;
  }
  // The window image lists and the serial counter are kept, so serials keep rising across clears
  // and windows keep their images.
  void clear() {
    lists_.clear();
    log_.clear();
  }

 private:
  // Searches from the newest end, where a serial that is still being drawn into is most likely to
  // be.
  DisplayList* find(ULONG serial) {
    for (auto it = lists_.rbegin(); it != lists_.rend(); ++it)
      if (it->serial == serial) return &*it;
    return nullptr;
  }

  // Draws the window's own operations over px, then each child over its
  // place. A child's image starts as what lies under it, so a child that drew
  // nothing leaves its parent showing.
  void composite(const WindowTree& t, std::vector<uint32_t>& px, LONG cx, LONG cy) {
    if (cx <= 0 || cy <= 0) return;
    auto it = shows_.find(t.hwnd);
    if (it != shows_.end()) rasterise(it->second, px, cx, cy);
    for (const WindowTree& c : t.children) {
      // The child's rectangle clipped to the parent. Example: parent 100 wide, child at x=90 with
      // cx=20 gives columns 90..99, so only 10 columns are exchanged.
      LONG x0 = std::max<LONG>(0, c.x), y0 = std::max<LONG>(0, c.y);
      LONG x1 = std::min<LONG>(cx, c.x + std::max<LONG>(0, c.cx));
      LONG y1 = std::min<LONG>(cy, c.y + std::max<LONG>(0, c.cy));
      // A child with no overlap, or one larger than kMaxChildSide in either direction, is skipped
      // together with all of its descendants.
      if (x0 >= x1 || y0 >= y1 || c.cx > kMaxChildSide || c.cy > kMaxChildSide) continue;
      // The child's image is sized to its full extent, in its own coordinates. Parts outside the
      // parent keep the window colour.
      std::vector<uint32_t> under(size_t(c.cx) * size_t(c.cy), 0xFF000000 | resolve_rgb(SYSCLR_WINDOW, true));
      for (LONG y = y0; y < y1; ++y)
        for (LONG x = x0; x < x1; ++x) under[pixel_at(c.cx, c.cy, x - c.x, y - c.y)] = px[pixel_at(cx, cy, x, y)];
      // Recursion draws the child's own operations and then its children, all relative to the
      // child's origin.
      composite(c, under, c.cx, c.cy);
      // Only the overlapping part is copied back, so nothing outside the parent is written.
      for (LONG y = y0; y < y1; ++y)
        for (LONG x = x0; x < x1; ++x) px[pixel_at(cx, cy, x, y)] = under[pixel_at(c.cx, c.cy, x - c.x, y - c.y)];
    }
  }

  // Children larger than this are left out rather than rendered in full.
  static constexpr LONG kMaxChildSide = 4096;

  ULONG serial_ = 0;
  std::deque<DisplayList> lists_;
  std::vector<PaintLogEntry> log_;
  std::map<HWND, std::vector<Op>> shows_;
};

// Never destroyed: windows an exit-list routine destroys at exit still reach
// the recorder, and it may have been made after that routine's registration,
// so a static object would be gone by then.
Recorder& recorder() {
  static Recorder& r = *new Recorder;
  return r;
}

// format_op_record compares these exact strings ("fill", "text", "pointer" and others), so
// renaming one changes how that kind is printed.
const char* kind_name(OpKind k) {
  switch (k) {
    case OpKind::line: return "line";
    case OpKind::box: return "box";
    case OpKind::area: return "area";
    case OpKind::text: return "text";
    case OpKind::fill_rect: return "fill";
    case OpKind::blit: return "blit";
    case OpKind::bitmap: return "bitmap";
    case OpKind::pointer: return "pointer";
    case OpKind::pel: return "pel";
    case OpKind::scroll: return "scroll";
  }
  return "?";
}

const char* bracket_name(BracketKind k) {
  switch (k) {
    case BracketKind::paint: return "paint";
    case BracketKind::get_ps: return "getps";
    case BracketKind::window_ps: return "windowps";
    case BracketKind::memory: return "memory";
    case BracketKind::print: return "print";
    case BracketKind::scroll: return "scroll";
  }
  return "?";
}

}  // namespace

// Font face and height are set only when the operation has a face. Otherwise they keep OpRecord's
// defaults.
OpRecord op_record(const Op& op) {
  OpRecord r;
  r.kind = kind_name(op.kind);
  r.pts = op.pts;
  r.polys = op.polys;
  r.control = op.control;
  r.text = op.text;
  r.source = op.source;
  r.id = op.id;
  r.color = op.attrs.color;
  r.back_color = op.attrs.back_color;
  r.mix = op.attrs.mix;
  r.back_mix = op.attrs.back_mix;
  r.line_width = op.attrs.line_width;
  if (op.attrs.font.face) {
    r.font_face = op.attrs.font.face->face;
    r.font_height = op.attrs.font.face->max_baseline_ext;
  }
  r.italic = op.attrs.font.italic;
  r.clip = op.attrs.clip;
  r.clip_all = op.attrs.clip_all;
  return r;
}

ListRecord list_record(const DisplayList& l) {
  ListRecord r;
  r.serial = l.serial;
  r.kind = bracket_name(l.kind);
  r.hwnd = l.hwnd;
  r.cause = l.cause;
  r.size = l.size;
  r.label = l.label;
  for (const Op& op : l.ops) r.ops.push_back(op_record(op));
  return r;
}

namespace {

// Indices 0 to 15 and a few named constants get names. Any other negative value prints in decimal
// and any other non-negative value as six hex digits; for example 0x00FF00 prints as "#00FF00".
std::string color_name(LONG c) {
  static const char* const kNames[] = {"CLR_BACKGROUND", "CLR_BLUE",     "CLR_RED",      "CLR_PINK",
                                       "CLR_GREEN",      "CLR_CYAN",     "CLR_YELLOW",   "CLR_NEUTRAL",
                                       "CLR_DARKGRAY",   "CLR_DARKBLUE", "CLR_DARKRED",  "CLR_DARKPINK",
                                       "CLR_DARKGREEN",  "CLR_DARKCYAN", "CLR_BROWN",    "CLR_PALEGRAY"};
  if (c >= 0 && c <= 15) return kNames[c];
  if (c == CLR_DEFAULT) return "CLR_DEFAULT";
  if (c == CLR_WHITE) return "CLR_WHITE";
  if (c == CLR_BLACK) return "CLR_BLACK";
  if (c == SYSCLR_WINDOW) return "SYSCLR_WINDOW";
  if (c == SYSCLR_HILITEBACKGROUND) return "SYSCLR_HILITEBACKGROUND";
  if (c == SYSCLR_WINDOWTEXT) return "SYSCLR_WINDOWTEXT";
  char buf[24];
  std::snprintf(buf, sizeof buf, c < 0 ? "%d" : "#%06X", int(c));
  return buf;
}

std::string point(POINTL p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

}  // namespace

namespace {
std::atomic<Backend*> g_backend{nullptr};
}

Backend& recording_backend() { return recorder(); }
// A null override falls back to the recorder. The acquire load pairs with the release store in
// set_backend.
Backend& backend() {
  Backend* b = g_backend.load(std::memory_order_acquire);
  return b ? *b : recorder();
}
void set_backend(Backend* b) { g_backend.store(b, std::memory_order_release); }

std::vector<ListRecord> recorded_lists() {
  GLock g(gpi_lock());
  std::vector<ListRecord> out;
  for (const DisplayList& l : recorder().lists()) out.push_back(list_record(l));
  return out;
}

std::vector<PaintLogEntry> recorded_paint_log() {
  GLock g(gpi_lock());
  return recorder().log();
}

void clear_recorded() {
  GLock g(gpi_lock());
  recorder().clear();
}

std::vector<OpRecord> recorded_window_ops(HWND hwnd) {
  GLock g(gpi_lock());
  std::vector<OpRecord> out;
  for (const Op& op : recorder().shows(hwnd)) out.push_back(op_record(op));
  return out;
}

// Sizes are zeroed first, so a window that reports nothing yields an empty image. The window size
// and tree are read before the GPI lock is taken, matching the lock order stated in the header.
std::vector<uint32_t> recorded_window_pixels(HWND hwnd, LONG& cx, LONG& cy) {
  cx = cy = 0;
  window_size(hwnd, cx, cy);
  WindowTree tree = window_tree(hwnd);
  GLock g(gpi_lock());
  std::vector<uint32_t> px = recorder().window_pixels(tree, cx, cy);
  // Drops the alpha byte so each word is 0xRRGGBB.
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

// Example: a fill with control 1 over two points gives "fill (0,0) (10,10) CLR_BLUE". Kinds such
// as box or blit print their control as hex, for example " 0x1F". Without attributes the text ends
// before the " | " section.
std::string format_op_record(const OpRecord& op, bool attributes) {
  std::string s = op.kind;
  for (POINTL p : op.pts) s += " " + point(p);
  for (const auto& poly : op.polys) {
    s += " [";
    for (size_t i = 0; i < poly.size(); ++i) s += (i ? " " : "") + point(poly[i]);
    s += "]";
  }
  if (op.kind == "fill") s += " " + color_name(op.control);
  else if (op.kind != "text" && op.kind != "line" && op.kind != "pel" && op.kind != "scroll") {
    char buf[16];
    std::snprintf(buf, sizeof buf, " 0x%X", unsigned(op.control));
    s += buf;
  }
  if (op.kind == "text") s += " \"" + toolset::escape_text(op.text) + "\"";
  if (!op.source.empty()) s += " from " + op.source;
  if (op.kind == "pointer") s += " id " + std::to_string(op.id);
  if (!attributes) return s;
  char lw[24];
  // Line width is 16.16 fixed point, so 65536 prints as "1.00".
  std::snprintf(lw, sizeof lw, "%.2f", double(op.line_width) / 65536.0);
  s += " | fg " + color_name(op.color) + " bg " + color_name(op.back_color) + " mix " + std::to_string(op.mix) +
       "/" + std::to_string(op.back_mix) + " lw " + lw + " font \"" + op.font_face + "\" " +
       std::to_string(op.font_height) + (op.italic ? " italic" : "") + " clip";
  if (op.clip_all) s += " none";
  else if (op.clip.empty()) s += " -";
  for (const RECTL& r : op.clip)
    s += " " + point(POINTL{r.xLeft, r.yBottom}) + "-" + point(POINTL{r.xRight, r.yTop});
  return s;
}


// Always includes the attribute section.
std::string format_op_line(const Op& op) { return format_op_record(op_record(op), true); }

}  // namespace pm::gpi

