// The graph model: objects, lists, the layered layout, the view and hit tests.
#include "graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

namespace volm {

// An arc costs one slot: keep it small (a graph may hold a million).
static_assert(sizeof(ObjectTable::Slot) == 16);

ULONG Graph::add(Object&& o) {
  const ULONG h = next_handle++;
  if (o.node()) node_keys[o.key()].insert(h), node_list.push_back(h);
  else if (!o.key().empty()) arc_keys[o.key()].insert(h);
  objects.put(h, std::move(o));
  return h;
}

ULONG Graph::find_key(const std::string& key) const {
  // The first created node with the key, else the first created keyed arc.
  for (const auto* index : {&node_keys, &arc_keys}) {
    auto it = index->find(key);
    if (it != index->end() && !it->second.empty()) return *it->second.begin();
  }
  return 0;
}

void Graph::forget_key(ULONG h, const Object& o) {
  auto& index = o.node() ? node_keys : arc_keys;
  auto it = index.find(o.key());
  if (it == index.end()) return;
  it->second.erase(h);
  if (it->second.empty()) index.erase(it);
}

void Graph::remove(ULONG h) {
  if (lists.erase(h) || texts.erase(h)) return;
  Object* o = find(h);
  if (!o) return;
  if (o->node())
    for (auto it = objects.begin(); it != objects.end();) {
      if (!it->second.node() && (it->second.from() == h || it->second.to() == h)) {
        forget_key(it->first, it->second);
        lanes.erase(it->first);
        ports.erase(it->first);
        runs.erase(it->first);
        loop_index.erase(it->first);
        it = objects.erase(it);
      } else {
        ++it;
      }
    }
  forget_key(h, *o);
  if (o->node()) node_list.erase(std::find(node_list.begin(), node_list.end(), h));
  lanes.erase(h);
  ports.erase(h);
  runs.erase(h);
  loop_index.erase(h);
  objects.erase(h);
}

void Graph::clear() {
  objects.clear();
  node_list.clear();
  node_keys.clear();
  arc_keys.clear();
  texts.clear();
  lanes.clear();
  ports.clear();
  runs.clear();
  rows.clear();
  loop_index.clear();
  band = 0;
  laid_out = false;
}

ULONG Graph::snapshot() {
  List l;
  for (const auto& [h, o] : objects) l.objects.push_back(h);
  ULONG h = next_handle++;
  lists[h] = std::move(l);
  return h;
}

std::vector<std::string> Graph::label(const Object& o) const {
  // Lines longer than a text drawing takes are cut where drawing cuts them.
  constexpr size_t kMaxLine = 512;
  std::vector<std::string> lines;
  auto t = o.text() ? texts.find(o.text()) : texts.end();
  if (t != texts.end()) lines = t->second;
  else lines = {o.name().empty() ? o.key() : o.name()};
  for (std::string& line : lines)
    if (line.size() > kMaxLine) line.resize(kMaxLine);
  return lines;
}

void Graph::fit_label(Object& o) const {
  if (!metrics.known || !o.node()) return;
  const std::vector<std::string> lines = label(o);
  LONG width = 0;
  for (const std::string& line : lines) width = std::max(width, metrics.width(line));
  o.n().cx = std::max(o.n().cx, width + 2 * kLabelPadX);
  o.n().cy = std::max(o.n().cy, LONG(lines.size()) * metrics.line_height + 2 * kLabelPadY);
}

void Graph::layout(LONG window_cy) {
  for (auto&& [h, o] : node_objects()) fit_label(o);
  // Nodes numbered in creation order, a node's x holding its number until
  // the placement below; so the tables here are by node, not by slot. The
  // callees of each node in arc creation order lie in one array, each node's
  // run found by its number (arcs to itself left out).
  std::vector<ULONG> nodes;
  for (auto&& [h, o] : node_objects())
    if (o.node()) {
      o.n().x = LONG(nodes.size());
      nodes.push_back(h);
    }
  const size_t n = nodes.size();
  auto number = [&](ULONG h) { return std::uint32_t(objects[h].n().x); };
  std::vector<std::uint32_t> first(n + 1, 0), in_count(n, 0), dfn(n, 0);
  std::vector<int> level(n, 0);
  for (const auto& [h, o] : objects)
    if (!o.node() && o.from() != o.to()) ++first[number(o.from()) + 1];
  for (size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<std::uint32_t> callees(first[n]);
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& [h, o] : objects)
      if (!o.node() && o.from() != o.to()) {
        const std::uint32_t to = number(o.to());
        callees[fill[number(o.from())]++] = to;
        ++in_count[to];
      }
  }
  std::uint32_t counter = 0;
  auto walk = [&](std::uint32_t root) {
    // Explicit stack: (node, index of the next callee).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{root, first[root]}};
    dfn[root] = ++counter;
    while (!stack.empty()) {
      auto& [p, i] = stack.back();
      if (i >= first[p + 1]) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t c = callees[i++];
      const bool unvisited = dfn[c] == 0;
      if (unvisited || dfn[c] > dfn[p]) level[c] = std::max(level[c], level[p] + 1);
      if (unvisited) {
        dfn[c] = ++counter;
        stack.emplace_back(c, first[c]);
      }
    }
  };
  for (std::uint32_t i = 0; i < n; ++i)
    if (in_count[i] == 0 && dfn[i] == 0) walk(i);
  for (std::uint32_t i = 0; i < n; ++i)  // nodes only on cycles
    if (dfn[i] == 0) walk(i);
  for (size_t i = 0; i < n; ++i) objects[nodes[i]].n().level = level[i];
  // Freed before the placement and the sweeps, which make their own tables.
  std::vector<std::uint32_t>().swap(callees);
  // Each node's loops (its arcs to itself) in creation order.
  loop_index.clear();
  for (auto&& [h, o] : node_objects()) o.n().loops = 0;
  for (const auto& [h, o] : objects)
    if (!o.node() && o.from() == o.to())
      if (Object* at = objects.get(o.from())) loop_index[h] = at->n().loops++;

  place_levels();
  order_levels();
  widen_for_ports();

  // Rows of the tallest node's height (columns of the widest node's width
  // when horizontal), at least kLevelGap apart (placed across with the
  // runs); nodes of a level kNodeGap apart.
  LONG row_height = 0, column_width = 0;
  for (const auto& [h, o] : node_objects())
    if (o.node()) {
      row_height = std::max(row_height, o.n().cy);
      column_width = std::max(column_width, o.n().cx);
    }
  for (size_t level = 0; level < order.size(); ++level) {
    LONG along = 0;
    for (ULONG h : order[level]) {
      Object& o = objects[h];
      // A node's loops take room after it along the level.
      if (horizontal) {
        o.n().y = -(along + o.n().cy / 2);
        along += o.n().cy + loop_room(o) + kNodeGap;
      } else {
        o.n().x = along + o.n().cx / 2;
        along += o.n().cx + loop_room(o) + kNodeGap;
      }
    }
  }
  band = horizontal ? column_width : row_height;
  place_lanes();
  place_ports();
  place_runs();
  // A new graph starts at the window's top left corner, as a page is read;
  // so does a graph laid out in the other orientation, whose old view shows
  // nothing in particular of it (its first level's left or top edge would
  // lie outside the window).
  if (!laid_out || laid_out_horizontal != horizontal) show_from_start(bounds(), window_cy);
  laid_out = true;
  laid_out_horizontal = horizontal;
}

