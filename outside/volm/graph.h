// The graph a "VolmWindow" holds: nodes and arcs by handle, object lists
// and their walks, the layered layout, the view (zoom steps, origin) and
// hit tests. Pure data: no window-system calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "volm.h"

namespace volm {

// What few objects carry is kept apart, so that an arc (a graph may hold a
// million) stays small: every node has one (its label), an arc only when it
// has a key, colours, user data 1 to 3, or a value its slot cannot hold.
struct ObjectExtra {
  std::string key;   // nodes: the label; arcs: the optional key
  std::string name;  // nodes: the optional second text
  ULONG text = 0;    // nodes: the optional text handle (NET_CREATETEXT)
  VOLMCOLORS colors{};
  bool has_colors = false;
  PVOID user[4] = {};  // user data 0 to 3
  ULONG flags = 0;     // the whole flag word, when it does not fit the slot's byte
  LONG arc_color = 0, arc_line = 0;  // arcs: the record's values as given
  ULONG from = 0, to = 0;            // arcs: the ends
};

// The colour of an arc whose colour value is -1 (the browser's private bases).
constexpr LONG kMarkedArcColor = CLR_RED;

// A node's own fields, apart from its slot (nodes are few, arcs many).
struct NodeFields {
  LONG color = CLR_NEUTRAL;
  LONG cx = 40, cy = 28;  // size in graph units
  LONG x = 0, y = 0;      // centre in graph units
  int level = 0;          // after a layout
  // The layout's count of the arcs meeting the node's lower (0) and upper
  // (1) side, and the widest of them.
  LONG side_arcs[2] = {}, side_widest[2] = {};
  // The arcs from the node to itself, counted by the last layout: their
  // loops beside the box take room along the level.
  LONG loops = 0;
  ObjectExtra extra;
};

// An object's slot: 16 bytes, since a graph may hold a million arcs. An
// arc keeps its ends, its user data 0 (when it fits 32 bits), the flag
// word's low byte, its colour and line values (when they fit a byte and 4
// bits) and its width; anything else goes to an extra record, which then
// also holds the ends and user data 0 so that its pointer takes their
// place. A node's slot points at its NodeFields, which hold its extra. A
// slot holds no handle: the table knows it.
#pragma pack(push, 4)
class Object {
 public:
  // An empty slot; a node of the default size and colour; an arc from `from` to `to`.
  Object() { u_.arc = {0, 0, 0}; }
  static Object make_node();
  static Object arc(ULONG from, ULONG to);
  Object(Object&& o) noexcept;
  Object& operator=(Object&& o) noexcept;
  ~Object();

  bool node() const { return bits_ & kNode; }
  bool live() const { return bits_ & kLive; }
  void set_live(bool on) { set_bit(kLive, on); }
  bool selected() const { return bits_ & kSelected; }
  void set_selected(bool on) { set_bit(kSelected, on); }
  bool head_start() const { return bits_ & kHeadStart; }  // arcs: an arrowhead where the arc starts
  bool head_end() const { return bits_ & kHeadEnd; }
  void set_heads(bool start, bool end) { set_bit(kHeadStart, start), set_bit(kHeadEnd, end); }

  ULONG flags() const { return bits_ & kWideFlags ? extra_of()->flags : flags_; }
  void set_flags(ULONG f);
  bool shown() const { return flags() & VOLM_SHOWN; }

  // Nodes.
  NodeFields& n() { return *u_.nf; }
  const NodeFields& n() const { return *u_.nf; }
  // Arcs.
  ULONG from() const { return bits_ & kExtra ? u_.wide.extra->from : u_.arc.from; }
  ULONG to() const { return bits_ & kExtra ? u_.wide.extra->to : u_.arc.to; }
  LONG width() const { return node() ? 1 : (width_line_ & 15) + 1; }  // line width, 1 to 16
  void set_width(LONG w) { width_line_ = std::uint8_t((width_line_ & 0xF0) | (std::clamp(w, LONG(1), LONG(16)) - 1)); }
  LONG arc_color() const { return color_ != kColorAside ? color_ : extra_of()->arc_color; }
  LONG arc_line() const { return (width_line_ >> 4) != kLineAside ? width_line_ >> 4 : extra_of()->arc_line; }
  void set_arc_values(LONG color, LONG line);

