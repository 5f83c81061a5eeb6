// The Graph window: its threads, children and status rows, the graph built
// from a graph goal's rows, expanding and collapsing below a node, and the
// commands, keys, zoom and Find. Goals run on the worker, which hands the
// building of the graph to the window thread in one send (the control lives
// there, so each node and arc is a direct call rather than a cross-thread
// send); the window thread runs dialogs and reads the rows only while no
// request runs.
#include "app/graph_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// Button-2 gestures the window system defines but this platform never sends.
#ifndef WM_BUTTON2MOTIONSTART
#define WM_BUTTON2MOTIONSTART 0x0414
#define WM_BUTTON2MOTIONEND 0x0415
#define WM_BUTTON2CLICK 0x0416
#endif

namespace browser {
namespace {

// Label ids, field ids and label string ids of the Object, Query and Size rows, matched index for
// index.
constexpr USHORT kLabelIds[3] = {5734, 5736, 5738};
constexpr USHORT kFieldIds[3] = {5735, 5737, 5739};
constexpr ULONG kLabelStrings[3] = {8241, 8242, 8243};
constexpr USHORT kZoomLabelId = 5740;
constexpr USHORT kSelectionLabelId = 5743;
constexpr USHORT kSelectionFieldId = 5744;
// Status items in row order: Object, Query, Size, Selection, Zoom.
constexpr USHORT kStatusItems[5] = {5809, 5810, 5811, 5813, 5812};
constexpr LONG kColor = 7;  // the emphasis colour value
// The worker's hand-over of a graph build to the window thread (mp2: the
// std::function<void()> to run).
constexpr ULONG kBuildOnWindowThread = 5640;

// Shared by every Graph window thread. load_graph_pointers loads them once and pointer() reads
// them, both under g_pointer_lock.
HPOINTER g_pointers[4] = {};  // 5752 .. 5755
HPOINTER g_overview_icon = 0;
std::mutex g_pointer_lock;
// The original procedures of the graph control and of the overview client, each saved by its first
// subclassing and read by call_saved under g_proc_lock.
PFNWP g_control_proc = nullptr;
PFNWP g_overview_proc = nullptr;
std::mutex g_proc_lock;

// Returns an empty string when loading fails. Texts longer than 255 characters are cut short.
std::string load_string(ULONG id) {
  char buf[256] = {};
  if (WinLoadString(0, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

// Null when the thread's window is not a GraphWindow or is not registered yet.
GraphWindow* window_of_thread() { return dynamic_cast<GraphWindow*>(registry::current_window()); }

// 5733 gives the overview icon and 5752 to 5755 give the four loaded pointers; any other id gives
// 0.
HPOINTER pointer(ULONG id) {
  std::lock_guard<std::mutex> lk(g_pointer_lock);
  if (id == 5733) return g_overview_icon;
  return id >= 5752 && id <= 5755 ? g_pointers[id - 5752] : 0;
}

// Calls the saved procedure, copied under the lock, or the default procedure while none is saved.
MRESULT call_saved(PFNWP& saved, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lk(g_proc_lock);
    proc = saved;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void EXPENTRY view_changed_callback(HWND control, HWND painted, HPS, MPARAM, MPARAM, ULONG) {
  // Posted rather than sent, so the slider follows a view change after painting. Only paints of
  // the control itself count, not paints of its overview.
  if (control == painted) WinPostMsg(control, WM_VIEW_CHANGED, nullptr, nullptr);
}

std::string upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 in the range toupper accepts.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// In inheritance scopes make_arc swaps the settings of an arc's two ends. Top-root scopes make
// build_graph skip root rows when arcs exist, and let run_graph_query fall back to the single
// object.
bool inheritance_scope(int scope) { return scope == 16385 || scope == 16432 || scope == 16433; }
bool top_root_scope(int scope) { return scope == 16432 || scope == 16449 || scope == 16417; }

// Filters the control's input. While a request runs, the pointer is the wait pointer. In magnify
// mode, button 1 goes to the control's area drag and button 2 is swallowed. Otherwise, button-1
// releases and double clicks reach the control first and then select through on_mouse.
MRESULT EXPENTRY graph_control_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  GraphWindow* w = window_of_thread();
  if (!w) return call_saved(g_control_proc, hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_CONTROLPOINTER:
      if (w->busy()) return MRFROMLONG(WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
      break;
    case WM_MOUSEMOVE:
      if (w->busy()) {
        WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
        return MRFROMLONG(TRUE);
      }
      break;
    case WM_BUTTON1DOWN: {
      LONG mode = w->magnify_mode.load();
      if (mode == 5752 || mode == 5755) {
        VOLMSETTINGS s = {};
        s.flMask = VOLMS_POINTER;
        // The area-in pointer 5752 becomes 5753 and the area-out pointer 5755 becomes 5754 for the
        // drag.
        s.hptr = pointer(mode == 5752 ? 5753 : 5754);
        call_saved(g_control_proc, hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
        return call_saved(g_control_proc, hwnd, msg, mp1, mp2);
      }
      WinSetFocus(HWND_DESKTOP, hwnd);
      break;
    }
    case WM_BUTTON1UP:
    case WM_BUTTON1DBLCLK: {
      // A click that ends an area drag is the control's; others select.
      if (w->magnify_mode.load() != 0) break;
      MRESULT r = call_saved(g_control_proc, hwnd, msg, mp1, mp2);
      w->on_mouse(hwnd, msg, mp1, mp2);
      return r;
    }
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
    case WM_BUTTON2DBLCLK:
    case WM_BUTTON2MOTIONSTART:
    case WM_BUTTON2MOTIONEND:
    case WM_BUTTON2CLICK:
      if (w->magnify_mode.load() != 0) return MRFROMLONG(TRUE);
      break;
    case WM_VIEW_CHANGED:
      w->slider_from_control();
      return MRFROMLONG(TRUE);
    default:
      break;
  }
  return call_saved(g_control_proc, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY overview_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  GraphWindow* w = window_of_thread();
  switch (msg) {
    case WM_HELP:
      if (w) {
        w->init_help(hwnd);
        w->help_panel(5733);
      }
      return MRFROMLONG(TRUE);
    case WM_CLOSE:
      // Puts back the icon that open_overview saved, before the overview frame closes.
      if (w && w->overview_icon)
        WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), WM_SETICON, MPFROMLONG(w->overview_icon), nullptr);
      break;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
      WinSetFocus(HWND_DESKTOP, hwnd);
      break;
    case WM_CHAR:
      // Keys never reach the overview's own procedure.
      return MRFROMLONG(TRUE);
    default:
      break;
  }
  return call_saved(g_overview_proc, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY graph_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  GraphWindow* w = window_of_thread();
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_VSCROLL:
    case WM_HSCROLL:
      if (w->graph_hwnd) {
        // The control scrolls itself when given the bar that moved together with that bar's own
        // parameters.
        MPARAM b[3] = {MPFROMHWND(msg == WM_VSCROLL ? w->vscroll_hwnd : w->hscroll_hwnd), mp1, mp2};
        WinSendMsg(w->graph_hwnd, VM_SCROLL, nullptr, MPFROMP(b));
      }
      return nullptr;
    case WM_CHAR:
      return w->on_char(hwnd, msg, mp1, mp2);
    case kBuildOnWindowThread:
      // mp2 points at a function on the sender's stack; it stays valid only while
      // build_on_window_thread's send is waiting.
      if (mp2) (*static_cast<const std::function<void()>*>(PVOIDFROMMP(mp2)))();
      return nullptr;
    default:
      return w->client_message(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

// ---- Steps and roots ----

int zoom_in_step(int step) { return std::min(kMaxZoom, step + 20); }
// Zoom moves in steps of 20 and stays between 0 and kMaxZoom.
int zoom_out_step(int step) { return std::max(0, step - 20); }

// Maps arm positions 0 to range-1 linearly onto 0 to kMaxZoom, rounding down. A range of 0 or 1
// gives 0, and an out-of-range position is clamped first.
int zoom_of_slider(LONG position, LONG range) {
  if (range <= 1) return 0;
  position = std::clamp<LONG>(position, 0, range - 1);
  return static_cast<int>(position * kMaxZoom / (range - 1));
}

// The inverse mapping, rounding up. Step 0 gives 0 and kMaxZoom gives range-1; with a range of 2
// or more, any step above 0 gives at least 1, so a zoomed view never shows the arm at the unzoomed
// end.
LONG slider_of_zoom(int step, LONG range) {
  if (range <= 1) return 0;
  step = std::clamp(step, 0, kMaxZoom);
  return (static_cast<LONG>(step) * (range - 1) + (kMaxZoom - 1)) / kMaxZoom;
}

// Finds the parents that are never a child; arcs coloured "cycle" do not count as making a child.
// Each root appears once, in first-seen order. With rows A→B, B→C and a cycle arc C→A, the
// children are B and C, so A is the only root.
std::vector<std::string> collapse_roots(const std::vector<ArcRow>& rows) {
  std::set<std::string> children;
  for (const ArcRow& r : rows)
    if (r.color != "cycle") children.insert(r.cid);
  std::vector<std::string> roots;
  std::set<std::string> seen;
  for (const ArcRow& r : rows)
    if (!children.count(r.pid) && seen.insert(r.pid).second) roots.push_back(r.pid);
  return roots;
}

// Loads the pointers once per process; each later call finds g_pointers[0] set and returns at
// once.
void load_graph_pointers() {
  std::lock_guard<std::mutex> lk(g_pointer_lock);
  if (g_pointers[0]) return;
  for (ULONG id = 5752; id <= 5755; ++id) g_pointers[id - 5752] = WinLoadPointer(HWND_DESKTOP, 0, id);
  g_overview_icon = WinLoadPointer(HWND_DESKTOP, 0, 5733);
}

// ---- Object ----

GraphWindow::GraphWindow() {
  kind = kGraphWindow;
  // scope_base can change later through set_object_kind.
  scope_base = 16384;
  category_base = 16576;
  attribute_base = 16592;
  find_dialog_id = 5882;
}
GraphWindow::~GraphWindow() = default;

bool GraphWindow::create_frame() {
  return create_query_frame("Graph", graph_client_proc, FCF_HORZSCROLL | FCF_VERTSCROLL, 5732);
}

// Only the handle is dropped; every method that uses the control checks the handle first.
void GraphWindow::forget_children() { graph_hwnd = 0; }

std::vector<QueryWindow::StatusRow> GraphWindow::status_rows() const {
  // Arranged in kStatusItems order, so rows[i] matches kStatusItems[i].
  const HWND row_labels[5] = {labels[0], labels[1], labels[2], selection_label, zoom_label};
  const HWND row_fields[5] = {fields[0], fields[1], fields[2], selection_field, zoom_slider};
  return rows_of(row_labels, row_fields, kStatusItems);
}

// Builds the three text rows, the corner square, the Selection row, the zoom slider and label, and
// then the subclassed graph control. Any failure returns 1 from WM_CREATE.
MRESULT GraphWindow::create_children(HWND hwnd, ULONG, MPARAM, MPARAM) {
  // Taken from the parent here because WM_CREATE arrives before the frame's creation returns.
  frame_hwnd = WinQueryWindow(hwnd, QW_PARENT);
  selected_node = 0;
  for (int i = 0; i < 3; ++i) {
    if (!create_status_row(frame_hwnd, hwnd, kLabelIds[i], kLabelStrings[i], kFieldIds[i], labels[i], fields[i]))
      return MRFROMLONG(1);
    if (i == 0) {
      // The corner fills the square beside the horizontal scroll bar; layout_children places it.
      corner_hwnd = WinCreateWindow(frame_hwnd, WC_STATIC, "", WS_VISIBLE | SS_TEXT, 0, 0, 0, 0, hwnd, HWND_TOP, 0,
                                    nullptr, nullptr);
      if (!corner_hwnd) return MRFROMLONG(1);
      LONG bg = CLR_PALEGRAY;
      WinSetPresParam(corner_hwnd, PP_BACKGROUNDCOLORINDEX, sizeof bg, &bg);
    }
  }
  if (!create_status_row(frame_hwnd, hwnd, kSelectionLabelId, 16611, kSelectionFieldId, selection_label,
                         selection_field))
    return MRFROMLONG(1);
  SLDCDATA sd = {sizeof(SLDCDATA), 17, 0, 0, 0};
  zoom_slider = WinCreateWindow(frame_hwnd, WC_SLIDER, "", WS_VISIBLE | SLS_HORIZONTAL | SLS_BUTTONSBOTTOM, 0, 0, 0,
                                0, hwnd, HWND_TOP, kZoomSliderId, &sd, nullptr);
  if (!zoom_slider) return MRFROMLONG(1);
  zoom_level = 0;
  magnify_mode = 0;
  zoom_label = create_status_label(frame_hwnd, hwnd, kZoomLabelId, 16608);
  if (!zoom_label) return MRFROMLONG(1);

  graph_hwnd = WinCreateWindow(hwnd, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, kGraphControlId,
                               nullptr, nullptr);
  if (!graph_hwnd) return MRFROMLONG(1);
  // Both procedures, the saved one and graph_control_proc, receive every graph control message,
  // and only the first saved procedure is kept.
  PFNWP old = WinSubclassWindow(graph_hwnd, graph_control_proc);
  {
    std::lock_guard<std::mutex> lk(g_proc_lock);
    if (!g_control_proc) g_control_proc = old;
  }
  hscroll_hwnd = WinWindowFromID(frame_hwnd, FID_HORZSCROLL);
  vscroll_hwnd = WinWindowFromID(frame_hwnd, FID_VERTSCROLL);
  VOLMSETTINGS s = {};
  s.flMask = VOLMS_DISPLAY | VOLMS_L28 | VOLMS_CALLBACK | VOLMS_ATTRS | VOLMS_SCROLLBARS;
  s.usDisplay = 1;
  s.l28 = 1;
  s.l32 = 0;
  s.pfnPaint = view_changed_callback;
  s.l40 = 5;
  LONG a = 0, b = kColor, c = 0;
  volmLayout(graph_hwnd, &s.colors, &a, &b, &c, 1);
  s.hwndHScroll = hscroll_hwnd;
  s.hwndVScroll = vscroll_hwnd;
  WinSendMsg(graph_hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
  VOLMVIEW v = {};
  v.flMask = VOLMV_STEPS | 0x0002;
  v.usSteps = 200;
  v.l12 = 0;
  WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&v));

  // Orientation and level are set directly on this thread; with value 0 this also sets vertical.
  // Reset is posted, so its request starts only after creation is done.
  set_layout(QM_SET_ORIENTATION, 0);
  WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(5817), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  set_layout(QM_SET_LEVEL, 0);
  return nullptr;
}

// Lays the graph above the status rows and sizes the vertical bar and the corner to match. The
// overview does not redraw during the changes.
void GraphWindow::layout_children(LONG cx, LONG cy) {
  if (!graph_hwnd) return;
  HWND ov = overview();
  if (ov) WinEnableWindowUpdate(ov, FALSE);
  SWP hs = {}, vs = {};
  if (hscroll_hwnd) WinQueryWindowPos(hscroll_hwnd, &hs);
  if (vscroll_hwnd) WinQueryWindowPos(vscroll_hwnd, &vs);
  // The corner square is two pixels smaller than the horizontal bar is high.
  LONG side = std::max<LONG>(0, hs.cy - 2);
  if (corner_hwnd) WinSetWindowPos(corner_hwnd, HWND_TOP, hs.x + hs.cx, hs.y + 1, side, side, SWP_MOVE | SWP_SIZE);

  const LabelMetrics& lm = label_metrics();
  LONG row_h = lm.graph_height > 0 ? lm.graph_height : 16;
  LONG label_w = lm.graph_width > 0 ? lm.graph_width : 80;
  // The client sits above the horizontal scroll bar, inside the frame.
  SWP client = {};
  WinQueryWindowPos(client_hwnd, &client);
  // As many checked rows as fit take a row each; the rows nearest the graph
  // (Zoom, Selection, Size, Query, Object) are the ones kept.
  int fit = 0;
  // For example, with cy 50, row_h 16 and all five rows checked, rows are taken while 16 is below
  // 50, 34 and 18. That gives 3 rows and leaves the graph 2 pixels high; the next loop then shows
  // Zoom, Selection and Size.
  LONG left = cy;
  for (int i = 0; i < 5; ++i) {
    if (item_checked(kStatusItems[i]) && row_h < left) {
      ++fit;
      left -= row_h;
    }
  }
  bool shown[5] = {};
  for (int i = 4; i >= 0 && fit > 0; --i) {
    if (!item_checked(kStatusItems[i])) continue;
    shown[i] = true;
    --fit;
  }
  // The vertical bar runs alongside the graph only, one pixel beyond it at each end.
  if (vscroll_hwnd) WinSetWindowPos(vscroll_hwnd, 0, vs.x, client.y - 1, vs.cx, left + 2, SWP_MOVE | SWP_SIZE);
  WinSetWindowPos(graph_hwnd, 0, 0, 0, cx, left, SWP_MOVE | SWP_SIZE);

  // Rows from the bottom of the status area up: Zoom, Selection, Size, Query, Object.
  const std::vector<StatusRow> rows = status_rows();
  // Fields end at the vertical bar's right edge, or at the client's width when there is no bar.
  LONG field_right = vscroll_hwnd ? vs.x + vs.cx - client.x : cx;
  LONG y = client.y + left;
  for (int i = 4; i >= 0; --i) {
    place_status_row(rows[i].label, rows[i].field, shown[i], client.x, y, label_w, field_right - label_w, row_h, true);
    if (shown[i]) y += row_h;
  }
  // A shown slider is resynced, since resizing can change the zoom the control reports.
  if (shown[4]) slider_from_control();
  if (ov) {
    SWP o = {};
    WinQueryWindowPos(ov, &o);
    // Shrinking the overview by one pixel and restoring it gives it two size changes while leaving
    // its size as it was.
    WinSetWindowPos(ov, 0, 0, 0, o.cx - 1, o.cy - 1, SWP_SIZE);
    WinSetWindowPos(ov, 0, 0, 0, o.cx, o.cy, SWP_SIZE);
    WinEnableWindowUpdate(ov, TRUE);
    WinInvalidateRect(ov, nullptr, TRUE);
  }
}

MRESULT GraphWindow::on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The arm moved by slider_from_control changes no zoom; nor does one
  // moved while the worker owns the view.
  if (SHORT2FROMMP(mp1) == SLN_CHANGE && SHORT1FROMMP(mp1) == kZoomSliderId && zoom_slider && !setting_slider_ &&
      !busy()) {
    MRESULT info = WinSendMsg(zoom_slider, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE),
                              nullptr);
    // The reported position and range are turned into a step, and only a different step is
    // applied.
    int step = zoom_of_slider(SHORT1FROMMR(info), SHORT2FROMMR(info));
    if (step != zoom_level.load()) apply_zoom(step);
    refresh_menu();
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- Requests ----

void GraphWindow::begin_operation(ULONG msg) {
  // The overview is disabled for the whole request. Requests that change the layout also turn the
  // control's display off until they end.
  if (HWND ov = overview()) WinEnableWindow(ov, FALSE);
  switch (msg) {
    case QM_EXPAND:
    case QM_COLLAPSED_ARCS:
    case QM_RELAYOUT:
    case QM_SET_ORIENTATION:
    case QM_SET_LEVEL:
    case QM_SET_QUALITY:
    case QM_SET_STYLE:
      set_display(false);
      disable_menu();
      break;
    case QM_REDISPLAY:
    case QM_RESET:
    case QM_GRAPH_SEARCH:
    case QM_GRAPH_QUERY:
    case QM_FIND:
      disable_menu();
      break;
    default:
      break;
  }
}

void GraphWindow::end_operation(ULONG msg) {
  // Expanding or switching collapsed arcs changes the nodes, so the layout runs again around the
  // selection.
  if (msg == QM_EXPAND || msg == QM_COLLAPSED_ARCS) layout_keeping_selection();
  switch (msg) {
    case QM_EXPAND:
    case QM_COLLAPSED_ARCS:
    case QM_REDISPLAY:
    case QM_RESET:
    case QM_GRAPH_SEARCH:
    case QM_GRAPH_QUERY:
    case QM_RELAYOUT:
    case QM_SET_ORIENTATION:
    case QM_SET_LEVEL:
    case QM_SET_QUALITY:
    case QM_SET_STYLE:
    case QM_FIND:
      enable_menu();
      break;
    default:
      break;
  }
  if (HWND ov = overview()) WinEnableWindow(ov, TRUE);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  end_request();
}

// The step given to request clears the selection and empties the control before the worker gets
// QM_RESET.
void GraphWindow::reset() {
  request(QM_RESET, [this] {
    selected_node = 0;
    if (graph_hwnd) WinSendMsg(graph_hwnd, VM_DELETE, nullptr, nullptr);
    return post_worker(QM_RESET);
  });
}

void GraphWindow::on_request(ULONG msg, MPARAM mp1, MPARAM) {
  // Reset for each request so that build_on_window_thread reports a refusal at most once per
  // request.
  refused = false;
  switch (msg) {
    case QM_REDISPLAY:
      show_results();
      break;
    case QM_RESET:
      reset_graph();
      break;
    case QM_FIND:
      find_node();
      break;
    case QM_GRAPH_SEARCH:
      run_search();
      show_results();
      break;
    case QM_GRAPH_QUERY:
      run_graph_query();
      show_results();
      break;
    case QM_EXPAND:
      // Sign-extended so that -1, from the 5788 command, arrives as -1 rather than as a large
      // number.
      expand_below(static_cast<int>(static_cast<LONG>(LONGFROMMP(mp1))));
      show_node_count();
      break;
    case QM_DISABLE:
      disable_menu();
      // These messages end no request, so they return without end_operation.
      return;
    case QM_COLLAPSED_ARCS:
      apply_collapsed_arcs();
      break;
    case QM_OBJECTS_CHANGED:
      if (!busy()) enable_item(5774);
      return;
    case QM_RELAYOUT:  // Relay: the graph from the rows again, then laid out
      show_results();
      break;
    case QM_SET_ORIENTATION:
    case QM_SET_LEVEL:
    case QM_SET_QUALITY:
    case QM_SET_STYLE:
      set_layout(msg, static_cast<int>(LONGFROMMP(mp1)));
      // Style changes only how the control draws, so no new layout is needed.
      if (msg != QM_SET_STYLE) layout_keeping_selection();
      break;
    default:
      return;
  }
  end_operation(msg);
}

// ---- Goals ----

void GraphWindow::read_rows() {
  // Copies both queries' rows into plain strings, so that building, keys and Find can read them
  // without the cursors. A missing column gives empty text.
  arc_rows.clear();
  root_rows.clear();
  auto text = [](const QueryCursor& q, int row, int col) {
    const char* s = col >= 0 ? q.cell(row, col) : nullptr;
    return std::string(s ? s : "");
  };
  const int pid = query.column_index("PID"), pname = query.column_index("PName"),
            pkind = query.column_index("PKind"), cid = query.column_index("CID"),
            cname = query.column_index("CName"), ckind = query.column_index("CKind"),
            color = query.column_index("Color"), style = query.column_index("Style");
  for (int r = 0; r < query.row_count(); ++r)
    arc_rows.push_back({text(query, r, pid), text(query, r, pname), text(query, r, pkind), text(query, r, cid),
                        text(query, r, cname), text(query, r, ckind), text(query, r, color), text(query, r, style)});
  const int id = roots_query.column_index("ID"), name = roots_query.column_index("Name"),
            kind_col = roots_query.column_index("Kind");
  for (int r = 0; r < roots_query.row_count(); ++r)
    root_rows.push_back({text(roots_query, r, id), text(roots_query, r, name), text(roots_query, r, kind_col)});
}

// When the goals cannot be built, both goals are emptied and the empty goals are executed. The
// rows are read and the control is emptied with its display off; show_results then builds the
// graph. Returns the graph goal's result.
int GraphWindow::run_search() {
  graph_goal.clear();
  roots_goal.clear();
  if (!graph_search_goals(query_scope, graph_goal, roots_goal)) graph_goal.clear(), roots_goal.clear();
  roots_query.execute(roots_goal.c_str(), nullptr, 0, "%(Name)", 0, true);
  int rc = query.execute(graph_goal.c_str(), nullptr, 0, "%(Name)", 0, true);
  read_rows();
  empty_graph();
  set_display(false);
  return rc;
}

int GraphWindow::run_graph_query() {
  graph_goal.clear();
  roots_goal.clear();
  std::string one_object;
  // Kinds outside this range are reported on stdout and leave both goals empty.
  if (query_kind < 16579 || query_kind > 16589) {
    std::printf("unhandled kind %lx\n", static_cast<unsigned long>(query_kind));
    std::fflush(stdout);
  } else if (!graph_query_goals(query_kind, query_scope, object_id, graph_goal, roots_goal, one_object)) {
    graph_goal.clear();
    roots_goal.clear();
  }
  int rc = query.execute(graph_goal.c_str(), nullptr, 0, "%(Name)", 0, true);
  // When a top-root scope gives no arcs, the single-object goal becomes the roots goal, so the
  // object itself shows as a node.
  if (query.row_count() == 0 && top_root_scope(query_scope) && !one_object.empty()) roots_goal = one_object;
  roots_query.execute(roots_goal.c_str(), nullptr, 0, "%(Name)", 0, true);
  read_rows();
  empty_graph();
  set_display(false);
  return rc;
}

// ---- Building ----

void GraphWindow::empty_graph() {
  // The selection is cleared first because the control's handles die with its contents. The texts
  // are cleared after, since the control held pointers into them.
  selected_node = 0;
  if (graph_hwnd) WinSendMsg(graph_hwnd, VM_DELETE, nullptr, nullptr);
  node_texts.clear();
}

// Returns the node for id, creating it if needed, or 0 when the control refuses. User data slots 0
// to 2 hold id, name and kind, and slot 3 is non-null while the node is marked collapsed.
ULONG GraphWindow::make_node(const std::string& id, const std::string& name, const std::string& kind_text) {
  if (!graph_hwnd) return 0;
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
  // A found key can name an arc, so only a node counts as found.
  if (node && LONGFROMMR(WinSendMsg(graph_hwnd, VM_OBJECTTYPE, MPFROMLONG(node), nullptr)) != VOLM_TYPE_NODES)
    node = 0;
  VOLMUSERDATA u = {};
  if (node) {
    if (node == selected_node.load()) {
      // The selected node keeps kColor as its foreground.
      LONG b[2 + sizeof(VOLMCOLORS) / sizeof(LONG)] = {8, 0};
      LONG f = kColor, k = 0, z = 0;
      volmLayout(graph_hwnd, reinterpret_cast<PVOLMCOLORS>(b + 2), &f, &k, &z, 1);
      WinSendMsg(graph_hwnd, VM_NODECOLORS, MPFROMLONG(node), MPFROMP(b));
    } else {
      // Any other existing node is shown again and loses emphasis, undoing ghost_node and
      // mark_collapsed.
      ULONG flags = 0;
      WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
      flags = (flags | VOLM_SHOWN) & ~ULONG(VOLM_EMPHASISED);
      WinSendMsg(graph_hwnd, VM_SETFLAGS, MPFROMLONG(node), MPFROMLONG(flags));
    }
    // Slot 3 is cleared, so the node no longer counts as collapsed.
    u.usIndex = 3;
    u.pValue = nullptr;
    WinSendMsg(graph_hwnd, NET_SETUSERDATA, MPFROMLONG(node), MPFROMP(&u));
    return node;
  }
  // The texts live on the heap and the control gets pointers into them. The map holds the
  // unique_ptr, so the pointers stay valid until delete_node or empty_graph.
  auto texts = std::make_unique<NodeTexts>(NodeTexts{id, name, kind_text});
  VOLMNODE n = {};
  n.pszLabel = texts->id.c_str();
  n.pszName = texts->name.c_str();
  n.l8 = 49;
  n.l12 = 20;
  n.l16 = 3;
  n.lColor = 13;
  n.l32 = 3;
  n.l36 = 16;
  n.us40 = 4;
  n.cx = 40;
  n.cy = 28;
  n.lLeft = -10;
  n.lBottom = -11;
  n.lRight = 10;
  n.lTop = 11;
  n.l68 = 8;
  n.l72 = 8;
  node = LONGFROMMR(WinSendMsg(graph_hwnd, NET_CREATERNODE, nullptr, MPFROMP(&n)));
  // On refusal the texts are freed here as texts goes out of scope, and the caller stops building.
  if (!node) return 0;
  const std::string* words[3] = {&texts->id, &texts->name, &texts->kind};
  for (USHORT i = 0; i < 4; ++i) {
    u.usIndex = i;
    u.pValue = i < 3 ? const_cast<char*>(words[i]->c_str()) : nullptr;
    WinSendMsg(graph_hwnd, NET_SETUSERDATA, MPFROMLONG(node), MPFROMP(&u));
  }
  node_texts[id] = std::move(texts);
  return node;
}

// Arcs are keyed "pid_cid", so a second row with the same ends returns the existing arc. Both end
// nodes must already exist; callers make them first.
ULONG GraphWindow::make_arc(const std::string& pid, const std::string& cid, const std::string& color,
                            const std::string& style) {
  if (!graph_hwnd) return 0;
  ULONG from = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(pid.c_str())));
  ULONG to = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(cid.c_str())));
  std::string key = pid + "_" + cid;
  if (ULONG arc = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(key.c_str())))) return arc;
  VOLMARC a = {};
  a.pszKey = key.c_str();
  a.l4 = 1;
  a.hnodeFrom = from;
  a.l12 = -1;
  a.l20 = -1;
  a.hnodeTo = to;
  a.l28 = -1;
  a.l36 = -1;
  // The two ends' settings swap for inheritance scopes.
  bool inherit = inheritance_scope(query_scope);
  a.us76 = inherit ? 3 : 0;
  a.us78 = inherit ? 0 : 3;
  a.lColor = color == "private" ? -1 : -2;
  a.l88 = style == "virtual" ? 1 : 7;
  a.lWidth = 1;
  return LONGFROMMR(WinSendMsg(graph_hwnd, VM_CREATEARC, nullptr, MPFROMP(&a)));
}

// Hides the node but keeps it and its key in the control, so present() turns false until make_node
// shows it again.
void GraphWindow::ghost_node(const std::string& id) {
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
  if (!node) return;
  ULONG flags = 0;
  WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
  WinSendMsg(graph_hwnd, VM_SETFLAGS, MPFROMLONG(node), MPFROMLONG(flags & ~ULONG(VOLM_SHOWN)));
}

// The selection is dropped first if it is this node; the texts are erased after the control has
// deleted the node.
void GraphWindow::delete_node(const std::string& id) {
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
  if (!node) return;
  if (node == selected_node.load()) selected_node = 0;
  WinSendMsg(graph_hwnd, VM_DELETE, nullptr, MPFROMLONG(node));
  node_texts.erase(id);
}

void GraphWindow::delete_arc(const std::string& pid, const std::string& cid) {
  std::string key = pid + "_" + cid;
  if (ULONG arc = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(key.c_str()))))
    WinSendMsg(graph_hwnd, VM_DELETE, nullptr, MPFROMLONG(arc));
}