void Graph::show_from_start(const RECTL& r, LONG window_cy) {
  origin_x = std::min(r.xLeft, r.xRight) - kNodeGap;
  origin_y = std::max(r.yBottom, r.yTop) + kNodeGap - window_cy / scale();
}

std::vector<std::pair<ULONG, ULONG>> Graph::down_arcs() const {
  std::vector<std::pair<ULONG, ULONG>> down;
  each_down_arc([&](ULONG f, ULONG t) { down.emplace_back(f, t); });
  return down;
}

void Graph::place_levels() {
  if (placement == VOLML_TOPDOWN) return;
  // Bottom up over the arcs that go down: a sink on the last level, any
  // other node one level above its highest callee. Callees sit on deeper
  // levels, so deepest first sees every callee placed before its callers.
  std::vector<std::pair<ULONG, ULONG>> down = down_arcs();
  std::map<ULONG, std::vector<ULONG>> callees;
  for (const auto& [f, t] : down) callees[f].push_back(t);
  std::vector<ULONG> nodes;
  int max_level = 0;
  for (const auto& [h, o] : node_objects())
    if (o.node()) {
      nodes.push_back(h);
      max_level = std::max(max_level, o.n().level);
    }
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&](ULONG a, ULONG b) { return objects[a].n().level > objects[b].n().level; });
  std::map<ULONG, int> lowest;
  for (ULONG n : nodes) {
    int level = max_level;
    for (ULONG c : callees[n]) level = std::min(level, lowest[c] - 1);
    lowest[n] = level;
  }
  // Top down <= bottom up for every node; even takes the middle (rounded
  // towards the top), which still puts every callee below its caller.
  for (ULONG n : nodes) {
    Object& o = objects[n];
    o.n().level = placement == VOLML_BOTTOMUP ? lowest[n] : o.n().level + (lowest[n] - o.n().level) / 2;
  }
}

namespace {

// Crossings between arcs joining two neighbouring levels: pairs whose ends
// stand in opposite orders, counted as inversions with a Fenwick tree.
long long crossings(const std::vector<std::pair<size_t, size_t>>& arcs, size_t lower_size) {
  std::vector<std::pair<size_t, size_t>> sorted = arcs;
  std::sort(sorted.begin(), sorted.end());
  std::vector<long long> tree(lower_size + 1, 0);
  long long count = 0, seen = 0;
  for (const auto& [upper, lower] : sorted) {
    long long not_above = 0;  // arcs seen so far ending at or left of this one's lower end
    for (size_t i = lower + 1; i > 0; i -= i & (~i + 1)) not_above += tree[i];
    count += seen - not_above;
    for (size_t i = lower + 1; i <= lower_size; i += i & (~i + 1)) ++tree[i];
    ++seen;
  }
  return count;
}

}  // namespace

void Graph::order_levels() {
  order.clear();
  for (const auto& [h, o] : node_objects())
    if (o.node()) {
      if (size_t(o.n().level) >= order.size()) order.resize(size_t(o.n().level) + 1);
      order[size_t(o.n().level)].push_back(h);  // creation order
    }
  static const int kSweeps[] = {0, 1, 2, 4};
  int sweeps = kSweeps[std::clamp(quality, LONG(0), LONG(3))];
  if (!sweeps || order.size() < 2) return;

  std::map<ULONG, std::vector<ULONG>> above, below;  // neighbours on higher and deeper levels
  std::vector<std::vector<std::pair<ULONG, ULONG>>> adjacent(order.size());  // arcs from level l to l + 1
  each_down_arc([&](ULONG f, ULONG t) {
    below[f].push_back(t);
    above[t].push_back(f);
    size_t l = size_t(objects[f].n().level);
    if (size_t(objects[t].n().level) == l + 1) adjacent[l].emplace_back(f, t);
  });
  std::map<ULONG, size_t> pos;
  auto number = [&] {
    for (const auto& level : order)
      for (size_t i = 0; i < level.size(); ++i) pos[level[i]] = i;
  };
  auto total_crossings = [&] {
    long long total = 0;
    for (size_t l = 0; l + 1 < order.size(); ++l) {
      std::vector<std::pair<size_t, size_t>> arcs;
      for (const auto& [f, t] : adjacent[l]) arcs.emplace_back(pos[f], pos[t]);
      total += crossings(arcs, order[l + 1].size());
    }
    return total;
  };
  // A node's key is the mean position of its neighbours on the side swept
  // from; a node without any there keeps its place. Ties go by creation order.
  auto reorder = [&](size_t l, std::map<ULONG, std::vector<ULONG>>& side) {
    std::map<ULONG, double> key;
    for (ULONG n : order[l]) {
      const std::vector<ULONG>& nb = side[n];
      double sum = 0;
      for (ULONG m : nb) sum += double(pos[m]);
      key[n] = nb.empty() ? double(pos[n]) : sum / double(nb.size());
    }
    std::sort(order[l].begin(), order[l].end(),
              [&](ULONG a, ULONG b) { return key[a] != key[b] ? key[a] < key[b] : a < b; });
    for (size_t i = 0; i < order[l].size(); ++i) pos[order[l][i]] = i;
  };
  number();
  std::vector<std::vector<ULONG>> best = order;
  long long best_count = total_crossings();
  for (int sweep = 0; sweep < sweeps && best_count > 0; ++sweep)
    for (bool downwards : {true, false}) {
      if (downwards)
        for (size_t l = 1; l < order.size(); ++l) reorder(l, above);
      else
        for (size_t l = order.size() - 1; l-- > 0;) reorder(l, below);
      long long count = total_crossings();
      if (count < best_count) {
        best_count = count;
        best = order;
      }
    }
  order = std::move(best);
}

std::vector<LONG> Graph::level_positions() const {
  std::map<int, LONG> y;
  for (const auto& [h, o] : node_objects())
    if (o.node()) y.emplace(o.n().level, horizontal ? o.n().x : o.n().y);
  std::vector<LONG> out;
  for (const auto& [level, pos] : y) out.push_back(pos);
  return out;
}

