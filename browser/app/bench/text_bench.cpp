// The Text window over a generated source of 200,000 lines holding 1,000
// occurrences of one function, and a second file holding one more: time
// from Query Object's OK to the first occurrence shown, per Next within the
// big file (the editor keeps its text), and per move into the other file and
// back (each reads the file it moves to), in one run. The object is asked
// for by the id the loader gave it (all_names), not by its place in the
// browser file: the database numbers objects itself. A program, not a timed
// test:
//   browser_text_bench [LINES OCCURRENCES]
#include <cstdlib>
#include <string>

#include "app/text_window.h"
#include "bench_program.h"
#include "tvl_text.h"

using namespace browser_bench;

namespace {

std::string window_text(HWND hwnd) {
  char text[1024] = {};
  WinQueryWindowText(hwnd, sizeof text, text);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 2 ? std::atol(argv[1]) : 200000;
  const long uses = argc > 2 ? std::atol(argv[2]) : 1000;
  if (lines < 10 || uses < 2 || uses > lines) {
    std::fprintf(stderr, "usage: browser_text_bench [LINES >= 10 OCCURRENCES in 2..LINES]\n");
    return 2;
  }
  Program program("text_bench");
  // big.cpp: the function defined on line 1 and used on `uses` lines spread
  // over the file; other.cpp: one use on line 5. Usage lists the uses.
  const long step = (lines - 1) / uses;
  std::string big, text = "objfile \"bench.obj\"\nfile \"big.cpp\" 1000 0 0 " + std::to_string(lines) +
                          "\nfile \"other.cpp\" 1000 0 0 10\n";
  text += "range 0 1 " + std::to_string(lines) + " 0 " + std::to_string(uses + 1) + "\n";
  text += "range 1 1 10 " + std::to_string(uses + 1) + " 1\n";
  text += "object function \"target\" \"int target(int)\" none 0\n";
  text += "xref define 1 5 0 none none\n";
  for (long i = 1; i <= uses; ++i) text += "xref use " + std::to_string(1 + i * step) + " 9 0 none none\n";
  text += "xref use 5 9 0 none none\n";
  for (long l = 1; l <= lines; ++l)
    big += l == 1 ? "int target(int v) { return v; }\n"
                  : (l - 1) % step == 0 && (l - 1) / step <= uses ? "  x = target(x);\n" : "  y = y + 1;\n";
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!tvlgen::translate(text, bytes, error)) {
    std::fprintf(stderr, "browser_text_bench: %s\n", error.c_str());
    return 1;
  }
  program.write("bench.tvl", bytes);
  fs::create_directories(program.dir() / "src");
  std::ofstream(program.dir() / "src" / "big.cpp", std::ios::binary) << big;
  std::ofstream(program.dir() / "src" / "other.cpp", std::ios::binary)
      << "int f();\n\nint g(int x) {\n  int y = 0;\n  return target(x);\n}\n\n\n\n\n";

  program.driver().on_dialog(6620, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(6623), nullptr); });
  if (!program.start({"/S" + (program.dir() / "src").string(), "bench.tvl"}) || !program.started_up()) {
    std::fprintf(stderr, "browser_text_bench: the program did not start\n");
    return 1;
  }
  auto texts = Program::windows(browser::kTextWindow);
  auto* w = texts.empty() ? nullptr : dynamic_cast<browser::TextWindow*>(texts[0].window);
  if (!w) {
    std::fprintf(stderr, "browser_text_bench: no Text window\n");
    return 1;
  }
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(texts[0].tid));
  program.wait_until([&] { return WinIsWindowVisible(w->frame_hwnd) && !w->busy(); });

  // The id the database gave the function.
  browser::QueryCursor ids;
  ids.execute("all_names(ID,target,QName,Kind)", nullptr);
  if (ids.row_count() != 1 || !ids.cell(0, 0)) {
    std::fprintf(stderr, "browser_text_bench: the database holds %d objects named target\n", ids.row_count());
    return 1;
  }
  browser::HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "%s", ids.cell(0, 0));
  ids.reset();
  entry.set_name("target");
  entry.set_kind("function");
  browser::history_add(entry);

  auto occurrence = [&] { return window_text(WinWindowFromID(w->client_hwnd, 6517)); };
  const std::string total = " of " + std::to_string(uses + 1) + ")";
  auto at = [&](long n) { return "(" + std::to_string(n) + total; };
  auto shows = [&](long n) {
    const std::string f = occurrence();
    return f.size() >= at(n).size() && f.compare(f.size() - at(n).size(), std::string::npos, at(n)) == 0;
  };
  Clock::time_point ok{};
  program.driver().on_dialog(6600, [&ok](HWND dlg) {
    bool picked = Program::pick(dlg, 6602, "Usage");
    ok = Clock::now();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(picked ? 6603 : 6605), nullptr);
  });
  WinSendMsg(w->editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
  WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(6532), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  if (!program.wait_until([&] { return shows(1) && !w->busy(); })) {
    std::fprintf(stderr, "browser_text_bench: no first occurrence (field \"%s\")\n", occurrence().c_str());
    return 1;
  }
  const double first = seconds_between(ok, Clock::now());
  const bool first_in_big = occurrence().find("big.cpp") != std::string::npos;

  // Steps the window by one command and waits until it shows occurrence n.
  auto move = [&](USHORT command, long n) {
    Clock::time_point start = Clock::now();
    WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    if (!program.wait_until([&] { return shows(n) && !w->busy(); })) return -1.0;
    return seconds_between(start, Clock::now());
  };
  // Next within the big file, from occurrence 1 on.
  const int kSteps = 20;
  double within = 0;
  long n = 1;
  for (int i = 0; i < kSteps; ++i) {
    double t = move(6523, ++n);
    if (t < 0) {
      std::fprintf(stderr, "browser_text_bench: Next did not reach %ld\n", n);
      return 1;
    }
    within += t;
  }
  within /= kSteps;
  // Back to the first, then across the files: Previous from the first
  // wraps to the last occurrence, Next from the last wraps to the first.
  for (; n > 1; --n) move(6524, n - 1);
  const double to_last = move(6524, uses + 1);
  const std::string last_field = occurrence();
  const double to_first = move(6523, 1);
  const bool crosses = first_in_big && last_field.find("other.cpp") != std::string::npos;
  const int code = program.exit();

  std::printf("Text window: %ld-line source with %ld occurrences of target, one more in a second file\n", lines,
              uses);
  std::printf("  Query Object to the first occurrence shown   %8.4f s   (aim: under 0.5 s)\n", first);
  std::printf("  Next within the file (mean of %d)            %8.4f s\n", kSteps, within);
  if (crosses) {
    std::printf("  Previous into the other file (reads it)      %8.4f s   ratio to a move within %.1f\n", to_last,
                to_last / within);
    std::printf("  Next back into the big file (reads it)       %8.4f s   ratio to a move within %.1f (aim: 20 or more)\n",
                to_first, to_first / within);
  } else {
    std::printf("  the last occurrence is not in the other file (\"%s\"): no move across files measured\n",
                last_field.c_str());
  }
  return code == 0 && to_last >= 0 && to_first >= 0 ? 0 : 1;
}