// Marks a node collapsed by setting the emphasised flag, a kColor background and slot 3 to
// non-null. A kColor foreground keeps the selected node marked as selected.
bool GraphWindow::mark_collapsed(const std::string& id) {
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
  if (!node) return false;
  ULONG flags = 0;
  WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
  WinSendMsg(graph_hwnd, VM_SETFLAGS, MPFROMLONG(node), MPFROMLONG(flags | VOLM_EMPHASISED));
  LONG b[2 + sizeof(VOLMCOLORS) / sizeof(LONG)] = {8, 0};
  LONG f = node == selected_node.load() ? kColor : 0, k = kColor, z = 0;
  volmLayout(graph_hwnd, reinterpret_cast<PVOLMCOLORS>(b + 2), &f, &k, &z, 1);
  WinSendMsg(graph_hwnd, VM_NODECOLORS, MPFROMLONG(node), MPFROMP(b));
  VOLMUSERDATA u = {3, 0, reinterpret_cast<PVOID>(1)};
  WinSendMsg(graph_hwnd, NET_SETUSERDATA, MPFROMLONG(node), MPFROMP(&u));
  return true;
}

// True only for a node that exists and is not ghosted.
bool GraphWindow::present(const std::string& id) {
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
  if (!node || LONGFROMMR(WinSendMsg(graph_hwnd, VM_OBJECTTYPE, MPFROMLONG(node), nullptr)) != VOLM_TYPE_NODES)
    return false;
  ULONG flags = 0;
  WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
  return flags & VOLM_SHOWN;
}

