// The graph builder: statistics over the selected threads, class thresholds,
// levels by depth-first walks, nodes and arcs created in the graph window,
// and the callers and callees views.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "callgraph.h"
#include "os2/dos_misc.h"
#include "os2/dos_thread.h"

namespace vorndale {
namespace {

MRESULT send(HWND w, ULONG msg, ULONG mp1, void* mp2) { return WinSendMsg(w, msg, MPFROMLONG(mp1), MPFROMP(mp2)); }

bool selected(const TraceData& d, int t) { return d.threads_selected >> t & 1; }

// Resets the three template blocks before each build, because create_node writes its label, text,
// colour and size into node_block and ArcBatch copies arc_block, so nothing from an earlier build
// carries over.
void fill_blocks(GraphBuilder& b) {
  VOLMNODE& n = b.node_block;
  n = VOLMNODE{};
  n.l8 = 49, n.l12 = 100, n.l16 = 100, n.l32 = 1, n.l36 = 16, n.us40 = 1;
  VOLMARC& a = b.arc_block;
  a = VOLMARC{};
  a.l4 = 1, a.l12 = -1, a.l28 = -1, a.l68 = 3, a.us78 = 3, a.l88 = 7, a.us100 = 1;
  VOLMTEXT& t = b.text_block;
  t = VOLMTEXT{};
  t.l8 = 1, t.l12 = -2;
}

// Totals over the selected threads only. Each procedure gets its own and inclusive time and its
// outgoing calls, and each callee's in_calls is summed from its callers' lists. The builder keeps
// the largest of each, and the class thresholds are derived from those maxima.
void statistics(GraphBuilder& b, TraceData& d) {
  for (unsigned id = 0; id <= d.procedure_count; ++id) d.procedures[id].in_calls = 0;
  b.max_inclusive = b.max_own = 0;
  b.max_out_calls = 0;
  for (unsigned id = 0; id <= d.procedure_count; ++id) {
    ProcedureRecord& p = d.procedures[id];
    p.sel_own_time = p.sel_inclusive_time = 0;
    std::uint32_t out = 0;
    for (int t = 0; t < kThreads; ++t) {
      if (!selected(d, t)) continue;
      p.sel_own_time += p.own_time[t];
      p.sel_inclusive_time += p.inclusive_time[t];
      // Times are added for every selected thread, but a thread's call list is only read when the
      // procedure was active in that thread.
      if (!(p.thread_mask >> t & 1)) continue;
      for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e) {
        const std::uint32_t n = d.count(e);
        out += n;
        d.procedures[d.callee(e)].in_calls += n;
      }
    }
    if (p.sel_inclusive_time > b.max_inclusive) b.max_inclusive = p.sel_inclusive_time;
    if (p.sel_own_time > b.max_own) b.max_own = p.sel_own_time;
    if (out > b.max_out_calls) b.max_out_calls = out;
  }
  b.total_own = 0;
  for (int t = 0; t < kThreads; ++t)
    if (selected(d, t)) b.total_own += d.own_totals[t];
  // Thresholds halve from the maximum downwards. With max_out_calls 800, call_threshold is {0,
  // 100, 200, 400}. An arc of weight 250 falls in class 2, and one of weight 50 falls in class 0.
  std::uint32_t calls = b.max_out_calls;
  double own = b.max_own;
  for (int k = 3; k >= 1; --k) {
    calls >>= 1;
    own /= 2.0;
    b.call_threshold[k] = calls;
    b.own_threshold[k] = own;
  }
  // Class 0 has a zero threshold, so the class searches in ArcBatch::add and create_node always
  // find a class.
  b.call_threshold[0] = 0;
  b.own_threshold[0] = 0;
}

// Depth-first walk from a root; an explicit stack of (procedure, thread,
// next entry of its list) keeps the depth off the machine stack.
void walk_levels(GraphBuilder& b, TraceData& d, ProcedureRecord& root, std::uint16_t& counter) {
  // One frame per procedure on the walk. thread starts at -1 with next == end, so the first pass
  // of the inner loop moves to thread 0's list.
  struct Step {
    ProcedureRecord* p;
    int thread;
    std::uint32_t next, end;
  };
  std::vector<Step> stack;
  root.dfn = ++counter;
  stack.push_back({&root, -1, 0, 0});
  while (!stack.empty()) {
    Step& s = stack.back();
    // Skips forward to the next selected thread with a non-empty list. When thread reaches
    // kThreads, next == end stays true and the frame is popped.
    while (s.next == s.end && s.thread < kThreads) {
      ++s.thread;
      if (s.thread < kThreads && selected(d, s.thread)) s.next = s.p->list_at[s.thread], s.end = s.p->list_at[s.thread + 1];
    }
    if (s.next == s.end) {
      stack.pop_back();
      continue;
    }
    const std::uint16_t callee = d.callee(s.next++);
    ProcedureRecord* p = s.p;
    // Self-calls are ignored, so a recursive procedure does not raise its own level.
    if (callee == p->id) continue;
    ProcedureRecord& c = d.procedures[callee];
    // A callee that is unvisited, or that was visited after this caller, is pushed to at least one
    // level below the caller. A callee with a smaller dfn is an ancestor or an earlier branch, and
    // is skipped so that cycles cannot raise levels without end.
    if (c.dfn == 0 || c.dfn > p->dfn) {
      if (c.level < p->level + 1) c.level = std::uint16_t(p->level + 1);
      if (c.level > b.max_level) b.max_level = c.level;
    }
    // An unvisited callee becomes a child in the walk tree and is numbered before its own lists
    // are walked.
    if (c.dfn == 0) {
      c.next_sibling = p->first_child;
      p->first_child = &c;
      c.parent = p;
      c.dfn = ++counter;
      stack.push_back({&c, -1, 0, 0});
    }
  }
}

// Gives each procedure its longest call depth from any procedure nobody calls in the selected
// threads. level 1 is a root, and 0 is left only where no root reaches.
void levels(GraphBuilder& b, TraceData& d) {
  for (unsigned id = 0; id <= d.procedure_count; ++id) d.procedures[id].level = 0;
  b.max_level = 0;
  for (unsigned id = 0; id <= d.procedure_count; ++id) {
    ProcedureRecord& root = d.procedures[id];
    if (root.in_calls != 0) continue;
    // dfn and the tree links are cleared before each root's walk, so every root sees all
    // procedures as unvisited. Levels are not cleared, so each walk can only raise them.
    for (unsigned k = 0; k <= d.procedure_count; ++k) {
      ProcedureRecord& p = d.procedures[k];
      p.dfn = 0;
      p.parent = p.first_child = p.next_sibling = nullptr;
    }
    std::uint16_t counter = 0;
    if (root.level == 0) root.level = 1;
    walk_levels(b, d, root, counter);
  }
  b.level_limit = b.max_level;
}

// Reads the window's current style settings into s first, so the fields this function does not
// change go back unchanged with VM_SETSETTINGS.
void layout_setup(HWND graph) {
  VOLMSETTINGS s{};
  s.flMask = VOLMS_STYLE;
  send(graph, VM_QUERYSETTINGS, 0, &s);
  s.flMask = 35;
  s.usDisplay = 0;
  s.alStyle[0] = 1;
  s.l40 = 4;
  LONG fore = 0, back = 7, border = 0;
  volmLayout(graph, &s.colors, &fore, &back, &border, 1);
  send(graph, VM_SETSETTINGS, 0, &s);
}

// Arcs go to the graph window in batches (one send creates up to kBatch
// arcs, one more gives them their user data), since the builder's sends
// cross threads. A batch is sent before any node is created, so handles
// come in the order of one send per object. Each caller's arcs are noted in
// the order they are made (TraceData::arc_handles).
class ArcBatch {
 public:
  // Its four arrays of kBatch entries are large, which is why create_nodes_and_arcs allocates it
  // on the heap.
  ArcBatch(GraphBuilder& b, HWND graph) : b_(b), graph_(graph) {}
  // Sends any arcs still pending when the build's arc pass ends.
  ~ArcBatch() { flush(); }
  // The weight selects the highest class whose call threshold it reaches. The callee is appended
  // to arc_callees at once, while its handle joins arc_handles at flush in the same order, so
  // index k matches in both once all batches are sent. arc_at is set on the caller's first arc.
  void add(ProcedureRecord& caller, std::uint16_t callee, std::uint32_t weight) {
    TraceData& d = *b_.data;
    int cls = 0;
    for (int k = 3; k >= 0; --k)
      if (b_.call_threshold[k] <= weight) {
        cls = k;
        break;
      }
    VOLMARC& a = blocks_[count_];
    a = b_.arc_block;
    a.hnodeFrom = ULONG(caller.node);
    a.hnodeTo = ULONG(d.procedures[callee].node);
    a.l48 = 0;
    a.lColor = kArcColor[cls];
    a.lWidth = kArcWidth[cls];
    ends_[count_] = {caller.id, callee};
    if (caller.arc_count++ == 0) caller.arc_at = std::uint32_t(d.arc_callees.size());
    d.arc_callees.push_back(callee);
    if (++count_ == kBatch) flush();
  }
  // Makes two sends. The first creates the arcs, and each entry's mr returns the new handle. The
  // second reuses the same entries to attach each arc's packed caller and callee as user data.
  // user_ is a member, so it stays valid during the send.
  void flush() {
    if (count_ == 0) return;
    TraceData& d = *b_.data;
    for (LONG i = 0; i < count_; ++i) batch_[i] = {VM_CREATEARC, nullptr, MPFROMP(&blocks_[i]), nullptr};
    VOLMBATCH batch{0, 0, count_, batch_};
    send(graph_, VM_BATCH, 0, &batch);
    for (LONG i = 0; i < count_; ++i) {
      const ULONG arc = LONGFROMMR(batch_[i].mr);
      d.arc_handles.push_back(arc);
      user_[i] = VOLMUSERDATA{0, 0, arc_user_data(ends_[i].caller, ends_[i].callee)};
      batch_[i] = {NET_SETUSERDATA, MPFROMLONG(arc), MPFROMP(&user_[i]), nullptr};
    }
    send(graph_, VM_BATCH, 0, &batch);
    count_ = 0;
  }

