// An inheritance graph of generated classes, each deriving from an earlier
// one, handed to the graph control as the Graph window's worker hands it
// over (display off, a node and then its base arc per class, by sends), laid
// out and painted once; beside Graphviz `dot -Tplain` laying out the same
// graph. Wall times of each step. A program, not a timed test:
//   browser_graph_bench [CLASSES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os2/os2.h"
#include "volm.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The base of class i (> 0): an earlier class, spread over the earlier ones
// so that the graph has many levels and wide ones.
std::uint32_t base_of(std::uint32_t i) { return static_cast<std::uint32_t>((i * 2654435761ull >> 7) % i); }

MRESULT send(HWND w, ULONG msg, const void* mp2) {
  return WinSendMsg(w, msg, nullptr, MPFROMP(const_cast<void*>(mp2)));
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
  if (rc == 0 && fs::exists(dir / "graph.plain") && fs::file_size(dir / "graph.plain") > 0)
    std::printf("  dot -Tplain (whole process)      %8.3f s   layout ratio control/dot %.2f\n", dot_layout,
                layout / dot_layout);
  else
    std::printf("  dot -Tplain: not run (Debian package graphviz)\n");
  fs::remove_all(dir);
  WinDestroyWindow(graph);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
