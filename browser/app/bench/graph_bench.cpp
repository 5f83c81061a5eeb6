// An inheritance graph of generated classes, each deriving from an earlier
// one, first handed to the graph control alone as the Graph window's worker
// hands it over (display off, a node and then its base arc per class, by
// sends), laid out and painted once; then the same classes as a browser file
// in the program, where a Graph window's Search Database (Inheritance, Expand
// All) runs from the dialog's OK to the first paint: the goals, node and arc
// creation (handed by the worker to the window thread in one send), layout
// and paint. Beside Graphviz
// `dot -Tplain` laying out the same graph. Wall times of each step. A
// program, not a timed test:
//   browser_graph_bench [CLASSES]
#include <cstdlib>
#include <string>
#include <vector>

#include "app/graph_window.h"
#include "bench_program.h"
#include "os2/os2.h"
#include "tvl_text.h"
#include "volm.h"

using namespace browser_bench;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The base of class i (> 0): an earlier class, spread over the earlier ones
// so that the graph has many levels and wide ones.
std::uint32_t base_of(std::uint32_t i) { return static_cast<std::uint32_t>((i * 2654435761ull >> 7) % i); }

MRESULT send(HWND w, ULONG msg, const void* mp2) {
  return WinSendMsg(w, msg, nullptr, MPFROMP(const_cast<void*>(mp2)));
}

// The classes as a browser file: class i defined on line 2i+1 of classes.h,
// its public base named on line 2i+2.
std::string classes_text(std::uint32_t classes) {
  std::string text = "objfile \"classes.obj\"\nfile \"classes.h\" 1000 0 0 " + std::to_string(2 * classes) + "\n";
  text += "range 0 1 " + std::to_string(2 * classes) + " 0 " + std::to_string(2 * classes - 1) + "\n";
  for (std::uint32_t i = 0; i < classes; ++i) text += "object class \"C" + std::to_string(i) + "\" none none 0\n";
  for (std::uint32_t i = 0; i < classes; ++i) {
    text += "xref define " + std::to_string(2 * i + 1) + " 7 " + std::to_string(i) + " none none\n";
    if (i > 0)
      text += "xref base|bpublic " + std::to_string(2 * i + 2) + " 16 " + std::to_string(base_of(i)) + " " +
              std::to_string(i) + " 1\n";
  }
  return text;
}

// What the Graph window's control goes through, noted on the window's
// thread: the worker empties the control once the goals have run, the
// window thread creates nodes and arcs, the worker asks for the layout, and
// the window paints.
struct ControlWatch {
  PFNWP old_proc = nullptr;
  Clock::time_point emptied{}, layout_start{}, layout_end{}, painted{};
  std::atomic<bool> armed{false}, emptied_seen{false}, laid_out{false}, paint_seen{false};
  std::atomic<long> nodes{0}, arcs{0};
};
ControlWatch g_watch;

MRESULT EXPENTRY watch_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The search empties the whole graph (no object named) once its goals ran.
  if (msg == VM_DELETE && !mp2 && g_watch.armed.load() && !g_watch.emptied_seen.load()) {
    g_watch.emptied = Clock::now();
    g_watch.emptied_seen = true;
  }
  const bool layout = msg == VM_RELAYOUT && g_watch.emptied_seen.load() && !g_watch.laid_out.load();
  if (layout) g_watch.layout_start = Clock::now();
  MRESULT r = g_watch.old_proc(hwnd, msg, mp1, mp2);
  if (msg == NET_CREATERNODE && LONGFROMMR(r)) ++g_watch.nodes;
  if (msg == VM_CREATEARC && LONGFROMMR(r)) ++g_watch.arcs;
  if (layout) {
    g_watch.layout_end = Clock::now();
    g_watch.laid_out = true;
  }
  if (msg == WM_PAINT && g_watch.laid_out.load() && !g_watch.paint_seen.load()) {
    g_watch.painted = Clock::now();
    g_watch.paint_seen = true;
  }
  return r;
}