 private:
  static constexpr LONG kBatch = 1024;
  GraphBuilder& b_;
  HWND graph_;
  LONG count_ = 0;
  VOLMARC blocks_[kBatch];
  ArcEnds ends_[kBatch];
  VOLMUSERDATA user_[kBatch];
  VOLMBATCHENTRY batch_[kBatch];
};

// Makes a node for every procedure whose level is within level_limit, and one arc per distinct
// caller and callee pair where both ends have nodes.
void create_nodes_and_arcs(GraphBuilder& b, TraceData& d, HWND graph) {
  // Per caller: which callees were handled, and each callee's calls over the
  // selected threads (a list holds a callee once per thread), summed in one
  // pass over the caller's lists before its arcs are made.
  std::vector<std::uint8_t> handled(d.procedure_count + 1u);
  std::vector<std::uint32_t> weight(d.procedure_count + 1u);
  // Room for an arc per caller and callee, so the arc lists are not copied as they grow.
  {
    // seen[callee] holds the id + 1 of the last caller that counted it, so 0 means never and the
    // array needs no clearing between callers. A callee listed in threads 0 and 2 of one caller
    // counts once.
    std::vector<std::uint32_t> seen(d.procedure_count + 1u);
    std::size_t pairs = 0;
    for (unsigned id = 0; id <= d.procedure_count; ++id) {
      const ProcedureRecord& p = d.procedures[id];
      for (int t = 0; t < kThreads; ++t) {
        if (!selected(d, t) || !(p.thread_mask >> t & 1)) continue;
        for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e)
          if (seen[d.callee(e)] != id + 1) seen[d.callee(e)] = id + 1, ++pairs;
      }
    }
    d.arc_handles.reserve(pairs);
    d.arc_callees.reserve(pairs);
  }
  // Arcs are only sent when a batch fills, when node() flushes before creating a node, or when
  // arcs is destroyed as this function returns.
  auto arcs = std::make_unique<ArcBatch>(b, graph);
  auto node = [&](ProcedureRecord& p) {
    arcs->flush();
    create_node(b, graph, p);
  };
  for (unsigned id = 0; id <= d.procedure_count; ++id) {
    ProcedureRecord& p = d.procedures[id];
    if (!(p.thread_mask & d.threads_selected)) continue;
    // When the limit covers every level, each procedure active in a selected thread gets a node,
    // even if it calls nothing.
    if (b.level_limit == b.max_level && !p.on_graph) node(p);
    std::fill(handled.begin(), handled.end(), 0);
    std::fill(weight.begin(), weight.end(), 0);
    for (int t = 0; t < kThreads; ++t) {
      if (!selected(d, t) || !(p.thread_mask >> t & 1)) continue;
      // First pass: the weight of an arc is the callee's calls summed over all selected threads.
      // This must finish before any arc of this caller is added.
      for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e) weight[d.callee(e)] += d.count(e);
    }
    for (int t = 0; t < kThreads; ++t) {
      if (!selected(d, t) || !(p.thread_mask >> t & 1)) continue;
      for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e) {
        // The caller gets its node lazily, at its first list entry, if its level is within the
        // limit.
        if (!p.on_graph && p.level <= b.level_limit) node(p);
        const std::uint16_t callee = d.callee(e);
        // A callee can appear once per thread, and handled stops a second arc for it.
        if (handled[callee]) continue;
        ProcedureRecord& c = d.procedures[callee];
        // A callee only gets a node through a caller that is on the graph.
        if (!c.on_graph && p.on_graph && c.level <= b.level_limit) node(c);
        if (p.on_graph && c.on_graph) arcs->add(p, callee, weight[callee]);
        handled[callee] = 1;
      }
    }
  }
}

