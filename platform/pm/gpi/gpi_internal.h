// Inside GPI: presentation spaces, device contexts, regions, bitmaps and the
// drawing back end they feed.
//
// All GPI state sits behind one lock (gpi_lock()). It is never held while the
// window system's lock is taken: callers ask the window system first (window
// sizes, pointer resources), then take the GPI lock. A presentation space may
// be used from any thread; the lock serialises the users.
//
// Coordinates: every presentation space maps world coordinates one to one onto
// device units (window pels, bitmap pels, or printer pels of 0.1 mm, so that
// PU_LOMETRIC needs no scaling). Display lists keep device units.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace pm::gpi {

std::mutex& gpi_lock();
using GLock = std::unique_lock<std::mutex>;

// ---- Regions: sorted, non-overlapping rectangles (right and top exclusive) ----
using Rects = std::vector<RECTL>;
Rects normalise(const Rects& in);
Rects combine(const Rects& a, const Rects& b, LONG mode);  // CRGN_*
LONG complexity(const Rects& r);                          // RGN_NULL, RGN_RECT, RGN_COMPLEX
RECTL bounds(const Rects& r);
bool contains(const Rects& r, LONG x, LONG y);

// ---- Fonts ----
struct FontFace {
  const char* face;
  SHORT point_size;
  LONG max_baseline_ext;
  LONG max_descender;
  LONG ave_char_width;
  LONG max_char_inc;
  LONG em_inc;
  LONG subscript_y_size;
  LONG subscript_y_offset;
  bool fixed_pitch;
  bool search_target;  // removed by the test switch
};
const std::vector<const FontFace*>& font_catalogue();  // in force, with the test switch applied
// The test switch: takes out of the catalogue the faces marked search_target.
void set_search_fonts_removed(bool removed);
const FontFace& default_font();
void fill_metrics(const FontFace& f, bool italic, FONTMETRICS& fm);
// The DejaVu face a family is drawn with (an unknown family: the fallback
// face), and the face drawing what another face lacks.
const char* outline_face_of(const char* family);
inline constexpr const char* kFallbackOutlineFace = "DejaVu Sans";
// How far a character, and n characters of s, advance: by their glyphs'
// widths in a proportional font, by the average width in a fixed-pitch one
// and for characters no glyph draws.
LONG char_advance(const FontFace& f, unsigned char c);
LONG text_advance(const FontFace& f, const char* s, size_t n);

// The font a drawing uses.
struct FontRef {
  const FontFace* face = nullptr;
  bool italic = false;
};

// ---- Display lists ----
enum class OpKind { line, box, area, text, fill_rect, blit, bitmap, pointer, pel, scroll };
enum class BracketKind { paint, get_ps, window_ps, memory, print, scroll };

struct Attrs {
  LONG color = CLR_DEFAULT;
  LONG back_color = CLR_DEFAULT;
  LONG mix = FM_DEFAULT;
  LONG back_mix = BM_DEFAULT;
  FIXED line_width = LINEWIDTH_NORMAL;
  FontRef font;
  Rects clip;  // device units; empty with clip_all false: nothing limits drawing
  bool clip_all = false;  // the clip region in force is empty: nothing is drawn
};

struct Op {
  OpKind kind = OpKind::line;
  Attrs attrs;
  std::vector<POINTL> pts;                 // device units
  std::vector<std::vector<POINTL>> polys;  // areas: closed figures
  LONG control = 0;                        // DRO_*, ROP_*, DP_*, DBM_*, or the fill colour
  std::string text;
  std::string source;  // what a blit or bitmap draws: "bitmap 40x20x4 res 7", "window"
  ULONG id = 0;        // pointer or bitmap resource id
  // A blit keeps the source pixels it copied (src_cx by src_cy), so the list
  // renders the same whatever happens to the source later.
  std::shared_ptr<const std::vector<uint32_t>> pixels;
  LONG src_cx = 0, src_cy = 0;
};

struct DisplayList {
  ULONG serial = 0;
  BracketKind kind = BracketKind::paint;
  HWND hwnd = 0;
  RECTL cause{0, 0, 0, 0};  // paints: the update rectangle
  SIZEL size{0, 0};
  std::string label;  // print jobs: the title; memory: the bitmap
  std::vector<Op> ops;
};

// A window and its visible descendants as they stand, for compositing: each
// child in its parent's coordinates, the bottom one first.
struct WindowTree {
  HWND hwnd = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::vector<WindowTree> children;
};
// Takes the window system's lock: never call it with the GPI lock held.
WindowTree window_tree(HWND hwnd);

// What draws: the recording back end, with the X11 screen in front of it
// when selected. Calls come with the GPI lock held.
class Backend {
 public:
  virtual ~Backend() = default;
  // A bracket opens on a window, a bitmap or a print job; answers its serial.
  virtual ULONG open(BracketKind kind, HWND hwnd, const RECTL& cause, SIZEL size, const std::string& label) = 0;
  virtual void draw(ULONG serial, const Op& op) = 0;
  virtual void close(ULONG serial) = 0;
  // What a window shows, as a pixel image of cx by cy: its own drawing with
  // its children's images laid over it.
  virtual std::vector<uint32_t> window_pixels(const WindowTree& tree, LONG cx, LONG cy) = 0;
  virtual void window_destroyed(HWND hwnd) = 0;
};
// The back end in force: the recorder unless a screen put itself in front of
// it (set_backend, before any window exists). A screen's back end keeps the
// recorder in the chain, so records and images stay what headless runs give.
Backend& backend();
Backend& recording_backend();
void set_backend(Backend* b);