void Graph::place_lanes() {
  lanes.clear();
  // Each long arc wants its lane on each level between where the straight
  // line between its ends' centres crosses the level.
  struct Want {
    double at;  // along the level, from its start
    ULONG arc;
    size_t index;  // the level's place among the arc's lanes
  };
  // An arc up the levels takes its lanes as one down from its end would.
  std::vector<std::vector<Want>> wants(order.size());
  auto ends = [&](const Object& o, const Object*& a, const Object*& b) {
    if (o.node() || o.from() == o.to()) return false;
    const Object *f = objects.get(o.from()), *t = objects.get(o.to());
    if (!f || !t) return false;
    a = f, b = t;
    if (a->n().level > b->n().level) std::swap(a, b);
    return b->n().level > a->n().level + 1;
  };
  size_t total = 0;
  for (const auto& [h, o] : objects) {
    const Object *a, *b;
    if (ends(o, a, b)) total += size_t(b->n().level - a->n().level - 1);
  }
  // A graph with very many long arcs keeps them straight: lanes would make
  // its levels far wider than the window ever shows.
  constexpr size_t kMaxLanes = 100000;
  if (total == 0 || total > kMaxLanes) return;
  for (const auto& [h, o] : objects) {
    const Object *pa, *pb;
    if (!ends(o, pa, pb)) continue;
    const Object &a = *pa, &b = *pb;
    const double from = horizontal ? -a.n().y : a.n().x, to = horizontal ? -b.n().y : b.n().x;
    const int span = b.n().level - a.n().level;
    lanes[h].assign(size_t(span - 1), 0);
    for (int l = a.n().level + 1; l < b.n().level; ++l)
      wants[size_t(l)].push_back(Want{from + (to - from) * (l - a.n().level) / span, h, size_t(l - a.n().level - 1)});
  }
  // Each level's lanes go into the gaps between its nodes: before the
  // first node whose centre lies beyond where a lane wants to be, spread
  // evenly over the gap, at least kLaneGap from each other and from the
  // boxes; a gap too narrow for its lanes widens, moving the nodes after it
  // along. So a level without long arcs through it keeps its places.
  constexpr LONG kLaneGap = kNodeGap / 2;
  for (size_t level = 0; level < order.size(); ++level) {
    std::vector<Want>& w = wants[level];
    if (w.empty()) continue;
    std::stable_sort(w.begin(), w.end(), [](const Want& x, const Want& y) { return x.at < y.at; });
    const std::vector<ULONG>& row = order[level];
    auto centre = [&](ULONG n) { return horizontal ? -objects[n].n().y : objects[n].n().x; };
    auto half = [&](ULONG n) { return (horizontal ? objects[n].n().cy : objects[n].n().cx) / 2; };
    auto shift = [&](ULONG n, LONG by) {
      if (horizontal) objects[n].n().y -= by;
      else objects[n].n().x += by;
    };
    auto put = [&](const Want& want, LONG along) { lanes[want.arc][want.index] = horizontal ? -along : along; };
    size_t next = 0;
    for (size_t gap = 0; gap <= row.size(); ++gap) {
      const size_t first = next;
      while (next < w.size() && (gap == row.size() || w[next].at < double(centre(row[gap])))) ++next;
      const LONG k = LONG(next - first);
      if (k == 0) continue;
      if (row.empty()) {
        for (LONG j = 0; j < k; ++j) put(w[first + size_t(j)], j * kNodeGap);
      } else if (gap == 0) {
        const LONG left = centre(row[0]) - half(row[0]);
        for (LONG j = 0; j < k; ++j) put(w[first + size_t(j)], left - (k - j) * kLaneGap);
      } else if (gap == row.size()) {
        const ULONG last = row.back();
        const LONG right = centre(last) - half(last) + (horizontal ? objects[last].n().cy : objects[last].n().cx) +
                           loop_room(objects[last]);
        for (LONG j = 0; j < k; ++j) put(w[first + size_t(j)], right + (j + 1) * kLaneGap);
      } else {
        const ULONG before = row[gap - 1];
        const LONG left = centre(before) - half(before) + (horizontal ? objects[before].n().cy : objects[before].n().cx) +
                          loop_room(objects[before]);
        LONG right = centre(row[gap]) - half(row[gap]);
        const LONG wanted = (k + 1) * kLaneGap;
        if (right - left < wanted) {
          const LONG by = wanted - (right - left);
          for (size_t i = gap; i < row.size(); ++i) shift(row[i], by);
          right += by;
        }
        for (LONG j = 0; j < k; ++j) put(w[first + size_t(j)], left + (right - left) * (j + 1) / (k + 1));
      }
    }
  }
}

void Graph::widen_for_ports() {
  // A node's side facing another level grows (along the level) until the
  // arcs meeting it there stand at least a line's width and kLineClear
  // apart, and as far from the corners. The counts go in the nodes' fields
  // (0 lower side, 1 upper).
  for (auto&& [h, o] : node_objects())
    if (o.node()) {
      NodeFields& n = o.n();
      n.side_arcs[0] = n.side_arcs[1] = n.side_widest[0] = n.side_widest[1] = 0;
    }
  for (const auto& [h, o] : objects) {
    if (o.node() || o.from() == o.to()) continue;
    Object *f = objects.get(o.from()), *t = objects.get(o.to());
    if (!f || !t || f->n().level == t->n().level) continue;
    const bool down = f->n().level < t->n().level;
    for (const auto& [end, upper] : {std::pair{f, !down}, std::pair{t, down}}) {
      NodeFields& n = end->n();
      ++n.side_arcs[upper];
      n.side_widest[upper] = std::max(n.side_widest[upper], o.width());
    }
  }
  for (auto&& [h, o] : node_objects()) {
    if (!o.node()) continue;
    NodeFields& n = o.n();
    LONG& side = horizontal ? n.cy : n.cx;
    for (int upper = 0; upper < 2; ++upper)
      if (n.side_arcs[upper]) side = std::max(side, (n.side_arcs[upper] + 1) * (n.side_widest[upper] + kLineClear));
  }
}