void GraphWindow::show_results() { show_graph(); }

// Runs build on the window thread through a synchronous send, so run and built can live on this
// stack. Without a client it runs here instead.
void GraphWindow::build_on_window_thread(const std::function<bool()>& build) {
  bool built = true;
  const std::function<void()> run = [&] { built = build(); };
  if (client_hwnd) WinSendMsg(client_hwnd, kBuildOnWindowThread, nullptr, MPFROMP(&run));
  else run();
  if (!built) {
    // A refusal shows one warning per request; refused stays set until on_request clears it.
    if (!refused) {
      const BoxShown shown(*this);
      MessageBox::report(warning_box, 30691, client_hwnd);
    }
    refused = true;
  }
}

// Nodes and arcs of the rows for the query's category; false when the
// control refused one (the building stops there).
bool GraphWindow::build_graph() {
  // For example, with category 16578 and rows A→B and B→C, only A is a root, so only A is drawn
  // and marked collapsed. With collapsed arcs on, B is also drawn as a ghost with the arc A→B.
  const bool collapsed = collapsed_arcs.load();
  const bool filtered = query_attribute == 16593 || query_attribute == 16594 || query_attribute == 16595;
  // Root rows are drawn except when the attribute filters them, or when a top-root scope already
  // has arcs.
  if (!filtered && !(top_root_scope(query_scope) && !arc_rows.empty())) {
    for (const RootRow& r : root_rows)
      if (!make_node(r.id, r.name, r.kind)) return false;
  }
  if (query_category == 16576 || query_category == 16577) {
    for (const ArcRow& r : arc_rows)
      if (!make_node(r.pid, r.pname, r.pkind) || !make_node(r.cid, r.cname, r.ckind) ||
          !make_arc(r.pid, r.cid, r.color, r.style))
        return false;
  } else if (query_category == 16578) {
    std::vector<std::string> roots = collapse_roots(arc_rows);
    std::set<std::string> is_root(roots.begin(), roots.end());
    for (const ArcRow& r : arc_rows) {
      if (!is_root.count(r.pid)) continue;
      bool ok = make_node(r.pid, r.pname, r.pkind) != 0;
      if (ok && collapsed) {
        ok = make_node(r.cid, r.cname, r.ckind) != 0;
        if (ok) {
          if (!is_root.count(r.cid)) ghost_node(r.cid);
          ok = make_arc(r.pid, r.cid, r.color, r.style) != 0;
        }
      }
      if (!ok) return false;
      mark_collapsed(r.pid);
    }
  }
  return true;
}