// Returns the ProcedureRecord that create_node stored as user data, or null when the object is not
// a node or the query fails.
ProcedureRecord* record_of(HWND graph, ULONG object) {
  if (!(LONGFROMMR(send(graph, VM_OBJECTTYPE, object, nullptr)) & VOLM_TYPE_NODES)) return nullptr;
  VOLMUSERDATA u{};
  if (LONGFROMMR(send(graph, NET_QUERYUSERDATA, object, &u)) != 0) return nullptr;
  return static_cast<ProcedureRecord*>(u.pValue);
}

}  // namespace

void set_shown(HWND graph, ULONG object, bool shown) {
  const ULONG flags = LONGFROMMR(send(graph, VM_QUERYFLAGS, object, nullptr));
  // Only sends VM_SETFLAGS when the shown bit actually changes.
  const ULONG want = shown ? flags | VOLM_SHOWN : flags & ~ULONG(VOLM_SHOWN);
  if (want != flags) send(graph, VM_SETFLAGS, object, reinterpret_cast<void*>(std::uintptr_t(want)));
}

// Switches window drawing on or off. When refresh is set, it queries the view and asks for a
// redraw of the one area at v.rcl.
void set_drawing(HWND graph, bool on, bool refresh) {
  VOLMSETTINGS s{};
  s.flMask = VOLMS_DISPLAY;
  s.usDisplay = on ? 1 : 0;
  send(graph, VM_SETSETTINGS, 0, &s);
  if (!refresh) return;
  VOLMVIEW v{};
  v.flMask = VOLMV_BOUNDS;
  send(graph, VM_QUERYVIEW, 0, &v);
  v.flMask = VOLMV_REDRAW;
  v.fAreas = 0;
  v.cAreas = 1;
  v.prclAreas = &v.rcl;
  send(graph, VM_SETVIEW, 0, &v);
}