void Graph::place_ports() {
  ports.clear();
  // Each side's arcs, with where each heads from it (its first lane, else
  // its other end's centre) along the level; ties go by creation order, the
  // same at both ends, so that two arcs between the same nodes run side by
  // side.
  struct Meet {
    LONG toward;
    ULONG arc;
    bool upper;  // the side is the arc's upper end's
  };
  std::unordered_map<ULONG, std::vector<Meet>> sides;  // by node and side: node * 2 + (0 lower side, 1 upper)
  auto along = [&](const Object& n) { return horizontal ? n.n().y : n.n().x; };
  for (const auto& [h, o] : objects) {
    if (o.node() || o.from() == o.to()) continue;
    const Object *f = objects.get(o.from()), *t = objects.get(o.to());
    if (!f || !t) continue;
    ULONG up = o.from(), down = o.to();
    if (f->n().level > t->n().level) std::swap(up, down), std::swap(f, t);
    const Object &a = *f, &b = *t;
    if (a.n().level == b.n().level) continue;
    const std::vector<LONG>* through = nullptr;
    if (b.n().level > a.n().level + 1) {
      auto it = lanes.find(h);
      if (it == lanes.end() || it->second.size() != size_t(b.n().level - a.n().level - 1)) continue;  // straight
      through = &it->second;
    }
    sides[ULONG(up) * 2 + 0].push_back(Meet{through ? through->front() : along(b), h, true});
    sides[ULONG(down) * 2 + 1].push_back(Meet{through ? through->back() : along(a), h, false});
  }
  for (auto& [key, meets] : sides) {
    std::sort(meets.begin(), meets.end(),
              [](const Meet& x, const Meet& y) { return x.toward != y.toward ? x.toward < y.toward : x.arc < y.arc; });
    const Object& n = *objects.get(key / 2);
    const LONG side = horizontal ? n.n().cy : n.n().cx, k = LONG(meets.size());
    for (LONG i = 0; i < k; ++i) {
      const LONG offset = side * (i + 1) / (k + 1) - side / 2;
      Ports& p = ports[meets[size_t(i)].arc];
      (meets[size_t(i)].upper ? p.upper : p.lower) = offset;
    }
  }
}

void Graph::place_runs() {
  runs.clear();
  rows.assign(order.size(), 0);
  if (order.empty()) return;
  const LONG dir = horizontal ? 1 : -1;  // the way deeper levels lie, across them
  auto along = [&](const Object& n) { return horizontal ? n.n().y : n.n().x; };
  auto depth = [&](const Object& n) { return horizontal ? n.n().cx : n.n().cy; };
  // Each gap's arcs: where each comes into the gap from above and leaves
  // it below, along the level.
  struct Run {
    LONG top, bottom, lo, hi, width;
    ULONG arc;
    size_t index;  // the gap's place among the arc's runs
    size_t track = 0;
  };
  std::vector<std::vector<Run>> gaps(order.size() - 1);
  for (const auto& [h, o] : objects) {
    if (o.node() || o.from() == o.to()) continue;
    const Object *a = objects.get(o.from()), *b = objects.get(o.to());
    if (!a || !b) continue;
    if (a->n().level > b->n().level) std::swap(a, b);
    if (a->n().level == b->n().level) continue;
    const size_t span = size_t(b->n().level - a->n().level);
    const std::vector<LONG>* through = nullptr;
    if (span > 1) {
      auto it = lanes.find(h);
      if (it == lanes.end() || it->second.size() != span - 1) continue;  // straight
      through = &it->second;
    }
    Ports port;
    if (auto it = ports.find(h); it != ports.end()) port = it->second;
    for (size_t i = 0; i < span; ++i) {
      const LONG top = i == 0 ? along(*a) + port.upper : (*through)[i - 1];
      const LONG bottom = i + 1 == span ? along(*b) + port.lower : (*through)[i];
      gaps[size_t(a->n().level) + i].push_back(
          Run{top, bottom, std::min(top, bottom), std::max(top, bottom), o.width(), h, i});
    }
  }
  // Runs lie on tracks along a gap, at least a line's width and kClear
  // apart. An arc whose stub down from its top lies under another's run
  // takes a track above that run's, and one whose stub up from its bottom
  // lies under another's run a track below it, so that arcs cross only
  // where both would have to (a cycle, broken at the arc waiting on fewest
  // others, crossing rather than running together). Runs kNodeGap apart
  // along the gap share a track; a gap fills its tracks from the top, arcs
  // in order of where their runs start. The work grows with the square of
  // a gap's runs: a gap with very many, or any gap once a graph's budget is
  // spent, keeps its arcs crossing it straight.
  constexpr LONG kClear = kLineClear;
  constexpr size_t kMaxRuns = 2000;
  std::uint64_t budget = 20'000'000;
  std::vector<size_t> tracks(gaps.size(), 0);
  std::vector<LONG> spacing(gaps.size(), 0);
  for (size_t g = 0; g < gaps.size(); ++g) {
    std::vector<Run>& rs = gaps[g];
    const size_t n = rs.size();
    if (n == 0 || n > kMaxRuns || std::uint64_t(n) * n > budget) continue;
    budget -= std::uint64_t(n) * n;
    LONG widest = 0;
    for (const Run& r : rs) widest = std::max(widest, r.width);
    spacing[g] = widest + kClear;
    // An arc waits on those that must lie above it; hard when the two
    // would otherwise run together (one's stub up from its bottom where
    // the other's stub down from its top is), not merely cross.
    std::vector<std::vector<std::uint32_t>> below(n);
    std::vector<std::uint32_t> waiting(n, 0), hard(n, 0);
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j) {
        if (i == j) continue;
        const LONG m = (rs[i].width + rs[j].width) / 2 + kClear;
        auto under = [&](LONG x, const Run& r) { return x > r.lo - m && x < r.hi + m; };
        if (under(rs[i].top, rs[j]) || under(rs[j].bottom, rs[i])) {
          below[i].push_back(j);
          ++waiting[j];
          if (std::abs(rs[i].top - rs[j].bottom) < m) ++hard[j];
        }
      }
    std::vector<std::uint32_t> by_start(n);
    for (std::uint32_t i = 0; i < n; ++i) by_start[i] = i;
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return rs[x].lo < rs[y].lo; });
    std::vector<bool> placed(n, false);
    size_t left = n;
    std::vector<std::uint32_t> now;
    while (left > 0) {
      now.clear();
      bool any = false;
      LONG reach = 0;
      for (std::uint32_t i : by_start)
        if (!placed[i] && waiting[i] == 0 && (!any || rs[i].lo > reach + std::max(spacing[g], kNodeGap))) {
          now.push_back(i);
          reach = rs[i].hi;
          any = true;
        }
      if (now.empty()) {
        std::uint32_t pick = 0;
        bool found = false;
        auto fewer = [&](std::uint32_t i) {
          return hard[i] != hard[pick] ? hard[i] < hard[pick] : waiting[i] < waiting[pick];
        };
        for (std::uint32_t i : by_start)
          if (!placed[i] && (!found || fewer(i))) pick = i, found = true;
        now.push_back(pick);
      }
      for (std::uint32_t i : now) {
        placed[i] = true;
        rs[i].track = tracks[g];
        --left;
      }
      for (std::uint32_t i : now)
        for (std::uint32_t j : below[i]) {
          if (waiting[j] > 0) --waiting[j];
          if (hard[j] > 0 && std::abs(rs[i].top - rs[j].bottom) < (rs[i].width + rs[j].width) / 2 + kClear)
            --hard[j];
        }
      ++tracks[g];
    }
  }
  // Levels across: a gap runs from the upper band's edge (a box may grow
  // to it) to the top of the lower level's tallest box; it widens until its
  // tracks fit with room above and below.
  std::vector<LONG> deepest(order.size(), 0);
  for (size_t l = 0; l < order.size(); ++l)
    for (ULONG n : order[l]) deepest[l] = std::max(deepest[l], depth(objects[n]));
  const LONG half = band / 2;
  std::vector<LONG> height(gaps.size(), 0);  // of the room for runs
  for (size_t g = 0; g < gaps.size(); ++g) {
    const LONG spare = half - deepest[g + 1] / 2;
    const LONG gap = std::max(kLevelGap, LONG(tracks[g] + 1) * spacing[g] - spare);
    rows[g + 1] = rows[g] + dir * (band + gap);
    height[g] = gap + spare;
  }
  for (auto&& [h, o] : node_objects())
    if (o.node()) (horizontal ? o.n().x : o.n().y) = rows[size_t(o.n().level)];
  constexpr LONG kStraight = std::numeric_limits<LONG>::min();
  for (size_t g = 0; g < gaps.size(); ++g)
    for (const Run& r : gaps[g]) {
      std::vector<LONG>& at = runs[r.arc];
      if (at.empty()) {
        const Object& o = objects[r.arc];
        at.assign(size_t(std::abs(objects[o.from()].n().level - objects[o.to()].n().level)), kStraight);
      }
      if (tracks[g] == 0) continue;
      at[r.index] = rows[g] + dir * (half + height[g] * LONG(r.track + 1) / LONG(tracks[g] + 1));
    }
}