// The Graph window in the program; false when it could not be measured.
bool window_part(std::uint32_t classes, double dot_layout) {
  Program program("graph_bench");
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!tvlgen::translate(classes_text(classes), bytes, error)) {
    std::fprintf(stderr, "browser_graph_bench: %s\n", error.c_str());
    return false;
  }
  program.write("classes.tvl", bytes);
  Clock::time_point search_ok{};
  program.driver().on_dialog(5862, [&search_ok](HWND dlg) {
    bool ok = Program::pick(dlg, 5864, "Inheritance");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5872), nullptr);
    ok = ok && Program::pick(dlg, 5864, "Expand All");
    search_ok = Clock::now();
    g_watch.armed = true;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5865 : 5867), nullptr);
  });
  if (!program.start({"classes.tvl"}) || !program.started_up()) {
    std::fprintf(stderr, "browser_graph_bench: the program did not start\n");
    return false;
  }
  auto graphs = Program::windows(browser::kGraphWindow);
  auto* w = graphs.empty() ? nullptr : dynamic_cast<browser::GraphWindow*>(graphs[0].window);
  if (!w || !w->graph_hwnd) {
    std::fprintf(stderr, "browser_graph_bench: no Graph window\n");
    return false;
  }
  g_watch.old_proc = WinSubclassWindow(w->graph_hwnd, watch_proc);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(graphs[0].tid));
  if (!program.wait_until([&] { return g_watch.paint_seen.load() && !w->busy(); })) {
    std::fprintf(stderr, "browser_graph_bench: the graph was not painted\n");
    return false;
  }
  std::printf("Graph window, Inheritance, Expand All over the same classes\n");
  std::printf("  goals (OK to the graph emptied)        %8.3f s\n", seconds_between(search_ok, g_watch.emptied));
  std::printf("  %ld nodes and %ld arcs               %8.3f s\n", g_watch.nodes.load(), g_watch.arcs.load(),
              seconds_between(g_watch.emptied, g_watch.layout_start));
  const double layout = seconds_between(g_watch.layout_start, g_watch.layout_end);
  std::printf("  layout                                 %8.3f s", layout);
  if (dot_layout > 0) std::printf("   layout ratio window/dot %.2f (aim: at most 1)", layout / dot_layout);
  std::printf("\n");
  std::printf("  to the first paint after it            %8.3f s\n",
              seconds_between(g_watch.layout_end, g_watch.painted));
  std::printf("  Search to first paint                  %8.3f s   (aim: under 3 s)\n",
              seconds_between(search_ok, g_watch.painted));
  return program.exit() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t classes = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 10000;
  if (classes < 2) {
    std::fprintf(stderr, "usage: browser_graph_bench [CLASSES >= 2]\n");
    return 2;
  }
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!hmq || volmRegister(hab, 0) != 0) {
    std::fprintf(stderr, "browser_graph_bench: no message queue or graph control\n");
    return 1;
  }
  HWND graph = WinCreateWindow(HWND_DESKTOP, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 800, 600, 0, HWND_TOP, 1, nullptr,
                               nullptr);
  if (!graph) {
    std::fprintf(stderr, "browser_graph_bench: the graph control was not created\n");
    return 1;
  }
  VOLMSETTINGS off{};
  off.flMask = VOLMS_DISPLAY;
  off.usDisplay = 0;
  send(graph, VM_SETSETTINGS, &off);

  Clock::time_point start = Clock::now();
  std::vector<ULONG> nodes(classes);
  for (std::uint32_t i = 0; i < classes; ++i) {
    const std::string key = "C" + std::to_string(i);
    VOLMNODE n{};
    n.pszLabel = reinterpret_cast<PCSZ>(key.c_str());
    n.cx = 40;
    n.cy = 28;
    nodes[i] = LONGFROMMR(send(graph, NET_CREATERNODE, &n));
    if (!nodes[i]) {
      std::fprintf(stderr, "browser_graph_bench: node %u refused\n", i);
      return 1;
    }
    if (i == 0) continue;
    VOLMARC a{};
    a.hnodeFrom = nodes[base_of(i)];
    a.hnodeTo = nodes[i];
    a.lColor = CLR_BLUE;
    if (!LONGFROMMR(send(graph, VM_CREATEARC, &a))) {
      std::fprintf(stderr, "browser_graph_bench: arc to %u refused\n", i);
      return 1;
    }
  }
  const double create = seconds_since(start);
  start = Clock::now();
  WinSendMsg(graph, VM_RELAYOUT, nullptr, nullptr);
  const double layout = seconds_since(start);
  start = Clock::now();
  VOLMSETTINGS on{};
  on.flMask = VOLMS_DISPLAY;
  on.usDisplay = 1;
  send(graph, VM_SETSETTINGS, &on);
  WinUpdateWindow(graph);
  const double paint = seconds_since(start);

  // The same graph for dot: boxes of the control's node size in inches.
  const fs::path dir = fs::temp_directory_path() / ("graph_bench." + std::to_string(classes));
  fs::create_directories(dir);
  {
    std::ofstream dot(dir / "graph.dot");
    dot << "digraph inheritance {\n  node [shape=box, label=\"\", width=0.56, height=0.39, fixedsize=true];\n";
    for (std::uint32_t i = 1; i < classes; ++i) dot << "  C" << base_of(i) << " -> C" << i << ";\n";
    dot << "}\n";
  }
  const std::string command =
      "dot -Tplain -o '" + (dir / "graph.plain").string() + "' '" + (dir / "graph.dot").string() + "'";
  start = Clock::now();
  const int rc = std::system(command.c_str());
  const double dot_layout = seconds_since(start);

  std::printf("inheritance of %u classes\n", classes);
  std::printf("  control: nodes and arcs by sends %8.3f s\n", create);
  std::printf("  control: layout                  %8.3f s\n", layout);
  std::printf("  control: first paint             %8.3f s\n", paint);
  const bool dot_ran = rc == 0 && fs::exists(dir / "graph.plain") && fs::file_size(dir / "graph.plain") > 0;
  if (dot_ran)
    std::printf("  dot -Tplain (whole process)      %8.3f s   layout ratio control/dot %.2f\n", dot_layout,
                layout / dot_layout);
  else
    std::printf("  dot -Tplain: not run (Debian package graphviz)\n");
  fs::remove_all(dir);
  WinDestroyWindow(graph);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return window_part(classes, dot_ran ? dot_layout : 0) ? 0 : 1;
}