// Rebuilds level_table from the window's layout levels, which are read in pages of up to 10.
void read_level_table(GraphBuilder& b, HWND graph) {
  delete[] b.level_table;
  b.level_table = nullptr;
  b.level_count = 0;
  VOLMLEVEL entries[10];
  BYTE second[40] = {};
  VOLMLEVELS block{};
  block.us0 = 1, block.us2 = 2;
  block.cRoom = 10;
  block.pEntries = entries;
  block.pvReserved = second;
  int index = 0;
  // The round limit, the error check and the count check each end the loop if the window keeps
  // answering.
  for (int round = 0; round < 65536; ++round) {
    block.cToCome = block.cReturned = 0;
    if (LONGFROMMR(send(graph, VM_LEVELS, 0, &block)) != 0) break;
    if (block.cReturned < 0 || block.cReturned > 10 || block.cToCome < 0) break;
    if (!b.level_table) {
      // The first reply fixes the size: returned plus still to come. For example, 10 and 13 give
      // 23 levels and a 24-entry table, zero-filled so that entry 0 stays 0.
      b.level_count = int(block.cReturned + block.cToCome);
      b.level_table = new (std::nothrow) LONG[b.level_count + 1]();
      if (!b.level_table) {
        b.level_count = 0;
        return;
      }
      index = b.level_count;
    }
    // Positions fill from the top index down. In the example, they go to 23 to 14, then 13 to 4,
    // then 3 to 1. The index > 0 guard keeps later pages inside the table.
    for (LONG i = 0; i < block.cReturned && index > 0; ++i) b.level_table[index--] = entries[i].lPosition;
    if (block.cToCome == 0) break;
  }
}