  // An arc's colour value above 0 is that colour of the palette; -1 marks
  // the arc, drawn in kMarkedArcColor; any other value is the neutral colour.
  LONG shown_color() const {
    if (node()) return n().color;
    const LONG c = arc_color();
    if (c > 0) return c;
    return c == -1 ? kMarkedArcColor : CLR_NEUTRAL;
  }
  // An arc's line value is a line type: 1 (dotted) draws it dotted, any
  // other value solid.
  bool dotted() const { return !node() && arc_line() == 1; }

  const std::string& key() const {
    static const std::string none;
    const ObjectExtra* e = extra_of();
    return e ? e->key : none;
  }
  void set_key(std::string k) {
    if (!k.empty() || extra_of()) more().key = std::move(k);
  }
  const std::string& name() const {
    static const std::string none;
    const ObjectExtra* e = extra_of();
    return e ? e->name : none;
  }
  ULONG text() const {
    const ObjectExtra* e = extra_of();
    return e ? e->text : 0;
  }
  const VOLMCOLORS* colors() const {
    const ObjectExtra* e = extra_of();
    return e && e->has_colors ? &e->colors : nullptr;
  }
  PVOID user(USHORT i) const;
  void set_user(USHORT i, PVOID v);
  // The extra record, made when there is none.
  ObjectExtra& more();

 private:
  enum : std::uint8_t {
    kNode = 1,
    kLive = 2,
    kSelected = 4,
    kHeadStart = 8,
    kHeadEnd = 16,
    kExtra = 32,      // arcs: an extra record, which holds the ends and user data 0
    kWideFlags = 64,  // the flag word is the extra record's
  };
  static constexpr std::int8_t kColorAside = -128;  // the colour value is the extra record's
  static constexpr unsigned kLineAside = 15;        // the line value is the extra record's
  void set_bit(std::uint8_t bit, bool on) { bits_ = on ? bits_ | bit : bits_ & ~bit; }
  const ObjectExtra* extra_of() const;
  ObjectExtra* extra_of() { return const_cast<ObjectExtra*>(static_cast<const Object*>(this)->extra_of()); }
  void release();

