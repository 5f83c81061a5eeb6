// Repaint rate of a large window drawn as a graph of 1,000 boxes with their
// edges and labels: headless (the rasteriser only) beside the X11 screen
// under an Xvfb server of its own, in one run. A program, not a timed test.
//   usage: x11_repaint_bench [SECONDS]
// Each half runs in a child process, since the back end is chosen once per
// process; the child prints its repaints per second.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os2/pmwin.h"
#include "pm_record.h"
#include "pm_testkit.h"

namespace {

constexpr int kNodes = 1000;
constexpr LONG kCx = 1000, kCy = 740;

MRESULT EXPENTRY graph_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  RECTL all{0, 0, kCx, kCy};
  WinFillRect(hps, &all, CLR_WHITE);
  // 40 columns of 25 boxes; each box joined to one in the next column.
  for (int i = 0; i < kNodes; ++i) {
    LONG col = i / 25, row = i % 25;
    LONG x = 4 + col * 25, y = 4 + row * 29;
    GpiSetColor(hps, CLR_BLACK);
    if (col + 1 < kNodes / 25) {
      POINTL from{x + 20, y + 8}, to{x + 25, 4 + ((row * 7 + 3) % 25) * 29 + 8};
      GpiMove(hps, &from);
      GpiLine(hps, &to);
    }
    POINTL a{x, y}, b{x + 19, y + 17};
    GpiSetColor(hps, (i % 3) ? CLR_PALEGRAY : CLR_CYAN);
    GpiMove(hps, &a);
    GpiBox(hps, DRO_FILL, &b, 0, 0);
    GpiSetColor(hps, CLR_BLACK);
    GpiMove(hps, &a);
    GpiBox(hps, DRO_OUTLINE, &b, 0, 0);
    POINTL t{x + 2, y + 4};
    GpiCharStringAt(hps, &t, 2, const_cast<PCH>("fn"));
  }
  WinEndPaint(hps);
  return nullptr;
}

// The child: repaints for `seconds`, each repaint taken to pels: by the
// rasteriser headless, on the screen (waited for until X shows it) under X;
// prints repaints per second.
int child(double seconds) {
  const char* backend = std::getenv("TOOLSET_PM_BACKEND");
  bool headless = !backend || std::string(backend) == "record";
  pmtest::Driver driver;
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 100);
  WinRegisterClass(hab, "BenchGraph", graph_proc, 0, 0);
  HWND w = WinCreateWindow(HWND_DESKTOP, "BenchGraph", "graph", WS_VISIBLE, 10, 10, kCx, kCy, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  driver.wait_idle();
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    WinInvalidateRect(w, nullptr, FALSE);
    WinUpdateWindow(w);
    driver.wait_idle();
    if (headless) {
      LONG cx = 0, cy = 0;
      if (pmtest::render_window(w, cx, cy).empty()) return 1;
    }
    ++n;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("%.2f\n", n / elapsed);
  return 0;
}

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs this program as a child under env, answering its rate (negative: failed).
double measure(const std::string& self, const std::string& env, double seconds, const std::string& out) {
  std::filesystem::remove(out);
  if (run("env " + env + " " + self + " --child " + std::to_string(seconds) + " > " + out) != 0) return -1;
  std::ifstream in(out);
  double rate = -1;
  in >> rate;
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(std::atof(argv[2]));
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string dir = std::filesystem::temp_directory_path() / ("x11-bench-" + std::to_string(getpid()));
  std::string fixture = XVFB_FIXTURE;
  double headless = measure(self, "-u DISPLAY TOOLSET_PM_BACKEND=record", seconds, dir + ".headless");
  if (run(fixture + " start " + dir + " > /dev/null") != 0) {
    std::fprintf(stderr, "x11_repaint_bench: Xvfb did not start\n");
    return 1;
  }
  std::string display;
  std::ifstream(dir + "/display") >> display;
  double x11 = measure(self, "DISPLAY=" + display + " TOOLSET_PM_BACKEND=x11", seconds, dir + ".x11");
  run(fixture + " stop " + dir);
  std::filesystem::remove_all(dir);
  std::filesystem::remove(dir + ".headless");
  std::filesystem::remove(dir + ".x11");
  if (headless <= 0 || x11 <= 0) {
    std::fprintf(stderr, "x11_repaint_bench: a run failed (headless %.2f, x11 %.2f)\n", headless, x11);
    return 1;
  }
  std::printf("graph of %d nodes, %ldx%ld window, %.1f s each\n", kNodes, long(kCx), long(kCy), seconds);
  std::printf("headless rasteriser: %8.2f repaints/s\n", headless);
  std::printf("X11 under Xvfb:      %8.2f repaints/s\n", x11);
  std::printf("ratio X11/headless:  %8.2f (aim: at least 0.80)\n", x11 / headless);
  return 0;
}