// With query scope 0, as after a reset, nothing is built. Layout runs only when there are rows.
// Any magnify mode ends, and the slider and the four text fields are refreshed.
void GraphWindow::show_graph() {
  if (!graph_hwnd) return;
  if (query_scope != 0) build_on_window_thread([this] { return build_graph(); });
  if (!arc_rows.empty() || !root_rows.empty()) WinSendMsg(graph_hwnd, VM_RELAYOUT, nullptr, nullptr);
  set_display(true);
  if (magnify_mode.load() != 0) {
    VOLMSETTINGS s = {};
    s.flMask = VOLMS_POINTER;
    s.hptr = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    WinSendMsg(graph_hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
    magnify_mode = 0;
  }
  slider_from_control();
  // Object and Query fields.
  WinSetWindowText(fields[0], has_object ? object_text.c_str() : none_text());
  show_query_field(fields[1]);
  show_node_count();
  show_selection();
}

void GraphWindow::expand_below(int mode) {
  build_on_window_thread([this, mode] { return expand_rows(mode); });
}

// Rebuilds the nodes around the selection. Mode 1 adds the selection's children to the nodes
// already present. Mode -1 deletes the selection's descendants on layers below it. Any other mode
// adds all of its descendants. Parents whose children stay hidden are then marked collapsed.
// Returns false when the control refuses a node or an arc.
bool GraphWindow::expand_rows(int mode) {
  ULONG sel = selected_node.load();
  if (!sel || !graph_hwnd) return true;
  VOLMUSERDATA u = {0, 0, nullptr};
  WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(sel), MPFROMP(&u));
  if (!u.pValue) return true;
  // Slot 0 holds the node's id.
  const std::string sel_id = static_cast<const char*>(u.pValue);
  const bool collapsed = collapsed_arcs.load();
  std::set<std::string> shown;
  if (mode == 1) {
    for (const ArcRow& r : arc_rows) {
      if (present(r.pid)) shown.insert(r.pid);
      if (present(r.cid) || r.pid == sel_id) shown.insert(r.cid);
    }
  } else {
    shown.insert(sel_id);
    // Repeats until a pass adds nothing. With rows B→C listed before A→B and the selection A, the
    // first pass adds B and the second adds C.
    for (bool added = true; added;) {
      added = false;
      for (const ArcRow& r : arc_rows)
        if (shown.count(r.pid) && shown.insert(r.cid).second) added = true;
    }
    if (mode == -1) {
      // The layer along the graph's depth: y in a vertical graph, -x in a horizontal one, so a
      // lower value is deeper.
      auto layer = [&](ULONG node) {
        LONG x = 0, y = 0;
        node_position(node, x, y);
        return vertical.load() ? y : -x;
      };
      const LONG sel_layer = layer(sel);
      auto below = [&](const std::string& id) {
        ULONG n = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
        return n && n != sel && layer(n) < sel_layer;
      };
      // Deep descendants are deleted together with the arcs that lead into them.
      for (const ArcRow& r : arc_rows) {
        if (shown.count(r.pid) && below(r.pid)) delete_node(r.pid);
        if (shown.count(r.cid) && below(r.cid)) {
          delete_node(r.cid);
          delete_arc(r.pid, r.cid);
        }
      }
      shown.clear();
      for (const ArcRow& r : arc_rows) {
        if (present(r.pid)) shown.insert(r.pid);
        if (present(r.cid)) shown.insert(r.cid);
      }
    } else {
      for (const ArcRow& r : arc_rows) {
        if (present(r.pid)) shown.insert(r.pid);
        if (present(r.cid)) shown.insert(r.cid);
      }
    }
  }
  // Every row whose parent is kept gets its parent made, and also its child and arc when the child
  // is kept.
  for (const ArcRow& r : arc_rows) {
    if (!shown.count(r.pid)) continue;
    bool ok = make_node(r.pid, r.pname, r.pkind) != 0;
    if (ok && shown.count(r.cid))
      ok = make_node(r.cid, r.cname, r.ckind) != 0 && make_arc(r.pid, r.cid, r.color, r.style) != 0;
    if (!ok) return false;
  }
  // A kept parent with a child left out is marked collapsed; with collapsed arcs on, the child is
  // drawn as a ghost with its arc.
  for (const ArcRow& r : arc_rows) {
    if (!shown.count(r.pid) || shown.count(r.cid)) continue;
    mark_collapsed(r.pid);
    if (collapsed) {
      bool ok = make_node(r.cid, r.cname, r.ckind) != 0;
      if (ok) {
        ghost_node(r.cid);
        ok = make_arc(r.pid, r.cid, r.color, r.style) != 0;
      }
      if (!ok) return false;
    }
  }
  return true;
}