  union {
    struct {
      ULONG from, to;
      ULONG user;  // user data 0
    } arc;
    struct {
      ObjectExtra* extra;  // with kExtra
      ULONG unused;
    } wide;
    NodeFields* nf;
  } u_;
  std::uint8_t flags_ = VOLM_SHOWN;  // the flag word when it fits a byte
  std::uint8_t bits_ = 0;
  std::uint8_t width_line_ = 0;  // arcs: width - 1, and the line value (0 to 14) above it
  std::int8_t color_ = 0;        // arcs: the colour value
};
#pragma pack(pop)

inline Object Object::make_node() {
  Object o;
  o.u_.nf = new NodeFields;
  o.bits_ = kNode;
  return o;
}

inline Object Object::arc(ULONG from, ULONG to) {
  Object o;
  o.u_.arc = {from, to, 0};
  return o;
}

inline Object::Object(Object&& o) noexcept : u_(o.u_), flags_(o.flags_), bits_(o.bits_), width_line_(o.width_line_), color_(o.color_) {
  o.u_.arc = {0, 0, 0};
  o.bits_ = 0;
}

inline Object& Object::operator=(Object&& o) noexcept {
  if (this != &o) {
    release();
    u_ = o.u_, flags_ = o.flags_, bits_ = o.bits_, width_line_ = o.width_line_, color_ = o.color_;
    o.u_.arc = {0, 0, 0};
    o.bits_ = 0;
  }
  return *this;
}

inline Object::~Object() { release(); }

inline void Object::release() {
  if (bits_ & kNode)
    delete u_.nf;
  else if (bits_ & kExtra)
    delete u_.wide.extra;
  u_.arc = {0, 0, 0};
  bits_ = 0;
}

inline const ObjectExtra* Object::extra_of() const {
  if (bits_ & kNode) return &u_.nf->extra;
  return bits_ & kExtra ? u_.wide.extra : nullptr;
}

inline ObjectExtra& Object::more() {
  if (ObjectExtra* e = extra_of()) return *e;
  auto* e = new ObjectExtra;
  e->from = u_.arc.from, e->to = u_.arc.to;
  e->user[0] = reinterpret_cast<PVOID>(std::uintptr_t(u_.arc.user));
  u_.wide = {e, 0};
  bits_ |= kExtra;
  return *e;
}

inline void Object::set_flags(ULONG f) {
  if (!(bits_ & kWideFlags) && f <= 0xFF) {
    flags_ = std::uint8_t(f);
    return;
  }
  more().flags = f;
  bits_ |= kWideFlags;
}

inline void Object::set_arc_values(LONG color, LONG line) {
  if (color > kColorAside && color <= 127) {
    color_ = std::int8_t(color);
  } else {
    more().arc_color = color;
    color_ = kColorAside;
  }
  if (line >= 0 && line < LONG(kLineAside)) {
    width_line_ = std::uint8_t((width_line_ & 15) | line << 4);
  } else {
    more().arc_line = line;
    width_line_ = std::uint8_t((width_line_ & 15) | kLineAside << 4);
  }
}

inline PVOID Object::user(USHORT i) const {
  const ObjectExtra* e = extra_of();
  if (i == 0 && !(bits_ & kNode) && !e) return reinterpret_cast<PVOID>(std::uintptr_t(u_.arc.user));
  return e ? e->user[i] : nullptr;
}

inline void Object::set_user(USHORT i, PVOID v) {
  const auto value = reinterpret_cast<std::uintptr_t>(v);
  if (i == 0 && !(bits_ & (kNode | kExtra)) && value <= 0xFFFFFFFFu) {
    u_.arc.user = ULONG(value);
    return;
  }
  if (v || extra_of()) more().user[i] = v;
}


// A node's box in graph units as the layout gives it (VM_NODERECT), its
// outline included.
inline RECTL box_of(const Object& o) {
  const NodeFields& n = o.n();
  return RECTL{n.x - n.cx / 2, n.y - n.cy / 2, n.x - n.cx / 2 + n.cx, n.y - n.cy / 2 + n.cy};
}

// Objects by handle in creation order: slot h - base holds handle h, base
// being the first handle put since the table was last emptied (handles only
// grow; those of lists and texts leave their slots empty, as does a removed
// object). Slots lie in blocks of kBlock that never move, so finding a handle
// is one index and references stay valid while others are added; a walk
// skips the empty slots.
class ObjectTable {
 public:
  // A slot holds no handle: slot i holds handle base + i when it is live.
  using Slot = Object;
  static constexpr size_t kBlock = 4096;

  // A walk gives (handle, object) pairs made as it goes.
  template <typename Table, typename Value>
  class Iter {
   public:
    using Entry = std::pair<ULONG, Value&>;
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };
    [[gnu::always_inline]] Iter(Table* t, size_t at) : t_(t), at_(at) { skip(); }
    Entry operator*() const { return {ULONG(t_->base_ + at_), t_->at(at_)}; }
    Arrow operator->() const { return {**this}; }
    [[gnu::always_inline]] Iter& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const Iter& o) const { return at_ == o.at_; }
    bool operator!=(const Iter& o) const { return at_ != o.at_; }

