// ktvlq: the browser's command line and start-up load without windows, then
// goals run through a query cursor.
//
//   ktvlq KTVL-ARGUMENTS -- GOAL [DISPLAY [SORT [a|d]]] [-- GOAL ...]
//
// Progress and statistics lines go to standard output, every message box's id
// and text to standard error ("box ID: TEXT"), then for each goal a line
// "goal GOAL", its display table (one line per row; name=value pairs without
// a display pattern) and "status CODE rows N". The exit code is KTVL's.
//
// KTVLQ_INJECT provokes failures that cannot be arranged from outside:
// "search=RC" makes every DosSearchPath return RC, "options" hands the loader
// a scope it refuses, "mutex=RC" makes every DosCreateMutexSem return RC;
// ",thread" added runs the start-up on a second thread.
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

  prolog::OutStream& out = prolog::console_output();
  for (const Query& q : queries) run_query(cursor, q, out);
  out.flush();
  cursor.reset();
  browser::end_startup();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