void Graph::route(ULONG h, const Object& arc, std::vector<POINTL>& out) const {
  out.clear();
  const Object *f = objects.get(arc.from()), *t = objects.get(arc.to());
  if (!f || !t) return;
  if (f == t) {
    // A loop: out of the side after the box along the level, round and back
    // in lower down (further right), the loop nested in the node's others.
    const NodeFields& n = f->n();
    LONG index = 0, count = std::max(LONG(1), n.loops);
    if (auto it = loop_index.find(h); it != loop_index.end()) index = std::min(it->second, count - 1);
    LONG half, reach;
    loop_shape(n, horizontal, index, count, half, reach);
    const POINTL c{n.x, n.y};
    out.push_back(c);
    if (horizontal) {
      const LONG bottom = n.y - n.cy / 2;
      for (const POINTL p : {POINTL{n.x - half, bottom}, POINTL{n.x - half, bottom - reach},
                             POINTL{n.x + half, bottom - reach}, POINTL{n.x + half, bottom}})
        out.push_back(p);
    } else {
      const LONG right = n.x - n.cx / 2 + n.cx;
      for (const POINTL p : {POINTL{right, n.y + half}, POINTL{right + reach, n.y + half},
                             POINTL{right + reach, n.y - half}, POINTL{right, n.y - half}})
        out.push_back(p);
    }
    out.push_back(c);
    return;
  }
  const bool up = f->n().level > t->n().level;
  const Object &a = up ? *t : *f, &b = up ? *f : *t;  // upper, lower
  out.push_back(POINTL{a.n().x, a.n().y});
  if (laid_out && band > 0 && b.n().level > a.n().level && size_t(b.n().level) < rows.size() && arc.from() != arc.to()) {
    const size_t span = size_t(b.n().level - a.n().level);
    const std::vector<LONG>* through = nullptr;
    if (span > 1) {
      auto it = lanes.find(h);
      if (it != lanes.end() && it->second.size() == span - 1) through = &it->second;
    }
    if (span == 1 || through) {
      const LONG half = band / 2;
      Ports port;
      if (auto it = ports.find(h); it != ports.end()) port = it->second;
      const std::vector<LONG>* at = nullptr;
      if (auto it = runs.find(h); it != runs.end() && it->second.size() == span) at = &it->second;
      auto add = [&](LONG x, LONG y) {
        if (out.back().x != x || out.back().y != y) out.push_back(POINTL{x, y});
      };
      // Levels run along x when horizontal, along -y otherwise; `add_at`
      // takes a point as (across the levels, along them).
      auto add_at = [&](LONG across, LONG along) {
        if (horizontal) add(across, along);
        else add(along, across);
      };
      const LONG b_across = horizontal ? b.n().x : b.n().y;
      const LONG a_along = horizontal ? a.n().y : a.n().x, b_along = horizontal ? b.n().y : b.n().x;
      const LONG dir = horizontal ? 1 : -1;  // the way deeper levels lie
      add_at(horizontal ? a.n().x : a.n().y, a_along + port.upper);
      for (size_t i = 0; i < span; ++i) {
        const size_t level = size_t(a.n().level) + i;
        const LONG top = i == 0 ? a_along + port.upper : (*through)[i - 1];
        const LONG bottom = i + 1 == span ? b_along + port.lower : (*through)[i];
        if (at && (*at)[i] != std::numeric_limits<LONG>::min()) {
          add_at((*at)[i], top);
          add_at((*at)[i], bottom);
        } else {  // straight across the gap, from band edge to band edge
          add_at(rows[level] + dir * half, top);
          add_at(rows[level + 1] - dir * half, bottom);
        }
      }
      add_at(b_across, b_along + port.lower);
    }
  }
  if (out.back().x != b.n().x || out.back().y != b.n().y || out.size() == 1) out.push_back(POINTL{b.n().x, b.n().y});
  if (up) std::reverse(out.begin(), out.end());
}

namespace {

bool strictly_inside(GPoint p, const RECTL& r) {
  return p.x > r.xLeft && p.x < r.xRight && p.y > r.yBottom && p.y < r.yTop;
}

// Drops the points of a line that lie inside the box from its front, so
// that it starts where it leaves the box (a line whose every point lies
// inside keeps none); answers the index of the line's point that ends its
// first segment now (1 when nothing was dropped).
size_t clip_front(std::vector<GPoint>& line, const RECTL& r) {
  size_t i = 0;
  while (i < line.size() && strictly_inside(line[i], r)) ++i;
  if (i == 0) return 1;
  if (i == line.size()) {
    line.clear();
    return 1;
  }
  // The segment from line[i - 1] (inside) to line[i] (not) leaves the box
  // at the smallest fraction that reaches an edge.
  const GPoint a = line[i - 1], b = line[i];
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t = 1.0;
  if (dx > 0) t = std::min(t, (r.xRight - a.x) / dx);
  if (dx < 0) t = std::min(t, (r.xLeft - a.x) / dx);
  if (dy > 0) t = std::min(t, (r.yTop - a.y) / dy);
  if (dy < 0) t = std::min(t, (r.yBottom - a.y) / dy);
  const GPoint edge{a.x + dx * t, a.y + dy * t};
  line.erase(line.begin(), line.begin() + long(i));
  if (edge.x == line.front().x && edge.y == line.front().y) return i + 1;
  line.insert(line.begin(), edge);
  return i;
}

}  // namespace