   private:
    [[gnu::always_inline]] void skip() {
      while (at_ < t_->size_ && !t_->at(at_).live()) ++at_;
    }
    Table* t_;
    size_t at_;
  };
  using iterator = Iter<ObjectTable, Slot>;
  using const_iterator = Iter<const ObjectTable, const Slot>;

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  iterator find(ULONG h) { return live(h) ? iterator{this, h - base_} : end(); }
  const_iterator find(ULONG h) const { return live(h) ? const_iterator{this, h - base_} : end(); }
  // The object of a live handle (callers ask only for those).
  Object& operator[](ULONG h) { return at(h - base_); }
  // `h` is above every handle put before.
  void put(ULONG h, Object o) {
    if (size_ == 0) base_ = h;
    const size_t i = h - base_;
    while (blocks_.size() * kBlock <= i) blocks_.push_back(std::make_unique<Slot[]>(kBlock));
    size_ = std::max(size_, i + 1);
    at(i) = std::move(o);
    at(i).set_live(true);
  }
  // The object of a handle, null when it is not live: one index, for the
  // hot loops of the layout and the painting.
  Object* get(ULONG h) {
    const size_t i = h - base_;
    if (h < base_ || i >= size_) return nullptr;
    Object& o = blocks_[i / kBlock][i % kBlock];
    return o.live() ? &o : nullptr;
  }
  const Object* get(ULONG h) const { return const_cast<ObjectTable*>(this)->get(h); }
  void erase(ULONG h) {
    if (live(h)) at(h - base_) = Object{};
  }
  iterator erase(iterator it) {
    const ULONG h = it->first;
    ++it;
    erase(h);
    return it;
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  Slot& at(size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Slot& at(size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  bool live(ULONG h) const { return h >= base_ && h - base_ < size_ && at(h - base_).live(); }
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  size_t size_ = 0;
  ULONG base_ = 1;
};

struct List {
  std::vector<ULONG> objects;
  std::vector<LONG> points;  // per object: the arc's point where a collecting line met it, else 0
  size_t next = 0;
  LONG types = VOLM_TYPE_NODES | VOLM_TYPE_ARCS;
};

constexpr LONG kDefaultSteps = 200;
constexpr LONG kLevelGap = 40;  // graph units between levels at the least
constexpr LONG kNodeGap = 20;   // graph units between nodes of a level
constexpr LONG kLineClear = 4;  // graph units between the edges of two lines running side by side
constexpr LONG kLabelPadX = 6;  // pels between a label and its box's sides
constexpr LONG kLabelPadY = 3;  // pels between a label and its box's top and bottom
// An arc from a node to itself is a loop beside the box, after it along the
// level (right of it, or below it when levels are columns), out of the
// side's upper half and back into its lower one (left and right half when
// below): as far out as half its height along the side, at least
// kLoopReach; a node's further loops nest round it, each kLoopStep further
// out and taller.
constexpr LONG kLoopReach = 2 * kNodeGap;
constexpr LONG kLoopStep = kNodeGap / 2;

// A point of a drawn line in graph units, not rounded: at a high zoom one
// graph unit spans many pels.
struct GPoint {
  double x, y;
};

// The control's font as its presentation space gives it: each character's
// advance, the line height and the descender, in pels.
struct TextMetrics {
  bool known = false;
  LONG advance[256] = {};
  LONG line_height = 0;
  LONG descender = 0;
  LONG width(const std::string& text) const {
    LONG w = 0;
    for (unsigned char c : text) w += advance[c];
    return w;
  }
};

// What a scroll bar shows of one axis, in the bar's units (`unit` pels
// each, so that a range fits a scroll bar's 16-bit values): the range runs
// over the graph and the view together, so the bar is enabled whenever any
// of the graph lies outside the view.
struct BarGeometry {
  LONG pos = 0, max = 0, visible = 0, total = 0;
  double unit = 1;     // pels per bar unit
  double pos_pels = 0;  // the view's offset from the range's top or left edge
  double max_pels = 0;
};

struct Graph {
  ObjectTable objects;
  // The nodes' handles in creation order, so that what concerns nodes alone
  // does not walk past every arc.
  std::vector<ULONG> node_list;
  template <typename G, typename O>
  class NodeRange {
   public:
    class It {
     public:
      It(G* g, const ULONG* at) : g_(g), at_(at) {}
      std::pair<ULONG, O&> operator*() const { return {*at_, *g_->objects.get(*at_)}; }
      It& operator++() {
        ++at_;
        return *this;
      }
      bool operator!=(const It& o) const { return at_ != o.at_; }

     private:
      G* g_;
      const ULONG* at_;
    };
    explicit NodeRange(G* g) : g_(g) {}
    It begin() const { return {g_, g_->node_list.data()}; }
    It end() const { return {g_, g_->node_list.data() + g_->node_list.size()}; }

   private:
    G* g_;
  };
  NodeRange<Graph, Object> node_objects() { return NodeRange<Graph, Object>(this); }
  NodeRange<const Graph, const Object> node_objects() const { return NodeRange<const Graph, const Object>(this); }
  // Handles by key, nodes and keyed arcs apart, for find_key.
  std::map<std::string, std::set<ULONG>> node_keys, arc_keys;
  std::map<ULONG, List> lists;
  std::map<ULONG, std::vector<std::string>> texts;
  ULONG next_handle = 1;
  // Settings.
  bool display = true;
  LONG style[3] = {};
  LONG l28 = 0, l32 = 0, l40 = 0;
  PFNVOLMPAINT paint_callback = nullptr;
  VOLMCOLORS colors{};
  HWND hscroll = 0, vscroll = 0;
  HPOINTER pointer = 0;
  // Layout parameters (VM_LAYOUTPARAMS), followed by the next layout.
  LONG placement = VOLML_TOPDOWN;
  LONG quality = VOLML_LOW;
  bool horizontal = false;  // levels left to right instead of top to bottom
  // View: window = (graph - origin) * scale.
  LONG steps = kDefaultSteps;
  LONG zoom = kDefaultSteps / 2;
  double origin_x = 0, origin_y = 0;
  TextMetrics metrics;
  bool laid_out = false;
  bool scrolled = false;
  HWND overview_frame = 0, overview_client = 0;
  LONG area_function = 0;  // VOLMF_AREAIN or VOLMF_AREAOUT while a drag is awaited
  bool area_dragging = false;
  POINTL area_start{0, 0};
  // After a layout: the height of a level's band (the width of its column
  // when horizontal), and for each arc that goes down more than one level
  // its lane's place along each level it passes (x, or y when horizontal).
  LONG band = 0;
  std::unordered_map<ULONG, std::vector<LONG>> lanes;
  // After a layout, for each arc between two levels that is routed: where
  // it meets the facing sides of its upper and its lower end, as offsets
  // from their centres along the level (x, or y when horizontal). Arcs
  // sharing a side meet it at points of their own, spread evenly over it in
  // the order of where they head, so that no two run together.
  struct Ports {
    LONG upper = 0, lower = 0;
  };
  std::unordered_map<ULONG, Ports> ports;
  // After a layout, for each routed arc: where it runs along the gap below
  // each level it leaves or passes (y, or x when horizontal), one a gap
  // from the upper end's level down; and each level's centre across the
  // levels. Gaps widen to hold their runs apart.
  std::unordered_map<ULONG, std::vector<LONG>> runs;
  std::vector<LONG> rows;
  // After a layout, for each arc from a node to itself: its place among the
  // node's loops (creation order).
  std::unordered_map<ULONG, LONG> loop_index;
  bool laid_out_horizontal = false;  // the orientation of the last layout
  size_t levels_sent = 0;                  // VM_LEVELS: entries given in this round
  std::vector<LONG> levels_round;          // VM_LEVELS: the positions of this round
  std::map<ULONG, size_t> successor_next;  // VM_SUCCESSORS: next arc per node

  // Level positions after a layout, level 1 first: y of the rows, or x of
  // the columns when the orientation is horizontal.
  std::vector<LONG> level_positions() const;

  ULONG add(Object&& o);
  Object* find(ULONG h) { return objects.get(h); }
  Object* find_node(ULONG h) {
    Object* o = objects.get(h);
    return o && o->node() ? o : nullptr;
  }
  // Nodes first, then arcs; hidden objects too.
  ULONG find_key(const std::string& key) const;
  void forget_key(ULONG h, const Object& o);
  void remove(ULONG h);  // a node takes its arcs along; a list just goes
  void clear();          // every node and arc
  ULONG snapshot();      // a new list of every object

  // Levels by depth-first walks from the roots (nodes no arc enters), a
  // node one level below the deepest caller seen before it in the walk;
  // the placement may then move nodes down towards their callees. Nodes of
  // a level stand in creation order, reordered by barycentre sweeps as the
  // quality asks. Levels run top to bottom (left to right when horizontal),
  // nodes of a level left to right (top to bottom).
  // `window_cy` places a new graph: its top left corner at the window's.
  void layout(LONG window_cy);
  // The label's lines, top first: the text block's, else the name, else the key.
  std::vector<std::string> label(const Object& o) const;
  // A node grows to hold its label with the font's metrics (when known).
  void fit_label(Object& o) const;
  std::vector<std::vector<ULONG>> order;  // nodes of each level, after a layout
  std::vector<std::pair<ULONG, ULONG>> down_arcs() const;  // (from, to) of arcs going down the levels
  template <typename F>
  void each_down_arc(F f) const {
    for (const auto& [h, o] : objects) {
      if (o.node()) continue;
      const Object *from = objects.get(o.from()), *to = objects.get(o.to());
      if (from && to && to->n().level > from->n().level) f(o.from(), o.to());
    }
  }
  void place_levels();
  void order_levels();
  // Gives the arcs that go down more than one level lanes through the levels
  // between, each lane kNodeGap from its neighbours; the levels' nodes move
  // along to make room.
  void place_lanes();
  // Widens a node's sides that face other levels to hold their arcs apart.
  void widen_for_ports();
  // Spreads the arcs that meet one side of a node over that side (`ports`).
  void place_ports();
  // Places the levels across (`rows`) and gives each routed arc its run
  // along each gap it crosses (`runs`).
  void place_runs();
  // The shown nodes' rectangle, with the lanes of the shown arcs (all
  // zeros when nothing is shown), in graph units.
  RECTL bounds() const;
  // The view shows the rectangle from its top left corner, with a margin
  // of kNodeGap, as a new graph is shown.
  void show_from_start(const RECTL& r, LONG window_cy);
  // The points an arc runs through, in graph units, from its start node's
  // centre to its end node's (empty when an end is gone). An arc between
  // levels of a layout leaves its upper end's box straight down (right when
  // horizontal) from its port to its run in the gap below, goes along it to
  // its lane, down through the level, and so on, and from its last run
  // straight down into its lower end's box at its port; an arc up the
  // levels runs that way backwards. So it meets no box but its own ends',
  // and no other arc shares a stretch of it. Arcs within a level are
  // straight.
  // An arc from a node to itself runs from the centre to a side of the box
  // that faces no other level (its right side, its lower one when levels
  // are columns), out round a loop and back into that side, to the centre.
  void route(ULONG h, const Object& arc, std::vector<POINTL>& out) const;
  // What the control draws of an arc: its route from where it leaves its
  // start's box to where it enters its end's (a hidden end's box is not
  // drawn: the arc runs to its centre), in graph units; empty when the
  // boxes meet. `first`, when given, gets the index of the route's point
  // that ends the drawn line's first segment (the drawn line's segment i
  // lies on the route's segment first + i). `scratch` holds the route.
  void drawn_route(ULONG h, const Object& arc, std::vector<GPoint>& out, std::vector<POINTL>& scratch,
                   size_t* first = nullptr) const;
  // A node's box as the control draws it, in window units at scale s, its
  // top right corner exclusive: the node's rectangle, except that a box too
  // low for its label's lines at this zoom is drawn as tall as they need
  // (down from its top edge, or about its centre when levels are columns)
  // while its level's band leaves room.
  RECTL drawn_box(const Object& node, double s) const;
  // Loop `index` of a node's `count`: half its height along the side, and
  // how far it reaches out from the box.
  static void loop_shape(const NodeFields& n, bool horizontal, LONG index, LONG count, LONG& half, LONG& reach) {
    half = std::max(LONG(1), (horizontal ? n.cx : n.cy) / 2 * (index + 1) / (count + 1));
    reach = std::max(kLoopReach, half) + index * kLoopStep;
  }
  // The room a node's loops take beside its box along the level, with a
  // clearance of half a node gap beyond the outermost.
  LONG loop_room(const Object& node) const {
    if (node.n().loops <= 0) return 0;
    LONG half, reach;
    loop_shape(node.n(), horizontal, node.n().loops - 1, node.n().loops, half, reach);
    return reach + kNodeGap / 2;
  }

  double scale() const;
  // The bar of the vertical or horizontal axis for a window cx by cy.
  BarGeometry bar(bool vertical, LONG cx, LONG cy) const;
  // Scrolls by `pels` along an axis (positive: down or right), kept within
  // the range the bar shows; answers whether the view moved.
  bool scroll_by(bool vertical, double pels, LONG cx, LONG cy);
  // Scrolls so that the view's offset from the range's edge is `pels`.
  bool scroll_to(bool vertical, double pels, LONG cx, LONG cy);
  // Area In: the window shows the rectangle (window units); Area Out: the
  // window's contents shrink into it. Both centre on the rectangle.
  void zoom_area(RECTL r, bool in, LONG window_cx, LONG window_cy);
  void set_zoom(LONG step, LONG window_cx, LONG window_cy);
  POINTL to_window(double gx, double gy) const { return to_window(gx, gy, scale()); }
  // With the scale given, for loops over many points.
  POINTL to_window(double gx, double gy, double s) const {
    return POINTL{LONG(std::lround((gx - origin_x) * s)), LONG(std::lround((gy - origin_y) * s))};
  }
  void to_graph(LONG wx, LONG wy, double& gx, double& gy) const;

  // The shown nodes' boxes in handle order, corners included: as drawn
  // (window units) or as laid out (graph units).
  std::vector<RECTL> shown_boxes(bool graph_units) const;
  // An arc's drawn line (drawn_route) in graph units, or in window units
  // rounded as the control draws it.
  void drawn_line(ULONG h, const Object& arc, bool graph_units, std::vector<GPoint>& out, std::vector<POINTL>& scratch,
                  size_t* first = nullptr) const;
  // The width an arc's line is drawn with.
  static LONG drawn_width(const Object& arc);
  // An arrowhead's corners: a triangle with its tip at `tip`, pointing the
  // way from `from`, larger for wider lines; false when the two points meet.
  static bool arrowhead(POINTL tip, POINTL from, LONG width, POINTL corners[3]);
  // Shown objects of the types that a rectangle touches, in window or graph
  // units, as they are drawn: a node by its box (as drawn in window units),
  // an arc by its drawn line (in window units with its width) only where no
  // box is drawn over it.
  std::vector<ULONG> in_rect(const RECTL& r, LONG types, bool graph_units) const;
  // Shown objects of the types that a line crosses, in window or graph
  // units, as they are drawn (an arc where no box covers it). `points`,
  // when given, gets for each object found the index of the arc's point
  // that ends the first of its segments the line crosses (0 for a node).
  std::vector<ULONG> along_line(POINTL a, POINTL b, LONG types, bool graph_units,
                                std::vector<LONG>* points = nullptr) const;
};

// Crossing points of two segments given by start and displacement.
int intersect(double ax, double ay, double adx, double ady, double bx, double by, double bdx, double bdy,
              POINTL out[2]);

}  // namespace volm