// Deletes every graph object and forgets each record's node and arcs.
void clear_graph(GraphBuilder& b, HWND graph, bool reset_statistics) {
  TraceData& d = *b.data;
  b.root_node = b.first_node = 0;
  send(graph, VM_DELETE, 0, nullptr);
  for (unsigned id = 0; id <= d.procedure_count && d.procedures; ++id) {
    d.procedures[id].node = 0;
    d.procedures[id].on_graph = 0;
    d.procedures[id].arc_at = d.procedures[id].arc_count = 0;
  }
  // Swapping with empty vectors releases their memory, not just their size.
  std::vector<std::uint32_t>().swap(d.arc_handles);
  std::vector<std::uint16_t>().swap(d.arc_callees);
  b.nodes_created = 0;
  // A level step passes false, so max_inclusive and max_own stay valid for create_node's sizes,
  // since build_graph does not recompute statistics on a step.
  if (reset_statistics) {
    b.max_inclusive = b.max_own = b.total_own = 0;
    b.max_out_calls = 0;
  }
}

// Creates one node. Its text is the name, or the title prefix and the id as three digits (id 7
// gives "Vorndale -007"), followed by the module's base name when there is one. The lines are
// separated by NULs.
void create_node(GraphBuilder& b, HWND graph, ProcedureRecord& p) {
  const TraceData& d = *b.data;
  char first[600];
  if (p.name)
    std::snprintf(first, sizeof first, "%.512s", p.name);
  else
    std::snprintf(first, sizeof first, "%s%03hu", kTitlePrefix, p.id);
  std::string lines(first);
  lines.push_back('\0');
  LONG count = 1;
  if (p.module != 1 && p.module <= d.module_count && d.module_names[p.module]) {
    lines += d.module_names[p.module];
    lines.push_back('\0');
    count = 2;
  }
  b.text_block.cLines = count;
  b.text_block.cbText = LONG(lines.size());
  b.text_block.pchText = lines.data();
  const ULONG text = LONGFROMMR(send(graph, NET_CREATETEXT, 0, &b.text_block));
  // Recomputes the selected-thread times, so the node matches the current thread selection.
  p.sel_own_time = p.sel_inclusive_time = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (!selected(d, t)) continue;
    p.sel_own_time += p.own_time[t];
    p.sel_inclusive_time += p.inclusive_time[t];
  }
  const bool stamped = std::int16_t(d.info[62] | d.info[63] << 8) == -1;
  // Without timing, every node is 70 by 30 and gets the class 0 colour.
  const bool timed = stamped && !d.over_one_hour;
  int cls = 0;
  if (timed)
    for (int k = 3; k >= 0; --k)
      if (b.own_threshold[k] <= p.sel_own_time) {
        cls = k;
        break;
      }
  LONG width = 70, height = 30;
  if (timed && b.max_inclusive != 0 && b.max_own != 0) {
    // Width and height scale with inclusive and own time. A node with half the maximum inclusive
    // time is 880 × 0.5 + 20 = 460 wide. One with a quarter of the maximum own time is 385 × 0.25
    // + 15 = 111 high. The box is centred on the origin.
    width = LONG(880.0 * p.sel_inclusive_time / b.max_inclusive + 20);
    height = LONG(385.0 * p.sel_own_time / b.max_own + 15);
  }
  VOLMNODE& n = b.node_block;
  n.pszLabel = first;
  n.hText = text;
  n.lColor = kNodeColor[cls];
  n.cx = width, n.cy = height;
  n.lLeft = -width / 2, n.lBottom = -height / 2, n.lRight = width / 2, n.lTop = height / 2;
  const ULONG node = LONGFROMMR(send(graph, NET_CREATERNODE, 0, &n));
  // Both pointers point at locals of this function, so they are cleared before it returns.
  n.pszLabel = nullptr;
  b.text_block.pchText = nullptr;
  VOLMUSERDATA u{0, 0, &p};
  send(graph, NET_SETUSERDATA, node, &u);
  p.node = node;
  p.on_graph = 1;
  if (!b.first_node) b.first_node = node;
  // The root is the first level-1 node, replaced by one named "main" if such a node appears.
  if (p.level == 1 && (!b.root_node || (p.name && std::strcmp(p.name, "main") == 0))) b.root_node = node;
  ++b.nodes_created;
}