// ---- Bitmaps ----
struct Bitmap {
  HBITMAP hbm = 0;
  LONG cx = 0, cy = 0;
  USHORT planes = 1, bits = 1;
  ULONG res_id = 0;                // loaded from a resource
  std::vector<uint32_t> pixels;    // a pixel image of cx by cy
  HPS selected_in = 0;
  std::string describe() const;
};

// ---- Device contexts and presentation spaces ----
enum class DcKind { window, memory, queued, info };

struct Dc {
  HDC hdc = 0;
  DcKind kind = DcKind::memory;
  HWND hwnd = 0;
  HPS ps = 0;
  // Queued contexts: the job.
  std::string queue, driver, device, datatype, comment, title;
  bool in_doc = false;
  std::string page;  // the document's operations, one a line
  std::vector<std::vector<Op>> pages;  // the same operations, a list per page
};
SIZEL printer_page();  // the current form, in printer pels
// The spooler's directory (OS2_SPOOL_DIR, else "spool" in the profile
// directory); each queue is a folder in it.
std::string spool_directory();

enum class PsKind { cached, window, memory, printer };

struct Ps {
  HPS hps = 0;
  PsKind kind = PsKind::cached;
  HWND hwnd = 0;
  HDC hdc = 0;
  ULONG units = PU_PELS;
  SIZEL page{0, 0};
  Attrs attrs;
  POINTL pos{0, 0};
  HRGN clip_region = 0;  // the application's, or 0
  Rects base_clip;       // update or visible region of a window bracket
  bool has_base_clip = false;
  std::map<LONG, FontRef> fonts;  // local ids 1..254
  LONG charset = LCID_DEFAULT;
  HBITMAP bitmap = 0;
  bool in_area = false;
  ULONG area_options = 0;  // BA_*
  std::vector<std::vector<POINTL>> area;
  ULONG bracket = 0;  // open display list, 0 when none
  BracketKind bracket_kind = BracketKind::get_ps;
  RECTL cause{0, 0, 0, 0};
};

struct State {
  std::map<HPS, std::unique_ptr<Ps>> ps;
  std::map<HDC, std::unique_ptr<Dc>> dcs;
  std::map<HRGN, Rects> regions;
  std::map<HBITMAP, std::unique_ptr<Bitmap>> bitmaps;
  std::map<HWND, HDC> window_dcs;
  ULONG next_ps = 0x00300001, next_dc = 0x00310001, next_rgn = 0x00320001, next_bm = 0x00330001;
};
State& gstate();

Ps* find_ps(HPS hps);  // sets PMERR_INVALID_HPS when missing
Rects* find_region(HRGN hrgn);
Bitmap* find_bitmap(HBITMAP hbm);

// Opens the presentation space's display list when none is open.
void ensure_bracket(Ps& ps);
void close_bracket(Ps& ps);
// Records an operation with the attributes and clip in force; a memory
// presentation space also paints it into its bitmap.
void emit(Ps& ps, Op op);
void set_gpi_error(ULONG id);
FontRef current_font(const Ps& ps);
ULONG resolve_rgb(LONG color, bool back);

// One line per operation, as the recorder formats it.
std::string format_op_line(const Op& op);

// ---- Rasteriser ----
// Pixel images are 0xFFRRGGBB words, cx by cy, stored top row first (as the
// rasteriser's surfaces keep them); y counts up from the bottom row.
inline size_t pixel_at(LONG cx, LONG cy, LONG x, LONG y) { return size_t(cy - 1 - y) * size_t(cx) + size_t(x); }
// Paints ops onto an image.
void rasterise(const std::vector<Op>& ops, std::vector<uint32_t>& pixels, LONG cx, LONG cy);
uint32_t apply_rop(LONG rop, uint32_t pattern, uint32_t src, uint32_t dst);
// A foreground mix (FM_*) of the drawn colour with the pel that is there.
uint32_t apply_mix(LONG mix, uint32_t color, uint32_t dst);
// Writes a printed document as a PDF into the open file fd (left open), one
// PDF page per page of operations, each page_mm in size and drawn in pels of
// 0.1 mm. Blits are combined with white paper; other mixes than overpaint and
// leave-alone overpaint. False when the file cannot be written.
bool write_pdf(int fd, const std::vector<std::vector<Op>>& pages, SIZEL page_mm, const std::string& title);

// Window sizes and pointer ids come from the window system (its lock taken
// and released inside).
bool window_size(HWND hwnd, LONG& cx, LONG& cy);
ULONG pointer_resource_id(HPOINTER hptr);

}  // namespace pm::gpi