void GraphWindow::apply_collapsed_arcs() {
  build_on_window_thread([this] { return collapsed_arc_rows(); });
}

// Only rows whose parent is marked collapsed change. Turning the option on adds ghost children and
// their arcs. Turning it off deletes the arc and the child where the child is only a ghost.
bool GraphWindow::collapsed_arc_rows() {
  const bool on = collapsed_arcs.load();
  for (const ArcRow& r : arc_rows) {
    ULONG parent = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(r.pid.c_str())));
    if (!parent) continue;
    VOLMUSERDATA u = {3, 0, nullptr};
    WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(parent), MPFROMP(&u));
    if (!u.pValue) continue;
    if (on) {
      if (!present(r.cid)) {
        if (!make_node(r.cid, r.cname, r.ckind)) return false;
        ghost_node(r.cid);
      }
      if (!make_arc(r.pid, r.cid, r.color, r.style)) return false;
    } else {
      ULONG child = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(r.cid.c_str())));
      if (child && !present(r.cid)) {
        delete_arc(r.pid, r.cid);
        delete_node(r.cid);
      }
    }
  }
  return true;
}

void GraphWindow::reset_graph() {
  empty_graph();
  query.reset();
  arc_rows.clear();
  has_object = false;
  object_text.clear();
  // The whole query goes, as in the other windows: a category or attribute
  // kept would read as a query in the Query field once the graph is shown.
  query_scope = 0;
  query_category = query_attribute = 0;
  if (fields[0]) {
    WinSetWindowText(fields[0], none_text());
    WinSetWindowText(fields[1], none_text());
  }
  for (int i = 0; i < 3; ++i)
    if (labels[i]) WinSetWindowText(labels[i], load_string(kLabelStrings[i]).c_str());
  show_node_count();
  if (selection_label) WinSetWindowText(selection_label, load_string(16611).c_str());
  show_selection();
  if (zoom_label) WinSetWindowText(zoom_label, load_string(16608).c_str());
}

// ---- Selection and fields ----

void GraphWindow::set_display(bool on) {
  // Turns the control's drawing off or on; callers turn it off around changes made in several
  // steps.
  if (!graph_hwnd) return;
  VOLMSETTINGS s = {};
  s.flMask = VOLMS_DISPLAY;
  s.usDisplay = on ? 1 : 0;
  WinSendMsg(graph_hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
}

// Moves the selection's emphasis, colours and flags from the old node to node; node 0 only clears
// the selection. A node that was already emphasised, as a collapsed one is, keeps its kColor
// background.
void GraphWindow::select_node(ULONG node) {
  if (!graph_hwnd) return;
  auto colours = [this](ULONG n, LONG f, LONG b) {
    LONG block[2 + sizeof(VOLMCOLORS) / sizeof(LONG)] = {8, 0};
    LONG z = 0;
    volmLayout(graph_hwnd, reinterpret_cast<PVOLMCOLORS>(block + 2), &f, &b, &z, 1);
    WinSendMsg(graph_hwnd, VM_NODECOLORS, MPFROMLONG(n), MPFROMP(block));
  };
  if (ULONG old = selected_node.load()) {
    set_display(false);
    WinSendMsg(graph_hwnd, VM_EMPHASIS, MPFROMLONG(old), MPFROMLONG(13));
    VOLMUSERDATA u = {3, 0, nullptr};
    WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(old), MPFROMP(&u));
    // A node still marked collapsed in slot 3 keeps its emphasised flag.
    if (!u.pValue) {
      ULONG flags = 0;
      WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(old), MPFROMP(&flags));
      WinSendMsg(graph_hwnd, VM_SETFLAGS, MPFROMLONG(old), MPFROMLONG(flags & ~ULONG(VOLM_EMPHASISED)));
    }
    set_display(true);
    colours(old, 0, kColor);
  }
  if (!node) {
    selected_node = 0;
  } else {
    set_display(false);
    selected_node = node;
    ULONG flags = 0;
    WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
    WinSendMsg(graph_hwnd, VM_EMPHASIS, MPFROMLONG(node), MPFROMLONG(8));
    bool was_highlighted = flags & VOLM_EMPHASISED;
    if (!was_highlighted) {
      WinSendMsg(graph_hwnd, VM_QUERYFLAGS, MPFROMLONG(node), MPFROMP(&flags));
      WinSendMsg(graph_hwnd, VM_SETFLAGS, MPFROMLONG(node), MPFROMLONG(flags | VOLM_EMPHASISED));
    }
    set_display(true);
    colours(node, kColor, was_highlighted ? kColor : 0);
  }
  show_selection();
}

// Counts the nodes inside the graph's bounds through a temporary list that is deleted afterwards.
// Exactly 1 takes one string and every other count takes another.
void GraphWindow::show_node_count() {
  if (!graph_hwnd || !fields[2]) return;
  VOLMVIEW v = {};
  v.flMask = VOLMV_BOUNDS;
  WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  ULONG list = LONGFROMMR(WinSendMsg(graph_hwnd, VM_CREATELIST, nullptr, nullptr));
  RECTL r = v.rcl;
  VOLMCOLLECT c = {};
  c.lKind = VOLM_COLLECT_COUNT;
  c.flTypes = VOLM_TYPE_NODES;
  c.hlist = list;
  c.cRects = 1;
  c.prcl = &r;
  LONG n = LONGFROMMR(WinSendMsg(graph_hwnd, VM_COLLECT, nullptr, MPFROMP(&c)));
  if (list) WinSendMsg(graph_hwnd, VM_DELETE, nullptr, MPFROMLONG(list));
  std::string text = std::to_string(n) + load_string(n == 1 ? 16609 : 16610);
  WinSetWindowText(fields[2], text.c_str());
}

// Shows the selected node's name and kind from slots 1 and 2, joined by string 8219.
void GraphWindow::show_selection() {
  if (!selection_field) return;
  ULONG node = selected_node.load();
  if (!node) {
    WinSetWindowText(selection_field, none_text());
    return;
  }
  VOLMUSERDATA name = {1, 0, nullptr}, kind_data = {2, 0, nullptr};
  WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(node), MPFROMP(&name));
  WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(node), MPFROMP(&kind_data));
  std::string text = std::string(name.pValue ? static_cast<const char*>(name.pValue) : "") + load_string(8219) +
                     (kind_data.pValue ? static_cast<const char*>(kind_data.pValue) : "");
  WinSetWindowText(selection_field, text.c_str());
}

// The control answers 0 on success. On failure, or for node 0, both outputs stay 0 and the result
// is false.
bool GraphWindow::node_position(ULONG node, LONG& x, LONG& y) {
  LONG p[2] = {0, 0};
  x = y = 0;
  if (!node || LONGFROMMR(WinSendMsg(graph_hwnd, VM_POSITION, MPFROMLONG(node), MPFROMP(p))) != 0) return false;
  x = p[0];
  y = p[1];
  return true;
}

// Turns a node's position into reading order: a larger layer is nearer the start, and within a
// layer a smaller order comes first. In a vertical graph a node at 30, -80 has layer -80 and order
// 30; in a horizontal one a node at 120, 40 has layer -120 and order -40.
bool GraphWindow::node_order(const std::string& id, LONG& layer, LONG& order) {
  layer = order = 0;
  if (!present(id)) return false;
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(id.c_str())));
  LONG x, y;
  if (!node_position(node, x, y)) return false;
  layer = vertical.load() ? y : -x;
  order = vertical.load() ? x : -y;
  return true;
}

HWND GraphWindow::overview() {
  if (!graph_hwnd) return 0;
  VOLMSETTINGS s = {};
  s.flMask = VOLMS_OVERVIEW;
  WinSendMsg(graph_hwnd, VM_QUERYSETTINGS, nullptr, MPFROMP(&s));
  // Null while no overview is open.
  return s.hwndOverview;
}

// ---- Zoom and layout ----

