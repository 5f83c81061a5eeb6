// The Graph window's object: a graph control of QVRNVOLM showing the rows
// of a graph goal as nodes and arcs, five status rows above it, and the
// worker that runs the goals and builds the graph by sending to the control.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "volm.h"

namespace browser {

// Requests of a Graph window's worker beside the shared ones.
enum GraphRequest : ULONG {
  QM_GRAPH_SEARCH = 5383,
  QM_GRAPH_QUERY = 5384,
  QM_EXPAND = 5391,
  QM_COLLAPSED_ARCS = 5393,
  QM_RELAYOUT = 5395,
  QM_SET_ORIENTATION = 5396,
  QM_SET_LEVEL = 5397,
  QM_SET_QUALITY = 5398,
  QM_SET_STYLE = 5399,
};

// The control tells its subclass that its view changed.
inline constexpr ULONG WM_VIEW_CHANGED = 4608;
inline constexpr USHORT kGraphControlId = 5745;
inline constexpr USHORT kZoomSliderId = 5741;
inline constexpr int kMaxZoom = 199;

// Zoom steps: In and Out move by 20 within 0..199; the slider's arm
// position (pixels) and its range convert to a step and back.
int zoom_in_step(int step);
int zoom_out_step(int step);
int zoom_of_slider(LONG position, LONG range);
LONG slider_of_zoom(int step, LONG range);

// One arc row of a graph goal, as the window reads it.
struct ArcRow {
  std::string pid, pname, pkind, cid, cname, ckind, color, style;
};
// Collapse All's roots: the parents that are no child of a row whose colour
// is not "cycle", each once, in row order. Ids are compared as texts.
std::vector<std::string> collapse_roots(const std::vector<ArcRow>& rows);

class GraphWindow final : public QueryWindow {
 public:
  GraphWindow();
  ~GraphWindow() override;

  MRESULT on_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT create_children(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  bool create_frame() override;
  HWND main_child() const override { return graph_hwnd; }
  void forget_children() override;
  std::vector<StatusRow> status_rows() const override;
  void disable_menu() override;
  void enable_menu() override;
  void on_request(ULONG msg, MPARAM mp1, MPARAM mp2) override;

  bool save_contents() override { return false; }
  void reset() override;
  void begin_operation(ULONG msg) override;
  int run_search() override;
  void show_results() override;
  int write_contents(const std::string&) override { return 0; }
  void set_object_kind(const char* kind_text) override;
  void layout_children(LONG cx, LONG cy) override;

  // ---- Worker ----
  void end_operation(ULONG msg) override;
  int run_graph_query();
  void show_graph();
  // Runs `build` on the window thread in one send (the control's sends are
  // direct calls there); 30691 once from the worker when it returns false.
  void build_on_window_thread(const std::function<bool()>& build);
  bool build_graph();
  ULONG make_node(const std::string& id, const std::string& name, const std::string& kind);
  ULONG make_arc(const std::string& pid, const std::string& cid, const std::string& color, const std::string& style);
  void ghost_node(const std::string& id);
  void delete_node(const std::string& id);
  void delete_arc(const std::string& pid, const std::string& cid);
  bool mark_collapsed(const std::string& id);
  void expand_below(int mode);
  bool expand_rows(int mode);
  void apply_collapsed_arcs();
  bool collapsed_arc_rows();
  void reset_graph();
  void empty_graph();
  void layout_keeping_selection();
  void find_node();
  void set_layout(ULONG msg, int value);

  // ---- Either thread ----
  void select_node(ULONG node);
  void show_node_count();
  void show_selection();
  void set_display(bool on);
  void set_zoom_step(int step);
  int control_zoom();
  void slider_from_control();
  bool present(const std::string& id);
  bool node_position(ULONG node, LONG& x, LONG& y);
  // Layer and order values of a node (L, O); false for no shown node.
  bool node_order(const std::string& id, LONG& layer, LONG& order);
  HWND overview();
  bool node_texts_empty();

  // ---- Window thread ----
  void apply_zoom(int step);
  void zoom_command(USHORT cmd);
  void start_magnify(LONG function);
  void open_overview();
  void center_selection();
  void scroll_into_view();
  void move_selection(int move);
  ULONG first_node();
  void copy_to_objects();
  void open_search_dialog();
  void open_query_dialog();
  void open_find_dialog();
  MRESULT on_mouse(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  MRESULT on_char(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  void check_one(std::initializer_list<USHORT> items, USHORT chosen);
  bool orientation_vertical() const { return vertical.load(); }

  // The cursors' rows as texts (the worker reads them after a goal).
  std::vector<ArcRow> arc_rows;
  struct RootRow {
    std::string id, name, kind;
  };
  std::vector<RootRow> root_rows;
  void read_rows();

  HWND graph_hwnd = 0;
  HWND zoom_slider = 0;
  std::atomic<int> zoom_level{0};
  std::atomic<LONG> magnify_mode{0};
  HWND zoom_label = 0;
  HWND selection_label = 0;
  HWND selection_field = 0;
  HWND hscroll_hwnd = 0;
  HWND vscroll_hwnd = 0;
  HWND corner_hwnd = 0;
  HWND labels[3] = {};  // Object, Query, Size
  HWND fields[3] = {};
  std::atomic<ULONG> selected_node{0};
  std::string graph_goal;
  QueryCursor roots_query{0};
  std::string roots_goal;
  HPOINTER overview_icon = 0;
  std::atomic<bool> vertical{true};
  std::atomic<bool> collapsed_arcs{false};

  // Texts the nodes' user data point at: they live as long as their node.
  struct NodeTexts {
    std::string id, name, kind;
  };
  std::map<std::string, std::unique_ptr<NodeTexts>> node_texts;

  int query_levels = -1;
  // Nodes and arcs the control refused in this request (30691 shows once).
  bool refused = false;
  std::atomic<bool> setting_slider_{false};
};

// The thread procedure UM_OPEN_WINDOW starts for a Graph window.
void graph_thread(ULONG_PTR flags);
// Pointers 5752-5755 and the overview icon 5733, loaded once.
void load_graph_pointers();

}  // namespace browser
