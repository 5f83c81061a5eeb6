// ktvlq: the browser's command line and start-up load without windows, then
// goals run through a query cursor.
//
//   ktvlq KTVL-ARGUMENTS -- GOAL [DISPLAY [SORT [a|d]]] [-- GOAL ...]
//
// Progress and statistics lines go to standard output, every message box's id
// and text to standard error ("box ID: TEXT"), then for each goal a line
// "goal GOAL", its display table (one line per row; name=value pairs without
// a display pattern) and "status CODE rows N". The exit code is KTVL's, and 1
// when browser files were named and none was loaded (after the box "No
// browser files were loaded."): then no goal runs.
//
// KTVLQ_INJECT provokes failures that cannot be arranged from outside:
// "search=RC" makes every DosSearchPath return RC, "options" hands the loader
// a scope it refuses, "mutex=RC" makes every DosCreateMutexSem return RC;
// ",thread" added runs the start-up on a second thread.
//
// KTVLQ_OPTIONS set prints what the command line was read into (one line a
// field or list entry, see print_command_line) and ends without a start-up;
// KTVLQ_OPTIONS=stdin reads further command lines from standard input, one a
// line with their arguments separated by the character 0x1F, and prints each
// one's record after a line "line N" (its message boxes after "box line N").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os2/seam.h"
#include "ui/ui.h"

namespace {

void print_box(ULONG id, const std::string& text, const std::string&, ULONG) {
  std::fprintf(stderr, "box %lu: %s\n", static_cast<unsigned long>(id), text.c_str());
  std::fflush(stderr);
}

struct Query {
  std::string goal;
  const char* display = nullptr;
  const char* sort = nullptr;
  int order = 0;
};

int run_query(browser::QueryCursor& cursor, const Query& q, prolog::OutStream& out) {
  out << "goal " << q.goal << '\n';
  int code = cursor.execute(q.goal.c_str(), q.display, 0, q.sort, q.order);
  if (code == browser::kRan || code == browser::kEngineError) {
    cursor.rewind();
    while (cursor.next() == 0) {
      if (q.display) {
        cursor.format_row(out);
      } else {
        const browser::ResultTable* t = cursor.current_table();
        for (int c = 0; c < t->column_count(); ++c) {
          if (c) out << ' ';
          const char* v = cursor.column(c);
          out << t->column_name(c) << '=' << (v ? v : "");
        }
      }
      out << '\n';
    }
  }
  out << "status " << static_cast<long long>(code) << " rows " << static_cast<long long>(cursor.row_count()) << '\n';
  out.flush();
  return code;
}

void print_list(const char* name, const std::vector<std::string>& list) {
  for (const std::string& entry : list) std::printf("%s %s\n", name, entry.c_str());
}

void print_command_line(const browser::CommandLine& cl) {
  const browser::LoadOptions& o = cl.options;
  std::printf("scope %s\n", o.facts.scope ? o.facts.scope : "(null)");
  std::printf("switches d%c e%c m%c 4%c 5%c\n", static_cast<char>(o.facts.switch_d), static_cast<char>(o.facts.switch_e),
              static_cast<char>(o.facts.switch_m), static_cast<char>(o.facts.switch_4),
              static_cast<char>(o.facts.switch_5));
  std::printf("verbosity %d\n", static_cast<int>(o.verbosity));
  std::printf("help %d\n", cl.help_at_start ? 1 : 0);
  print_list("B", o.include_dirs);
  print_list("X", o.facts.header_files);
  print_list("S", cl.source_dirs);
  print_list("F", o.browser_files);
  std::printf("count %lu\n", static_cast<unsigned long>(cl.loaded_file_count));
  std::fflush(stdout);
}

struct Startup {
  browser::QueryCursor* cursor;
  const browser::LoadOptions* options;
};

void startup_thread(ULONG_PTR arg) {
  auto* s = reinterpret_cast<Startup*>(arg);
  browser::startup_load(*s->cursor, *s->options);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> ktvl_args{argv[0]};
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) ktvl_args.push_back(argv[i]);
  std::vector<Query> queries;
  while (i < argc) {
    ++i;  // the "--"
    std::vector<const char*> group;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) group.push_back(argv[i]);
    if (group.empty() || group.size() > 4 || (group.size() == 4 && std::strcmp(group[3], "a") != 0 &&
                                              std::strcmp(group[3], "d") != 0)) {
      std::fprintf(stderr, "usage: ktvlq KTVL-ARGUMENTS -- GOAL [DISPLAY [SORT [a|d]]] [-- ...]\n");
      return 2;
    }
    Query q;
    q.goal = group[0];
    if (group.size() > 1) q.display = group[1];
    if (group.size() > 2) q.sort = group[2];
    if (group.size() > 3) q.order = group[3][0] == 'd' ? 1 : 0;
    queries.push_back(q);
  }

  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  browser::set_help_target(hab, nullptr);
  browser::MessageBox::set_observer(print_box);

  browser::CommandLine cl;
  browser::parse_command_line(static_cast<int>(ktvl_args.size()), ktvl_args.data(), cl);
  if (const char* mode = std::getenv("KTVLQ_OPTIONS")) {
    print_command_line(cl);
    if (std::strcmp(mode, "stdin") == 0) {
      std::string line;
      for (int n = 1;; ++n) {
        line.clear();
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        std::vector<std::string> words;
        std::size_t start = 0;
        while (!line.empty() && start <= line.size()) {
          std::size_t end = line.find('\x1f', start);
          if (end == std::string::npos) end = line.size();
          words.push_back(line.substr(start, end - start));
          start = end + 1;
        }
        std::vector<const char*> args{argv[0]};
        for (const std::string& w : words) args.push_back(w.c_str());
        std::printf("line %d\n", n);
        std::fflush(stdout);
        std::fprintf(stderr, "box line %d\n", n);
        std::fflush(stderr);
        browser::CommandLine again;
        browser::parse_command_line(static_cast<int>(args.size()), args.data(), again);
        print_command_line(again);
      }
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }

  std::string scope_refused = "every";
  bool on_thread = false;
  if (const char* inject = std::getenv("KTVLQ_INJECT")) {
    std::string what = inject;
    if (what.rfind("search=", 0) == 0) SeamFailSearchPath(static_cast<APIRET>(std::atol(what.c_str() + 7)));
    if (what.rfind("options", 0) == 0) cl.options.facts.scope = scope_refused.c_str();
    if (what.rfind("mutex=", 0) == 0) SeamFailCreateMutexSem(static_cast<APIRET>(std::atol(what.c_str() + 6)));
    on_thread = what.find(",thread") != std::string::npos;
  }

  browser::QueryCursor cursor;
  if (on_thread) {
    Startup startup{&cursor, &cl.options};
    TID tid = 0;
    if (DosCreateThread(&tid, startup_thread, reinterpret_cast<ULONG_PTR>(&startup), CREATE_READY, 524288) != NO_ERROR)
      return 2;
    DosWaitThread(&tid, DCWW_WAIT);
  } else {
    browser::startup_load(cursor, cl.options);
  }
  SeamFailSearchPath(0);

  // Goals over a database that lacks every file asked for would answer as
  // if the files held nothing.
  int exit_code = !cl.options.browser_files.empty() && browser::files_loaded() == 0 ? 1 : 0;
  prolog::OutStream& out = prolog::console_output();
  if (exit_code == 0)
    for (const Query& q : queries) run_query(cursor, q, out);
  out.flush();
  cursor.reset();
  browser::end_startup();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return exit_code;
}