int GraphWindow::control_zoom() {
  VOLMVIEW v = {};
  v.flMask = VOLMV_ZOOM;
  if (graph_hwnd) WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  // 0 when there is no control.
  return v.usZoom;
}

void GraphWindow::set_zoom_step(int step) {
  VOLMVIEW v = {};
  v.flMask = VOLMV_ZOOM;
  v.usZoom = static_cast<USHORT>(step);
  if (graph_hwnd) WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&v));
}

// Any view change ends magnify mode and restores the arrow pointer. The slider's arm then follows
// the control's zoom.
void GraphWindow::slider_from_control() {
  if (magnify_mode.load() != 0 && graph_hwnd) {
    VOLMSETTINGS s = {};
    s.flMask = VOLMS_POINTER;
    s.hptr = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    WinSendMsg(graph_hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
    magnify_mode = 0;
  }
  if (!zoom_slider) return;
  zoom_level = control_zoom();
  MRESULT info =
      WinSendMsg(zoom_slider, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), nullptr);
  LONG pos = slider_of_zoom(zoom_level.load(), SHORT2FROMMR(info));
  if (pos != SHORT1FROMMR(info)) {
    // The flag makes on_control ignore the SLN_CHANGE this set causes.
    setting_slider_ = true;
    WinSendMsg(zoom_slider, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_RANGEVALUE), MPFROMLONG(pos));
    setting_slider_ = false;
  }
}

// Zooms while keeping a visible selected node at the same spot in the window. The node is centred
// and then moved by the window's centre less the node's old window position. Without a visible
// selection, the zoom is set directly.
void GraphWindow::apply_zoom(int step) {
  zoom_level = step;
  set_display(false);
  bool visible = false;
  POINTL at = {};
  RECTL win = {};
  WinQueryWindowRect(graph_hwnd, &win);
  if (ULONG sel = selected_node.load()) {
    LONG x, y;
    if (node_position(sel, x, y)) {
      at = {x, y};
      VOLMVIEW v = {};
      v.flMask = VOLMV_CONVERT;
      v.lDirection = 0;
      v.l52 = 1;
      v.pptl = &at;
      WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
      // The node's graph position is converted to window coordinates before it is tested against
      // the window.
      visible = at.x >= win.xLeft && at.x < win.xRight && at.y >= win.yBottom && at.y < win.yTop;
    }
    if (visible) {
      VOLMVIEW v = {};
      v.flMask = VOLMV_CENTRE;
      v.lKind = 1;
      v.ptl = at;
      WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&v));
    }
  }
  if (!visible) {
    set_display(true);
    set_zoom_step(step);
    return;
  }
  VOLMVIEW m = {};
  m.flMask = VOLMV_MOVE;
  m.lKind = 1;
  m.ptl = {(win.xRight - win.xLeft) / 2 - at.x, (win.yTop - win.yBottom) / 2 - at.y};
  WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&m));
  // An interim step one higher, with 199 wrapping to 0, is set while the display is off. The
  // wanted step is set again after the display is back on.
  set_zoom_step((step + 1) % 200);
  set_display(true);
  set_zoom_step(step);
}

// 5822 zooms in and 5823 zooms out; 5824 goes to kMaxZoom, and any other command, 5825, goes to 0.
void GraphWindow::zoom_command(USHORT cmd) {
  int step = zoom_level.load();
  switch (cmd) {
    case 5822: step = zoom_in_step(step); break;
    case 5823: step = zoom_out_step(step); break;
    case 5824: step = kMaxZoom; break;
    default: step = 0; break;
  }
  apply_zoom(step);
  slider_from_control();
}

// magnify_mode holds the idle pointer's id, 5752 for area-in and 5755 otherwise.
// graph_control_proc reads it to swap pointers and route clicks until slider_from_control or
// show_graph ends the mode.
void GraphWindow::start_magnify(LONG function) {
  if (!graph_hwnd) return;
  LONG mode = function == VOLMF_AREAIN ? 5752 : 5755;
  VOLMSETTINGS s = {};
  s.flMask = VOLMS_POINTER;
  s.hptr = pointer(static_cast<ULONG>(mode));
  WinSendMsg(graph_hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
  magnify_mode = mode;
  VOLMFUNCTION f = {function, 1};
  WinSendMsg(graph_hwnd, VM_FUNCTION, nullptr, MPFROMP(&f));
}

// Relayout that keeps the selected node where it was in the window. Its window position is noted
// first, the zoom is restored after the relayout, and the view is then centred on the node and
// moved back by the difference. For example, in a 400 by 300 window a node that was at 50, 100
// gets a move of 150, 50.
void GraphWindow::layout_keeping_selection() {
  if (!graph_hwnd) return;
  ULONG sel = selected_node.load();
  POINTL before = {};
  LONG x = 0, y = 0;
  bool have = sel && node_position(sel, x, y);
  if (have) {
    before = {x, y};
    VOLMVIEW v = {};
    v.flMask = VOLMV_CONVERT;
    v.lDirection = 0;
    v.l52 = 1;
    v.pptl = &before;
    WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  }
  WinEnableWindowUpdate(graph_hwnd, FALSE);
  int zoom = control_zoom();
  if (!arc_rows.empty() || !root_rows.empty()) WinSendMsg(graph_hwnd, VM_RELAYOUT, nullptr, nullptr);
  set_display(true);
  set_zoom_step(zoom);
  if (have && node_position(sel, x, y)) {
    VOLMVIEW c = {};
    c.flMask = VOLMV_CENTRE;
    c.lKind = 0;
    c.ptl = {x, y};
    WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&c));
    RECTL win = {};
    WinQueryWindowRect(graph_hwnd, &win);
    VOLMVIEW m = {};
    m.flMask = VOLMV_MOVE;
    m.lKind = 1;
    m.ptl = {(win.xRight - win.xLeft) / 2 - before.x, (win.yTop - win.yBottom) / 2 - before.y};
    WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&m));
  }
  WinEnableWindowUpdate(graph_hwnd, TRUE);
}

// Style goes through the settings with the display on, and the caller does no relayout for it.
// Orientation, level and quality set the control's layout parameters. Orientation also sets
// vertical, which node_order and the arrow keys read.
void GraphWindow::set_layout(ULONG msg, int value) {
  if (!graph_hwnd) return;
  VOLMLAYOUT l = {};
  MPARAM which = nullptr;
  if (msg == QM_SET_STYLE) {
    set_display(true);
    VOLMSETTINGS s = {};
    s.flMask = VOLMS_STYLE;
    s.alStyle[0] = value;
    s.alStyle[1] = 6;
    s.alStyle[2] = 6;
    WinSendMsg(graph_hwnd, VM_SETSETTINGS, nullptr, MPFROMP(&s));
    return;
  }
  if (msg == QM_SET_ORIENTATION) {
    which = MPFROMLONG(2);
    if (value == 0) {
      l = {VOLML_VERTICAL, 0, 80, 1200, 10, 40, 0, 0, 0, 0};
    } else {
      l = {VOLML_HORIZONTAL, 0, 80, 0, 50, 100, 75, 1, 0, 0};
    }
    vertical = value == 0;
  } else if (msg == QM_SET_LEVEL) {
    which = MPFROMLONG(0);
    l = {VOLML_PLACEMENT, static_cast<USHORT>(value), 1, 0, 0, 0, 0, 0, 0, 0};
  } else {
    which = MPFROMLONG(1);
    l = {VOLML_QUALITY, static_cast<USHORT>(value), 0, 0, 0, 0, 0, 0, 0, 0};
  }
  WinSendMsg(graph_hwnd, VM_LAYOUTPARAMS, which, MPFROMP(&l));
}

// ---- Find ----

void GraphWindow::find_node() {
  // Matching ignores case unless find_case is set. Candidates are the child and root nodes that
  // are present and whose name contains the text. The next one after the selection in reading
  // order is chosen; when there is none, the first is chosen if wrapping is on or nothing is
  // selected. Otherwise, or with no match at all, an information box names the text.
  if (find_text.empty() || !graph_hwnd) return;
  const std::string needle = find_case ? find_text : upper(find_text);
  struct Candidate {
    std::string id;
    LONG layer, order;
  };
  std::vector<Candidate> found;
  auto consider = [&](const std::string& id, const std::string& name) {
    std::string hay = find_case ? name : upper(name);
    LONG l, o;
    if (hay.find(needle) != std::string::npos && node_order(id, l, o)) found.push_back({id, l, o});
  };
  for (const ArcRow& r : arc_rows) consider(r.cid, r.cname);
  for (const RootRow& r : root_rows) consider(r.id, r.name);
  // Reading order: a larger layer first, then a smaller order within the layer.
  auto earlier = [](const Candidate& a, const Candidate& b) {
    return a.layer > b.layer || (a.layer == b.layer && a.order < b.order);
  };
  const Candidate* first = nullptr;
  for (const Candidate& c : found)
    if (!first || earlier(c, *first)) first = &c;
  const Candidate* next = nullptr;
  ULONG sel = selected_node.load();
  if (sel) {
    LONG x, y;
    node_position(sel, x, y);
    Candidate s{"", vertical.load() ? y : -x, vertical.load() ? x : -y};
    // The earliest candidate strictly after the selection's own place.
    for (const Candidate& c : found)
      if (earlier(s, c) && (!next || earlier(c, *next))) next = &c;
  }
  const Candidate* chosen = next;
  if (!chosen) {
    if (!first || (sel && !find_wrap)) {
      const BoxShown shown(*this);
      MessageBox::report(info_box, 30674, client_hwnd, {find_text});
      return;
    }
    chosen = first;
  }
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(chosen->id.c_str())));
  if (node != sel) select_node(node);
  scroll_into_view();
}

// ---- Window thread: commands ----