void Graph::drawn_route(ULONG h, const Object& arc, std::vector<GPoint>& out, std::vector<POINTL>& scratch,
                        size_t* first) const {
  out.clear();
  if (first) *first = 1;
  route(h, arc, scratch);
  if (scratch.size() < 2) return;
  const Object &f = *objects.get(arc.from()), &t = *objects.get(arc.to());
  const bool from_shown = f.flags() & VOLM_SHOWN, to_shown = t.flags() & VOLM_SHOWN;
  // From box edge to box edge, a straight arc too: a box lies at the corners
  // of its rectangle, half a unit off the centre when its size is odd.
  for (const POINTL& p : scratch) out.push_back(GPoint{double(p.x), double(p.y)});
  size_t at = 1;
  if (from_shown) at = clip_front(out, box_of(f));
  if (to_shown) {
    std::reverse(out.begin(), out.end());
    clip_front(out, box_of(t));
    std::reverse(out.begin(), out.end());
  }
  // Boxes that meet leave nothing between them.
  if (out.size() < 2 || (out.size() == 2 && out[0].x == out[1].x && out[0].y == out[1].y)) out.clear();
  if (first) *first = at;
}

RECTL Graph::drawn_box(const Object& o, double s) const {
  const NodeFields& n = o.n();
  // The box the layout gives (VM_NODERECT), which arcs end on.
  const RECTL g = box_of(o);
  const POINTL a = to_window(g.xLeft, g.yBottom, s), b = to_window(g.xRight, g.yTop, s);
  RECTL r{a.x, a.y, b.x, b.y};
  if (!metrics.known) return r;
  const std::vector<std::string> lines = label(o);
  LONG widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, metrics.width(line));
  const LONG count = LONG(lines.size()), need = count * metrics.line_height + 2 + 2 * kLabelPadY;
  // Down from its top edge to the bottom of its level's band (a row), or
  // about its centre into half the gaps beside it when levels are columns;
  // never over another box or a lane.
  const LONG room = horizontal ? LONG(std::lround((n.cy + kNodeGap) * s))
                               : LONG(std::lround((std::max(band, n.cy) + n.cy) / 2.0 * s));
  if (count > 0 && widest <= r.xRight - r.xLeft - 2 && r.yTop - r.yBottom < need && need <= room) {
    if (!horizontal) {
      r.yBottom = r.yTop - need;
    } else {
      const LONG mid = r.yBottom + (r.yTop - r.yBottom) / 2;
      r.yBottom = mid - need / 2;
      r.yTop = r.yBottom + need;
    }
  }
  return r;
}

RECTL Graph::bounds() const {
  // The shown nodes, and the places of hidden nodes a shown arc runs to
  // (the browser's collapsed arcs end there), so every drawn arc can be
  // scrolled to its end.
  RECTL b{0, 0, 0, 0};
  bool first = true;
  auto take = [&](const Object& o) {
    RECTL r{o.n().x - o.n().cx / 2, o.n().y - o.n().cy / 2, o.n().x - o.n().cx / 2 + o.n().cx, o.n().y - o.n().cy / 2 + o.n().cy};
    if (first) b = r;
    b = RECTL{std::min(b.xLeft, r.xLeft), std::min(b.yBottom, r.yBottom), std::max(b.xRight, r.xRight),
              std::max(b.yTop, r.yTop)};
    first = false;
  };
  std::set<ULONG> hidden;
  for (const auto& [h, o] : node_objects()) {
    if (!o.node()) continue;
    if (o.flags() & VOLM_SHOWN)
      take(o);
    else
      hidden.insert(h);
  }
  if (!hidden.empty()) {
    std::set<ULONG> ends;
    for (const auto& [h, o] : objects)
      if (!o.node() && (o.flags() & VOLM_SHOWN)) {
        if (hidden.count(o.from())) ends.insert(o.from());
        if (hidden.count(o.to())) ends.insert(o.to());
      }
    for (ULONG h : ends)
      if (auto it = objects.find(h); it != objects.end()) take(it->second);
  }
  // Loops beside the boxes, and lanes at a level's end, may lie beyond its nodes.
  std::vector<POINTL> loop;
  for (const auto& [h, index] : loop_index) {
    const Object* o = objects.get(h);
    if (first || !o || !(o->flags() & VOLM_SHOWN)) continue;
    route(h, *o, loop);
    for (const POINTL& p : loop)
      b = RECTL{std::min(b.xLeft, p.x), std::min(b.yBottom, p.y), std::max(b.xRight, p.x), std::max(b.yTop, p.y)};
  }
  for (const auto& [h, along] : lanes) {
    auto it = objects.find(h);
    if (first || it == objects.end() || !(it->second.flags() & VOLM_SHOWN)) continue;
    for (LONG v : along) {
      if (horizontal) {
        b.yBottom = std::min(b.yBottom, v);
        b.yTop = std::max(b.yTop, v);
      } else {
        b.xLeft = std::min(b.xLeft, v);
        b.xRight = std::max(b.xRight, v);
      }
    }
  }
  return b;
}

// Step steps/2 is 1:1; each eighth of the range doubles or halves the size.
double Graph::scale() const { return std::pow(2.0, double(zoom - steps / 2) * 8.0 / double(steps)); }

BarGeometry Graph::bar(bool vertical, LONG cx, LONG cy) const {
  BarGeometry g;
  bool any = false;
  for (const auto& [h, o] : node_objects())
    if ((any = o.node())) break;
  if (!laid_out || !any) return g;
  // The range: the graph with a margin of kNodeGap around it (where a new
  // graph's view starts), and the view itself.
  const RECTL b = bounds();
  const double s = scale();
  double left, bottom, right, top;
  to_graph(0, 0, left, bottom);
  to_graph(cx, cy, right, top);
  double lo, hi, view;
  if (vertical) {
    lo = std::min(double(b.yBottom - kNodeGap), bottom);
    hi = std::max(double(b.yTop + kNodeGap), top);
    g.pos_pels = (hi - top) * s;
    view = cy;
  } else {
    lo = std::min(double(b.xLeft - kNodeGap), left);
    hi = std::max(double(b.xRight + kNodeGap), right);
    g.pos_pels = (left - lo) * s;
    view = cx;
  }
  const double total = (hi - lo) * s;
  g.max_pels = total - view < 0.5 ? 0 : total - view;
  g.pos_pels = std::clamp(g.pos_pels, 0.0, g.max_pels);
  g.unit = std::max(1.0, std::ceil(total / 32767.0));
  g.pos = LONG(std::lround(g.pos_pels / g.unit));
  g.max = LONG(std::lround(g.max_pels / g.unit));
  g.visible = LONG(std::lround(view / g.unit));
  g.total = LONG(std::lround(total / g.unit));
  return g;
}