// step 0 rebuilds statistics and levels. Any other step only moves level_limit and reuses the
// levels of the last full build. The function always returns 0.
int build_graph(GraphBuilder& b, HWND graph, int step) {
  TraceData& d = *b.data;
  fill_blocks(b);
  // If none of the selected threads is in the trace, every present thread becomes selected.
  if (!(d.threads_selected & d.threads_present)) d.threads_selected = d.threads_present;
  if (step == 0) {
    statistics(b, d);
    levels(b, d);
  } else {
    b.level_limit += step;
  }
  layout_setup(graph);
  create_nodes_and_arcs(b, d, graph);
  USHORT params[3] = {1, 0, 0};
  send(graph, VM_LAYOUTPARAMS, 0, params);
  send(graph, VM_RELAYOUT, 0, nullptr);
  b.title = std::string(kTitlePrefix) + " " + d.file_name;
  set_drawing(graph, true, false);
  // If no level-1 node was made, the first node created becomes the root.
  if (!b.root_node) b.root_node = b.first_node;
  read_level_table(b, graph);
  return 0;
}

// Shows only the target node, the procedures with an arc to it, and those arcs. It returns -1 when
// node is not a procedure node.
int show_callers(GraphBuilder& b, HWND graph, ULONG node) {
  TraceData& d = *b.data;
  set_drawing(graph, false, false);
  ProcedureRecord* target = record_of(graph, node);
  if (!target) return -1;
  for (unsigned id = 0; id <= d.procedure_count; ++id) {
    ProcedureRecord& q = d.procedures[id];
    if (!q.on_graph) continue;
    bool shown = &q == target;
    for (std::uint32_t k = q.arc_at; k < q.arc_at + q.arc_count; ++k) {
      const ULONG arc = d.arc_handles[k];
      if (!arc) continue;
      // Arcs are found through the caller's slice of arc_handles and arc_callees, and a zero
      // handle is skipped.
      if (d.arc_callees[k] == target->id) {
        set_shown(graph, arc, true);
        shown = true;
      } else if (d.procedures[d.arc_callees[k]].on_graph) {
        set_shown(graph, arc, false);
      }
    }
    set_shown(graph, ULONG(q.node), shown);
  }
  read_level_table(b, graph);
  set_drawing(graph, true, true);
  return 0;
}