void GraphWindow::check_one(std::initializer_list<USHORT> items, USHORT chosen) {
  // Checks chosen and unchecks the other items, like a radio group.
  for (USHORT id : items) set_item_checked(id, id == chosen);
}

MRESULT GraphWindow::on_command(HWND, ULONG, MPARAM mp1, MPARAM) {
  USHORT cmd = SHORT1FROMMP(mp1);
  // Status-row and help commands are handled first and end the command there.
  if (status_command(cmd, 5814, 5815) || help_command(cmd, 5833)) return nullptr;
  switch (cmd) {
    case 5763: confirm_exit(); break;
    case 5764: activate_control(); break;
    case 5773: open_search_dialog(); break;
    case 5774: open_query_dialog(); break;
    case 5775:
      copy_to_objects();
      enable_menu();
      break;
    case 5783: open_overview(); break;
    case 5784: center_selection(); break;
    case 5786: post_request(QM_EXPAND, MPFROMLONG(1)); break;
    case 5787: post_request(QM_EXPAND, MPFROMLONG(65535)); break;
    case 5788: post_request(QM_EXPAND, MPFROMLONG(-1)); break;
    case 5789:
      // The new check state is captured when the command arrives and stored by the request's step.
      request(QM_COLLAPSED_ARCS, [this, on = toggle_check(5789)] {
        collapsed_arcs = on;
        return post_worker(QM_COLLAPSED_ARCS);
      });
      break;
    case 5791:
    case 5792:
      check_one({5791, 5792}, cmd);
      post_request(QM_SET_ORIENTATION, MPFROMLONG(cmd == 5792 ? 1 : 0));
      break;
    case 5794:
    case 5795:
    case 5796:
      check_one({5794, 5795, 5796}, cmd);
      post_request(QM_SET_LEVEL, MPFROMLONG(cmd - 5794));
      break;
    case 5801:
    case 5802:
    case 5803:
    case 5804:
      check_one({5801, 5802, 5803, 5804}, cmd);
      // Quality runs backwards: 5801 sends 3 and 5804 sends 0.
      post_request(QM_SET_QUALITY, MPFROMLONG(5804 - cmd));
      break;
    case 5806:
    case 5807:
      check_one({5806, 5807}, cmd);
      post_request(QM_SET_STYLE, MPFROMLONG(cmd - 5806));
      break;
    case 5798:
    case 5799:
      start_magnify(cmd == 5798 ? VOLMF_AREAIN : VOLMF_AREAOUT);
      refresh_menu();
      break;
    case 5816: post_request(QM_RELAYOUT); break;
    case 5817: reset(); break;
    case 5819: open_find_dialog(); break;
    case 5820: post_request(QM_FIND); break;
    case 5822: case 5823: case 5824: case 5825:
      if (graph_hwnd) zoom_command(cmd);
      refresh_menu();
      break;
    default: break;
  }
  return nullptr;
}

// Disables every command that uses the graph, and the slider, while a request or key runs.
void GraphWindow::disable_menu() {
  for (USHORT id : {5798, 5799, 5822, 5823, 5824, 5825, 5784, 5786, 5787, 5788, 5789, 5791, 5792, 5794, 5795,
                    5796, 5801, 5802, 5803, 5804, 5806, 5807, 5816, 5783, 5809, 5810, 5811, 5812, 5813, 5814,
                    5815, 5817, 5773, 5774, 5775, 5819, 5820})
    disable_item(id);
  if (zoom_slider) WinEnableWindow(zoom_slider, FALSE);
}

// Zoom items and the slider are enabled only when nodes exist and the graph's extent exceeds the
// window: zooming in below kMaxZoom, zooming out above 0. Selection commands need a selected node,
// Search needs known files, Find needs nodes, Find Next also needs text, and Query Object needs
// history or a selection.
void GraphWindow::enable_menu() {
  bool any_node = false;
  bool larger = false;
  if (graph_hwnd) {
    VOLMVIEW v = {};
    v.flMask = VOLMV_BOUNDS;
    WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    RECTL win = {};
    WinQueryWindowRect(graph_hwnd, &win);
    any_node = !node_texts_empty();
    // The bounds are in graph units, and a vertical graph grows downward
    // from 0: compare the extent, not the far corner, with the window.
    larger = v.rcl.xRight - v.rcl.xLeft > win.xRight - win.xLeft ||
             v.rcl.yTop - v.rcl.yBottom > win.yTop - win.yBottom;
  }
  if (any_node && larger) {
    int z = control_zoom();
    if (z < kMaxZoom)
      for (USHORT id : {5798, 5822, 5824}) enable_item(id);
    if (z != 0)
      for (USHORT id : {5799, 5823, 5825}) enable_item(id);
    if (zoom_slider) WinEnableWindow(zoom_slider, TRUE);
  }
  if (selected_node.load())
    for (USHORT id : {5784, 5786, 5787, 5788, 5775}) enable_item(id);
  for (USHORT id : {5789, 5791, 5792, 5794, 5795, 5796, 5801, 5802, 5803, 5804, 5806, 5807, 5816, 5783, 5809, 5810,
                    5811, 5812, 5813, 5817})
    enable_item(id);
  bool any_off = false, any_on = false;
  // Show-all needs a hidden row and hide-all a shown one.
  for (USHORT id : kStatusItems) (item_checked(id) ? any_on : any_off) = true;
  if (any_off) enable_item(5814);
  if (any_on) enable_item(5815);
  if (known_file_count() != 0) enable_item(5773);
  if (any_node) {
    enable_item(5819);
    if (!find_text.empty()) enable_item(5820);
  }
  if (!history_empty() || selected_node.load()) enable_item(5774);
}

// True when no node lies inside the graph's bounds, or when there is no control.
bool GraphWindow::node_texts_empty() {
  if (!graph_hwnd) return true;
  VOLMVIEW v = {};
  v.flMask = VOLMV_BOUNDS;
  WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  RECTL r = v.rcl;
  VOLMCOLLECT c = {};
  c.lKind = VOLM_COLLECT_COUNT;
  c.flTypes = VOLM_TYPE_NODES;
  c.cRects = 1;
  c.prcl = &r;
  return LONGFROMMR(WinSendMsg(graph_hwnd, VM_COLLECT, nullptr, MPFROMP(&c))) == 0;
}

// An overview already open is restored and activated. Otherwise one is created and titled, and its
// icon is replaced after the original is saved for overview_client_proc to restore. Its client is
// subclassed as well.
void GraphWindow::open_overview() {
  if (!graph_hwnd) return;
  if (HWND ov = overview()) {
    WinSetWindowPos(ov, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE);
    return;
  }
  VOLMFUNCTION f = {VOLMF_OVERVIEW, 1};
  WinSendMsg(graph_hwnd, VM_FUNCTION, nullptr, MPFROMP(&f));
  HWND ov = overview();
  if (!ov) return;
  std::string title = registry::long_title(window_tid) + load_string(8218);
  WinSetWindowText(ov, title.c_str());
  overview_icon = LONGFROMMR(WinSendMsg(ov, WM_QUERYICON, nullptr, nullptr));
  WinSendMsg(ov, WM_SETICON, MPFROMLONG(pointer(5733)), nullptr);
  if (HWND client = WinWindowFromID(ov, FID_CLIENT)) {
    PFNWP old = WinSubclassWindow(client, overview_client_proc);
    std::lock_guard<std::mutex> lk(g_proc_lock);
    if (!g_overview_proc) g_overview_proc = old;
  }
}

void GraphWindow::center_selection() {
  LONG x, y;
  if (!node_position(selected_node.load(), x, y)) return;
  VOLMVIEW c = {};
  c.flMask = VOLMV_CENTRE;
  c.lKind = 0;
  c.ptl = {x, y};
  WinSendMsg(graph_hwnd, VM_SETVIEW, nullptr, MPFROMP(&c));
}

// Centres the selection only when it lies outside the window.
void GraphWindow::scroll_into_view() {
  LONG x, y;
  if (!node_position(selected_node.load(), x, y)) return;
  POINTL at = {x, y};
  VOLMVIEW v = {};
  v.flMask = VOLMV_CONVERT;
  v.lDirection = 0;
  v.l52 = 1;
  v.pptl = &at;
  WinSendMsg(graph_hwnd, VM_QUERYVIEW, nullptr, MPFROMP(&v));
  RECTL win = {};
  WinQueryWindowRect(graph_hwnd, &win);
  if (at.x < win.xLeft || at.x >= win.xRight || at.y < win.yBottom || at.y >= win.yTop) center_selection();
}

// Adds the selected node's id, name and kind to the history and tells the main thread. The id is
// cut to fit entry.id.
void GraphWindow::copy_to_objects() {
  ULONG node = selected_node.load();
  if (!node || !graph_hwnd) return;
  VOLMUSERDATA u[3] = {{0, 0, nullptr}, {1, 0, nullptr}, {2, 0, nullptr}};
  for (auto& d : u) WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(node), MPFROMP(&d));
  HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "%s", u[0].pValue ? static_cast<const char*>(u[0].pValue) : "");
  entry.set_name(static_cast<const char*>(u[1].pValue));
  entry.set_kind(static_cast<const char*>(u[2].pValue));
  history_add(entry);
  post_main(UM_HISTORY_ADD, nullptr, MPFROMP(this));
}

// ---- Window thread: mouse and keys ----