bool Graph::scroll_by(bool vertical, double pels, LONG cx, LONG cy) {
  const BarGeometry g = bar(vertical, cx, cy);
  const double to = std::clamp(g.pos_pels + pels, 0.0, g.max_pels), by = to - g.pos_pels;
  if (std::abs(by) < 1e-9) return false;
  // Down moves the view towards smaller y; right towards larger x.
  if (vertical) origin_y -= by / scale();
  else origin_x += by / scale();
  scrolled = true;
  return true;
}

bool Graph::scroll_to(bool vertical, double pels, LONG cx, LONG cy) {
  return scroll_by(vertical, pels - bar(vertical, cx, cy).pos_pels, cx, cy);
}

void Graph::set_zoom(LONG step, LONG window_cx, LONG window_cy) {
  step = std::clamp(step, LONG(0), steps - 1);
  // Keep the graph point at the window's centre where it is.
  double gx, gy;
  to_graph(window_cx / 2, window_cy / 2, gx, gy);
  zoom = step;
  double s = scale();
  origin_x = gx - window_cx / 2 / s;
  origin_y = gy - window_cy / 2 / s;
}

void Graph::zoom_area(RECTL r, bool in, LONG window_cx, LONG window_cy) {
  double rw = std::max(LONG(1), std::abs(r.xRight - r.xLeft)), rh = std::max(LONG(1), std::abs(r.yTop - r.yBottom));
  double factor = in ? std::min(window_cx / rw, window_cy / rh) : std::min(rw / window_cx, rh / window_cy);
  double gx, gy;
  to_graph((r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2, gx, gy);
  double wanted = scale() * factor;
  LONG step = LONG(std::floor(std::log2(wanted) * double(steps) / 8.0 + double(steps / 2)));
  zoom = std::clamp(step, LONG(0), steps - 1);
  double s = scale();
  origin_x = gx - window_cx / 2 / s;
  origin_y = gy - window_cy / 2 / s;
  scrolled = true;
}


void Graph::to_graph(LONG wx, LONG wy, double& gx, double& gy) const {
  double s = scale();
  gx = wx / s + origin_x;
  gy = wy / s + origin_y;
}

namespace {

bool types_match(const Object& o, LONG types) {
  return (o.node() && (types & VOLM_TYPE_NODES)) || (!o.node() && (types & VOLM_TYPE_ARCS));
}

// A rectangle with both corners included, in doubles.
struct Span {
  double x0, y0, x1, y1;
};

// Liang-Barsky: the part [t0, t1] of the segment a-b inside the rectangle
// (edges included); false when none.
bool clip_segment(GPoint a, GPoint b, const Span& r, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

double point_distance(GPoint p, GPoint a, GPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
  const double t = len > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// How far the segment a-b passes from the rectangle (0 when it meets it).
double distance(GPoint a, GPoint b, const RECTL& r) {
  double t0, t1;
  const Span s{double(r.xLeft), double(r.yBottom), double(r.xRight), double(r.yTop)};
  if (clip_segment(a, b, s, t0, t1)) return 0;
  auto to_rect = [&](GPoint p) {
    return std::hypot(std::max({s.x0 - p.x, 0.0, p.x - s.x1}), std::max({s.y0 - p.y, 0.0, p.y - s.y1}));
  };
  double d = std::min(to_rect(a), to_rect(b));
  for (const GPoint c : {GPoint{s.x0, s.y0}, GPoint{s.x1, s.y0}, GPoint{s.x0, s.y1}, GPoint{s.x1, s.y1}})
    d = std::min(d, point_distance(c, a, b));
  return d;
}

bool meets(const RECTL& a, const RECTL& b) {
  return a.xLeft <= b.xRight && b.xLeft <= a.xRight && a.yBottom <= b.yTop && b.yBottom <= a.yTop;
}

// The parts of a rectangle (corners included, whole units) that no box
// covers. Past kMaxPieces the rest is left uncovered: a collection over a
// wide rectangle among very many boxes then takes an arc under a box for
// one beside it.
std::vector<RECTL> uncovered(const RECTL& r, const std::vector<RECTL>& boxes) {
  constexpr size_t kMaxPieces = 256;
  std::vector<RECTL> pieces{r}, next;
  for (const RECTL& b : boxes) {
    if (!meets(b, r)) continue;
    next.clear();
    for (const RECTL& p : pieces) {
      if (!meets(p, b)) {
        next.push_back(p);
        continue;
      }
      if (p.xLeft < b.xLeft) next.push_back(RECTL{p.xLeft, p.yBottom, b.xLeft - 1, p.yTop});
      if (p.xRight > b.xRight) next.push_back(RECTL{b.xRight + 1, p.yBottom, p.xRight, p.yTop});
      const LONG x0 = std::max(p.xLeft, b.xLeft), x1 = std::min(p.xRight, b.xRight);
      if (p.yBottom < b.yBottom) next.push_back(RECTL{x0, p.yBottom, x1, b.yBottom - 1});
      if (p.yTop > b.yTop) next.push_back(RECTL{x0, b.yTop + 1, x1, p.yTop});
    }
    pieces.swap(next);
    if (pieces.empty() || pieces.size() > kMaxPieces) break;
  }
  return pieces;
}

}  // namespace

std::vector<RECTL> Graph::shown_boxes(bool graph_units) const {
  std::vector<RECTL> out;
  const double s = scale();
  for (const auto& [h, o] : node_objects()) {
    if (!(o.flags() & VOLM_SHOWN)) continue;
    if (graph_units) {
      out.push_back(box_of(o));
    } else {
      const RECTL b = drawn_box(o, s);  // its top right corner exclusive
      out.push_back(RECTL{b.xLeft, b.yBottom, std::max(b.xLeft, b.xRight - 1), std::max(b.yBottom, b.yTop - 1)});
    }
  }
  return out;
}

void Graph::drawn_line(ULONG h, const Object& arc, bool graph_units, std::vector<GPoint>& out,
                       std::vector<POINTL>& scratch, size_t* first) const {
  drawn_route(h, arc, out, scratch, first);
  if (graph_units) return;
  const double s = scale();
  for (GPoint& p : out) {
    const POINTL w = to_window(p.x, p.y, s);
    p = GPoint{double(w.x), double(w.y)};
  }
}

LONG Graph::drawn_width(const Object& arc) {
  // The owner's emphasis (flag word bit 1) or VM_EMPHASIS 8 widens the line.
  return arc.width() + ((arc.flags() & VOLM_EMPHASISED) || arc.selected() ? 2 : 0);
}

bool Graph::arrowhead(POINTL tip, POINTL from, LONG width, POINTL corners[3]) {
  const double dx = tip.x - from.x, dy = tip.y - from.y, len = std::hypot(dx, dy);
  if (len < 1) return false;
  const double ux = dx / len, uy = dy / len, length = 7.0 + 2 * width, half = 3.0 + width;
  const double bx = tip.x - ux * length, by = tip.y - uy * length;
  corners[0] = POINTL{LONG(std::lround(bx - uy * half)), LONG(std::lround(by + ux * half))};
  corners[1] = POINTL{LONG(std::lround(bx + uy * half)), LONG(std::lround(by - ux * half))};
  corners[2] = tip;
  return true;
}

namespace {

// Whether a triangle and a rectangle share a point.
bool triangle_meets(const POINTL t[3], const RECTL& r) {
  for (int i = 0; i < 3; ++i)
    if (distance(GPoint{double(t[i].x), double(t[i].y)}, GPoint{double(t[(i + 1) % 3].x), double(t[(i + 1) % 3].y)},
                 r) <= 0.5)
      return true;
  // The rectangle wholly inside: its corner inside the triangle.
  const double x = r.xLeft, y = r.yBottom;
  auto side = [&](POINTL a, POINTL b) { return double(b.x - a.x) * (y - a.y) - double(b.y - a.y) * (x - a.x); };
  const double d0 = side(t[0], t[1]), d1 = side(t[1], t[2]), d2 = side(t[2], t[0]);
  return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

}  // namespace

std::vector<ULONG> Graph::in_rect(const RECTL& r, LONG types, bool graph_units) const {
  std::vector<ULONG> found;
  const std::vector<RECTL> boxes = shown_boxes(graph_units);
  // An arc shows only where no box is drawn over it: it is hit in the
  // parts of the rectangle outside every box, within half its line's width
  // and a pel and a half of its line: as wide as it is drawn when
  // emphasised (a click on a selected arc first takes the emphasis away).
  const std::vector<RECTL> open = (types & VOLM_TYPE_ARCS) ? uncovered(r, boxes) : std::vector<RECTL>{};
  std::vector<GPoint> line;
  std::vector<POINTL> scratch;
  size_t node = 0;  // nodes come in handle order, as shown_boxes gives theirs
  for (const auto& [h, o] : objects) {
    if (!(o.flags() & VOLM_SHOWN)) continue;
    if (o.node()) {
      if (meets(boxes[node++], r) && (types & VOLM_TYPE_NODES)) found.push_back(h);
      continue;
    }
    if (open.empty() || !types_match(o, types)) continue;
    drawn_line(h, o, graph_units, line, scratch);
    const double e = graph_units ? 0.0 : o.width() / 2.0 + 1.5;
    bool hit = false;
    for (size_t i = 1; i < line.size() && !hit; ++i)
      for (const RECTL& p : open)
        if (distance(line[i - 1], line[i], p) <= e) {
          hit = true;
          break;
        }
    // In window units an arrowhead is hit where it is drawn, as large as an
    // emphasised arc's (its wings reach past the line's tolerance).
    if (!hit && !graph_units && line.size() >= 2) {
      auto at = [&](size_t i) { return POINTL{LONG(std::lround(line[i].x)), LONG(std::lround(line[i].y))}; };
      POINTL head[3];
      const size_t n = line.size();
      if (o.head_start() && arrowhead(at(0), at(1), o.width() + 2, head))
        for (const RECTL& p : open) hit = hit || triangle_meets(head, p);
      if (o.head_end() && arrowhead(at(n - 1), at(n - 2), o.width() + 2, head))
        for (const RECTL& p : open) hit = hit || triangle_meets(head, p);
    }
    if (hit) found.push_back(h);
  }
  return found;
}

std::vector<ULONG> Graph::along_line(POINTL a, POINTL b, LONG types, bool graph_units,
                                     std::vector<LONG>* points) const {
  std::vector<ULONG> found;
  const std::vector<RECTL> boxes = shown_boxes(graph_units);
  const GPoint ga{double(a.x), double(a.y)}, gb{double(b.x), double(b.y)};
  auto covered = [&](POINTL p) {
    for (const RECTL& box : boxes)
      if (p.x >= box.xLeft && p.x <= box.xRight && p.y >= box.yBottom && p.y <= box.yTop) return true;
    return false;
  };
  std::vector<GPoint> line;
  std::vector<POINTL> scratch;
  size_t node = 0;
  for (const auto& [h, o] : objects) {
    if (!(o.flags() & VOLM_SHOWN)) continue;
    if (o.node()) {
      const RECTL& box = boxes[node++];
      double t0, t1;
      if ((types & VOLM_TYPE_NODES) &&
          clip_segment(ga, gb, Span{double(box.xLeft), double(box.yBottom), double(box.xRight), double(box.yTop)}, t0, t1)) {
        found.push_back(h);
        if (points) points->push_back(0);
      }
      continue;
    }
    if (!types_match(o, types)) continue;
    // The arc where the line crosses it outside every box.
    size_t first = 1;
    drawn_line(h, o, graph_units, line, scratch, &first);
    for (size_t i = 1; i < line.size(); ++i) {
      POINTL meet[2];
      const GPoint p = line[i - 1], q = line[i];
      const int n = intersect(a.x, a.y, b.x - a.x, b.y - a.y, p.x, p.y, q.x - p.x, q.y - p.y, meet);
      bool shows = false;
      for (int k = 0; k < n; ++k) shows = shows || !covered(meet[k]);
      if (shows) {
        found.push_back(h);
        if (points) points->push_back(LONG(first + i - 1));
        break;
      }
    }
  }
  return found;
}

int intersect(double ax, double ay, double adx, double ady, double bx, double by, double bdx, double bdy,
              POINTL out[2]) {
  double den = adx * bdy - ady * bdx;
  double ex = bx - ax, ey = by - ay;
  if (den == 0) {
    if (ex * ady - ey * adx != 0) return 0;  // parallel, apart
    // Collinear: the overlap's ends.
    double len = adx * adx + ady * ady;
    if (len == 0) return 0;
    double t0 = (ex * adx + ey * ady) / len, t1 = ((ex + bdx) * adx + (ey + bdy) * ady) / len;
    if (t0 > t1) std::swap(t0, t1);
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, 1.0);
    if (t0 > t1) return 0;
    out[0] = POINTL{LONG(std::lround(ax + t0 * adx)), LONG(std::lround(ay + t0 * ady))};
    out[1] = POINTL{LONG(std::lround(ax + t1 * adx)), LONG(std::lround(ay + t1 * ady))};
    return t0 == t1 ? 1 : 2;
  }
  double t = (ex * bdy - ey * bdx) / den, u = (ex * ady - ey * adx) / den;
  if (t < 0 || t > 1 || u < 0 || u > 1) return 0;
  out[0] = POINTL{LONG(std::lround(ax + t * adx)), LONG(std::lround(ay + t * ady))};
  return 1;
}

}  // namespace volm
