// The List window over tvlgen's generated unit (100,000 objects, 1,000,000
// cross-references; list limit raised): time from the Search Database
// dialog's OK to the first paint of the list box holding rows, and from
// Descending to the paint that shows the descending order; beside the query
// layer alone (execute with the window's goal and display pattern, then the
// descending sort) in the same run. A program, not a timed test:
//   browser_list_bench [OBJECTS XREFS]
#include <cstdlib>

#include "app/list_window.h"
#include "bench_program.h"
#include "tvl_bench_unit.h"

using namespace browser_bench;

namespace {

struct PaintWatch {
  PFNWP old_proc = nullptr;
  Clock::time_point first_rows{};      // first paint with rows
  std::atomic<bool> rows_seen{false};
  std::string descending_top;          // the row Descending puts first
  std::atomic<bool> want_descending{false};
  Clock::time_point descending{};      // first paint showing it first
  std::atomic<bool> descending_seen{false};
};
PaintWatch g_watch;

std::string item_text(HWND list, LONG i) {
  char text[512] = {};
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), text);
  return text;
}

// Runs on the List window's thread: notes the paints the benchmark waits for.
MRESULT EXPENTRY watch_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT r = g_watch.old_proc(hwnd, msg, mp1, mp2);
  if (msg != WM_PAINT) return r;
  const LONG count = LONGFROMMP(WinSendMsg(hwnd, LM_QUERYITEMCOUNT, nullptr, nullptr));
  if (count > 0 && !g_watch.rows_seen.load()) {
    g_watch.first_rows = Clock::now();
    g_watch.rows_seen = true;
  }
  if (count > 0 && g_watch.want_descending.load() && !g_watch.descending_seen.load() &&
      item_text(hwnd, 0) == g_watch.descending_top) {
    g_watch.descending = Clock::now();
    g_watch.descending_seen = true;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t objects = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 100000;
  const std::uint32_t xrefs = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 1000000;
  PmSetListBoxItemLimit(4 * objects + 1000);
  Program program("list_bench");
  program.write("bench.tvl", tvlgen::bench_unit(objects, xrefs));

  Clock::time_point search_ok{};
  program.driver().on_dialog(5084, [&search_ok](HWND dlg) {
    bool ok = Program::pick(dlg, 5086, "All Names");
    search_ok = Clock::now();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  const Clock::time_point load_start = Clock::now();
  if (!program.start({"bench.tvl"}) || !program.started_up()) {
    std::fprintf(stderr, "browser_list_bench: the program did not start\n");
    return 1;
  }
  const double load = seconds_between(load_start, Clock::now());
  auto lists = Program::windows(browser::kListWindow);
  auto* w = lists.empty() ? nullptr : dynamic_cast<browser::ListWindow*>(lists[0].window);
  if (!w || !w->list_box) {
    std::fprintf(stderr, "browser_list_bench: no List window\n");
    return 1;
  }
  g_watch.old_proc = WinSubclassWindow(w->list_box, watch_proc);

  // Shown, the window asks for a search at once; the dialog takes All Names.
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(lists[0].tid));
  if (!program.wait_until([&] { return g_watch.rows_seen.load() && !w->busy(); }, 300)) {
    std::fprintf(stderr, "browser_list_bench: the search showed no rows (files %u, rows %d, visible %d)\n",
                 browser::known_file_count(), w->shown_rows.load(), int(WinIsWindowVisible(w->list_box)));
    return 1;
  }
  const int rows = w->shown_rows.load();
  const double search = seconds_between(search_ok, g_watch.first_rows);
  const std::string goal = w->goal_text;

  // The query layer alone: the same goal and pattern, then the same sort.
  browser::QueryCursor cursor;
  Clock::time_point t = Clock::now();
  cursor.execute(goal.c_str(), "%(QName)");
  const double layer_execute = seconds_between(t, Clock::now());
  const int layer_rows = cursor.row_count();
  t = Clock::now();
  cursor.sort("%(QName)", 1);
  const double layer_sort = seconds_between(t, Clock::now());
  // The row Descending puts first (the window shows the QName column).
  const int qname = cursor.column_index("QName");
  g_watch.descending_top = layer_rows > 0 && cursor.cell(0, qname) ? cursor.cell(0, qname) : "";
  cursor.reset();

  g_watch.want_descending = true;
  const Clock::time_point sort_start = Clock::now();
  WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(5019), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  if (!program.wait_until([&] { return g_watch.descending_seen.load() && !w->busy(); })) {
    std::fprintf(stderr, "browser_list_bench: Descending was not shown\n");
    return 1;
  }
  const double descending = seconds_between(sort_start, g_watch.descending);
  const int code = program.exit();

  std::printf("List window over %u objects, %u cross-references (start-up load %.2f s)\n", objects, xrefs, load);
  std::printf("  goal %s: window %d rows, query layer %d rows\n", goal.c_str(), rows, layer_rows);
  std::printf("  window: Search to first row painted   %8.3f s   query layer execute  %8.3f s   ratio %.2f\n",
              search, layer_execute, search / layer_execute);
  std::printf("  window: Descending to its display     %8.3f s   query layer sort     %8.3f s   ratio %.2f\n",
              descending, layer_sort, descending / layer_sort);
  std::printf("  both steps: window %8.3f s, query layer %8.3f s, ratio %.2f (aim: at most 2)\n",
              search + descending, layer_execute + layer_sort, (search + descending) / (layer_execute + layer_sort));
  if (rows != layer_rows || code != 0) {
    std::fprintf(stderr, "browser_list_bench: rows differ or the program exited with %d\n", code);
    return 1;
  }
  return 0;
}