// Hides everything, then shows node, each arc returned for it by VM_SUCCESSORS, and each such
// arc's end node.
int show_callees(GraphBuilder& b, HWND graph, ULONG node) {
  set_drawing(graph, false, false);
  // Hide every object, ten at a time through one batch of queries and one
  // of updates.
  const ULONG list = LONGFROMMR(send(graph, VM_CREATELIST, 0, nullptr));
  VOLMWALK walk{0, 63, list};
  send(graph, VM_WALKSTART, 0, &walk);
  BYTE next_block[50] = {50};
  for (bool more = true; more;) {
    ULONG objects[10];
    LONG n = 0;
    while (n < 10) {
      const ULONG o = LONGFROMMR(send(graph, VM_WALKNEXT, list, next_block));
      if (!o) {
        more = false;
        break;
      }
      objects[n++] = o;
    }
    if (n == 0) break;
    VOLMBATCHENTRY entries[10];
    for (LONG i = 0; i < n; ++i) entries[i] = {VM_QUERYFLAGS, MPFROMLONG(objects[i]), nullptr, nullptr};
    VOLMBATCH batch{0, 0, n, entries};
    send(graph, VM_BATCH, 0, &batch);
    // Clears the shown bit from each flag value that the query batch returned, then sends all the
    // updates as one batch.
    for (LONG i = 0; i < n; ++i)
      entries[i] = {VM_SETFLAGS, MPFROMLONG(objects[i]),
                    MPFROMLONG(LONGFROMMR(entries[i].mr) & ~ULONG(VOLM_SHOWN)), nullptr};
    send(graph, VM_BATCH, 0, &batch);
  }
  set_shown(graph, node, true);
  LONG zeros[3] = {0, 0, 0};
  WinSendMsg(graph, VM_SUCCESSORWALK, MPFROMLONG(list), MPFROMP(zeros));
  ULONG arcs[50];
  VOLMSUCCESSORS s{};
  s.l0 = 1, s.cMax = 50, s.fFirst = 1, s.pArcs = arcs;
  // Successor arcs come in pages of 50, with fFirst set only for the first request and fMore
  // telling whether more remain.
  for (int round = 0; round < 65536; ++round) {
    s.cReturned = 0, s.fMore = 0;
    if (LONGFROMMR(send(graph, VM_SUCCESSORS, node, &s)) != 0) break;
    for (LONG i = 0; i < s.cReturned && i < 50; ++i) {
      set_shown(graph, arcs[i], true);
      POINTL points[2];
      VOLMARCPOS pos{};
      pos.l0 = 4, pos.cPoints = 2, pos.pptl = points;
      if (LONGFROMMR(send(graph, QUERYSTRARCPOSITION, arcs[i], &pos)) == 0) set_shown(graph, pos.hnodeEnd, true);
    }
    s.fFirst = 0;
    if (!s.fMore) break;
  }
  // Deletes the list that was created for the walk.
  send(graph, VM_DELETE, 0, reinterpret_cast<void*>(std::uintptr_t(list)));
  read_level_table(b, graph);
  set_drawing(graph, true, true);
  return 0;
}

// Only the low 16 bits choose the request. Callers and callees views leave last_result untouched,
// so they answer with the result of the last load or build.
int run_request(GraphBuilder& b, ULONG code, const BuilderRequest& r) {
  switch (code & 0xFFFF) {
    case kBuildLoad:
      b.last_result = load_trace(*b.data, r.file_name, *b.messages);
      // The graph is only cleared and rebuilt when the load succeeds.
      if (b.last_result == 0) {
        clear_graph(b, r.graph, true);
        b.last_result = build_graph(b, r.graph, 0);
      }
      break;
    case kBuildThreads:
      clear_graph(b, r.graph, true);
      b.last_result = build_graph(b, r.graph, 0);
      break;
    case kBuildLevelStep:
      clear_graph(b, r.graph, false);
      b.last_result = build_graph(b, r.graph, r.step);
      break;
    case kBuildCallers: show_callers(b, r.graph, r.node); break;
    case kBuildCallees: show_callees(b, r.graph, r.node); break;
    default: break;
  }
  return b.last_result;
}

// The queue is stored and started is posted before the loop, so a starter waiting on the semaphore
// can read queue. A queue of 0 skips the loop.
void APIENTRY builder_thread(ULONG_PTR arg) {
  auto* start = reinterpret_cast<BuilderStart*>(arg);
  GraphBuilder& b = *start->builder;
  const HAB hab = WinInitialize(0);
  const HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
  start->queue = hmq;
  DosPostEventSem(start->started);
  QMSG msg;
  while (hmq && WinGetMsg(hab, &msg, 0, 0, 0)) {
    if (msg.msg != kBuilderRequest) continue;
    auto* request = static_cast<BuilderRequest*>(PVOIDFROMMP(msg.mp2));
    if (!request) continue;
    const ULONG code = LONGFROMMP(msg.mp1);
    const int result = run_request(b, code, *request);
    // The client, the graph window's parent, handles replies on the main thread.
    const HWND client = WinQueryWindow(request->graph, QW_PARENT);
    // The kTraceLoaded message is posted before the reply.
    if ((code & 0xFFFF) == kBuildLoad) WinPostMsg(client, kTraceLoaded, nullptr, nullptr);
    // The reply echoes the whole code, high half included, with the result in mp2.
    WinPostMsg(client, kBuilderRequest, MPFROMLONG((code & 0xFFFF) | (code & 0xFFFF0000u)), MPFROMLONG(result));
    // The request was allocated by the poster with new, and is deleted here once the reply has
    // been posted.
    delete request;
  }
  DosSleep(20);
  if (hmq) WinDestroyMsgQueue(hmq);
  if (hab) WinTerminate(hab);
}

}  // namespace vorndale