MRESULT GraphWindow::on_mouse(HWND control, ULONG msg, MPARAM mp1, MPARAM) {
  // The focus moves to the graph even while busy; selection waits until no request runs.
  WinSetFocus(HWND_DESKTOP, control);
  if (busy()) return nullptr;
  // Coordinates are read as signed values, and the point becomes a one-point rectangle for the
  // collect call.
  RECTL at = {SHORT(SHORT1FROMMP(mp1)), SHORT(SHORT2FROMMP(mp1)), SHORT(SHORT1FROMMP(mp1)),
              SHORT(SHORT2FROMMP(mp1))};
  VOLMCOLLECT c = {};
  c.lKind = VOLM_COLLECT_UNDER_POINT;
  c.flTypes = VOLM_TYPE_NODES;
  c.cRects = 1;
  c.prcl = &at;
  LONG n = LONGFROMMR(WinSendMsg(graph_hwnd, VM_COLLECT, nullptr, MPFROMP(&c)));
  ULONG node = n > 0 ? c.hobj : 0;
  if (node != selected_node.load()) select_node(node);
  // A double click on a node posts Copy and then Query Object, which run in that order.
  if (msg == WM_BUTTON1DBLCLK && selected_node.load()) {
    WinPostMsg(client_hwnd, WM_COMMAND, MPFROMSHORT(5775), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    WinPostMsg(client_hwnd, WM_COMMAND, MPFROMSHORT(5774), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  }
  refresh_menu();
  return nullptr;
}

// Among root rows the smallest order wins, whatever the layer. Parents of arcs then replace it
// with a larger layer, or with a smaller order on the same layer. Returns 0 when no such node is
// present.
ULONG GraphWindow::first_node() {
  std::string best;
  LONG bl = 0, bo = 0;
  bool have = false;
  for (const RootRow& r : root_rows) {
    LONG l, o;
    if (node_order(r.id, l, o) && (!have || o < bo)) {
      best = r.id, bl = l, bo = o, have = true;
    }
  }
  for (const ArcRow& r : arc_rows) {
    LONG l, o;
    if (node_order(r.pid, l, o) && (!have || l > bl || (l == bl && o < bo))) {
      best = r.pid, bl = l, bo = o, have = true;
    }
  }
  return have ? LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(best.c_str()))) : 0;
}

// Moves: 0 next in layer, 1 previous in layer, 2 parent layer, 3 child
// layer, 4 first in layer, 5 last in layer, 6 first node, 7 last node.
void GraphWindow::move_selection(int move) {
  if (!graph_hwnd) return;
  ULONG sel = selected_node.load();
  std::string sel_id;
  LONG sl = 0, so = 0;
  if (sel) {
    VOLMUSERDATA u = {0, 0, nullptr};
    WinSendMsg(graph_hwnd, NET_QUERYUSERDATA, MPFROMLONG(sel), MPFROMP(&u));
    if (u.pValue) sel_id = static_cast<const char*>(u.pValue);
    // A selection whose node is not present counts as none, so the move falls to the first node.
    if (!node_order(sel_id, sl, so)) sel_id.clear();
  }
  struct Pick {
    std::string id;
    LONG l = 0, o = 0;
    bool have = false;
  } pick;
  auto offer = [&](const std::string& id, auto better) {
    LONG l, o;
    if (!node_order(id, l, o)) return;
    if (!pick.have || better(l, o)) pick = {id, l, o, true};
  };
  // Root ids and child ids together cover every node that rows can draw.
  std::vector<std::string> layer_candidates;
  for (const RootRow& r : root_rows) layer_candidates.push_back(r.id);
  for (const ArcRow& r : arc_rows) layer_candidates.push_back(r.cid);
  // Last node: the smallest layer, then the largest order.
  if (move == 7) {
    for (const std::string& id : layer_candidates)
      offer(id, [&](LONG l, LONG o) { return l < pick.l || (l == pick.l && o > pick.o); });
  } else if (move == 6 || sel_id.empty()) {
    // Ctrl+Home clears the selection first, so the first node is selected again even when it
    // already was.
    if (move == 6 && sel) select_node(0);
    ULONG f = first_node();
    if (f && f != selected_node.load()) select_node(f);
    return;
  } else if (move == 2 || move == 3) {
    // Parent: the nearest layer above the selection, then the smallest order. Child: the nearest
    // layer below, then the smallest order.
    for (const ArcRow& r : arc_rows) {
      if (move == 2 && r.cid == sel_id) {
        LONG l, o;
        if (node_order(r.pid, l, o) && l > sl)
          offer(r.pid, [&](LONG l2, LONG o2) { return l2 < pick.l || (l2 == pick.l && o2 < pick.o); });
      } else if (move == 3 && r.pid == sel_id) {
        LONG l, o;
        if (node_order(r.cid, l, o) && l < sl)
          offer(r.cid, [&](LONG l2, LONG o2) { return l2 > pick.l || (l2 == pick.l && o2 < pick.o); });
      }
    }
  } else {
    std::vector<std::pair<LONG, std::string>> layer;
    for (const std::string& id : layer_candidates) {
      LONG l, o;
      if (node_order(id, l, o) && l == sl) layer.push_back({o, id});
    }
    auto choose = [&](bool want_min, auto accept) {
      for (auto& [o, id] : layer)
        if (accept(o) && (!pick.have || (want_min ? o < pick.o : o > pick.o))) pick = {id, sl, o, true};
    };
    // Next in layer: the smallest order after the selection's, wrapping to the smallest one.
    // Previous in layer mirrors this.
    if (move == 0) {
      choose(true, [&](LONG o) { return o > so; });
      if (!pick.have) choose(true, [](LONG) { return true; });
    } else if (move == 1) {
      choose(false, [&](LONG o) { return o < so; });
      if (!pick.have) choose(false, [](LONG) { return true; });
    } else if (move == 4) {
      choose(true, [](LONG) { return true; });
    } else {
      choose(false, [](LONG) { return true; });
    }
  }
  if (!pick.have) return;
  ULONG node = LONGFROMMR(WinSendMsg(graph_hwnd, VM_FINDKEY, nullptr, MPFROMP(pick.id.c_str())));
  if (node && node != sel) select_node(node);
}

// Keys move the selection, scroll, cycle the focus, or copy and query the selection. The menu is
// disabled around the key handling and enabled again after it.
MRESULT GraphWindow::on_char(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  disable_menu();
  const USHORT fs = SHORT1FROMMP(mp1);
  const USHORT vk = SHORT2FROMMP(mp2);
  const bool up = fs & KC_KEYUP;
  const bool plain = !up && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT));
  const bool ctrl_only = !up && (fs & KC_CTRL) && !(fs & (KC_SHIFT | KC_ALT));
  if (fs & KC_VIRTUALKEY) {
    // Moves read the rows and the nodes' texts the worker replaces during a
    // request: like the mouse, they wait for it to end.
    const bool idle = !busy();
    const bool v = vertical.load();
    switch (vk) {
      case VK_TAB:
        if (plain) cycle_focus(focus_ring(), true);
        break;
      case VK_BACKTAB:
        if (!up) cycle_focus(focus_ring(), false);
        break;
      case VK_ENTER:
      case VK_NEWLINE:
        if (plain && idle && selected_node.load()) {
          WinPostMsg(client_hwnd, WM_COMMAND, MPFROMSHORT(5775), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
          WinPostMsg(client_hwnd, WM_COMMAND, MPFROMSHORT(5774), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        }
        break;
      case VK_SPACE:
        if (plain && idle && selected_node.load()) select_node(0);
        break;
      case VK_PAGEUP:
      case VK_PAGEDOWN:
        if (plain || ctrl_only) {
          MPARAM b[3] = {MPFROMHWND(plain ? vscroll_hwnd : hscroll_hwnd), nullptr,
                         MPFROM2SHORT(0, vk == VK_PAGEUP ? (plain ? SB_PAGEUP : SB_PAGELEFT)
                                                           : (plain ? SB_PAGEDOWN : SB_PAGERIGHT))};
          WinSendMsg(graph_hwnd, VM_SCROLL, nullptr, MPFROMP(b));
        }
        break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN: {
        if (!plain || !idle) break;
        // Up and Down move the selection only while the graph has the focus.
        if ((vk == VK_UP || vk == VK_DOWN) && WinQueryFocus(HWND_DESKTOP) != graph_hwnd) break;
        int move = 0;
        // In a vertical graph Right and Left move within the layer and Up and Down change layer. A
        // horizontal graph turns this a quarter: Down and Up move within the layer, and Left and
        // Right change layer.
        if (v) move = vk == VK_RIGHT ? 0 : vk == VK_LEFT ? 1 : vk == VK_UP ? 2 : 3;
        else move = vk == VK_DOWN ? 0 : vk == VK_UP ? 1 : vk == VK_LEFT ? 2 : 3;
        move_selection(move);
        scroll_into_view();
        break;
      }
      case VK_HOME:
      case VK_END:
        if ((plain || ctrl_only) && idle) {
          move_selection(ctrl_only ? (vk == VK_HOME ? 6 : 7) : (vk == VK_HOME ? 4 : 5));
          scroll_into_view();
        }
        break;
      default:
        break;
    }
  }
  enable_menu();
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A known kind sets the kind id, the scope base and its filter tree; an unknown one clears the
// kind id and the tree.
void GraphWindow::set_object_kind(const char* kind_text) {
  int kind_id = 0, base = 0;
  if (graph_object_kind(kind_text, kind_id, base)) {
    object_kind_id = kind_id;
    scope_base = base;
    tree = filter_tree(QueryWindowKind::graph, kind_id);
  } else {
    object_kind_id = 0;
    tree = nullptr;
  }
}

// ---- Thread ----

void graph_thread(ULONG_PTR flags) {
  GraphWindow w;
  // The shared pointers are loaded before the window thread can need them.
  load_graph_pointers();
  run_query_window_thread(w, kGraphWindow, static_cast<ULONG>(flags));
}

}  // namespace browser
