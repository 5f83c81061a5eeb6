// tvlrun: test driver of the browser-file loader. Works through its
// arguments in order:
//
//   -c FILE      consult a rule file
//   -s SCOPE     scope option; -e/-m/-d +|-: the switches; -x PATTERN: an
//                exclusion pattern (options take effect at the first load)
//   -l TVL       load a browse-information file: "load TVL RC"
//   -u PATH      unload a source or header: "unload PATH RC"
//   -g GOAL      solve a goal: one line per solution, then "yes N" or "no"
//   -t SECONDS   give the next loaded file this modification time
//   --copy FROM TO   replace a file by a copy of another, written through
//                the platform (so a pinned clock stamps it)
//   --pin SECONDS    pin the platform's clock at these seconds since 1970
//   --dump       every pd_ fact, predicates in name order, clauses in order
//   --stats      the load totals
//   --fail-alloc N   the Nth allocation of the next load or unload fails (0:
//                none); "allocations COUNT" follows its result
//
// Messages the loader reports are printed as "message ID INSERT", its
// warnings as "warning LINE".
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <string>
#include <vector>

#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/store.h"
#include "prolog/streams.h"
#include "prolog/writer.h"
#include "tvlload/loader.h"

#define INCL_DOSFILEMGR
#include <os2/os2.h>
#include <os2/seam.h>

namespace {
// Allocations of a step after --fail-alloc N: the Nth fails (0: none, only
// counted); -1 when the step is not watched.
long long g_fail_at = -1;
long long g_allocations = 0;
bool g_armed = false;
void* allocate(std::size_t n) {
  if (g_armed && ++g_allocations == g_fail_at) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace prolog;

namespace {

OutStream& out() { return *EngineStreams::get().output; }

class PrintedMessages final : public tvl::LoaderMessages {
 public:
  void report(tvl::Box box, int id, const std::string& insert) override {
    out() << "message " << static_cast<long long>(id) << (box == tvl::Box::help_error ? " help " : " ") << insert
          << '\n';
  }
  void warning(const std::string& line) override { out() << "warning " << line << '\n'; }
};

// Copies a file through the platform's file calls; false when any fails.
bool copy_through_platform(const std::string& from, const std::string& to) {
  HFILE in = 0, out = 0;
  ULONG action = 0;
  if (DosOpen(from.c_str(), &in, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
    return false;
  bool ok = DosOpen(to.c_str(), &out, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr) == NO_ERROR;
  char buf[65536];
  for (ULONG got = 1; ok && got > 0;) {
    ULONG put = 0;
    ok = DosRead(in, buf, sizeof buf, &got) == NO_ERROR && DosWrite(out, buf, got, &put) == NO_ERROR && put == got;
  }
  DosClose(in);
  if (out) DosClose(out);
  return ok;
}

int run_goal(const std::string& text) {
  std::string goal = text;
  std::size_t end = goal.find_last_not_of(" \t\n");
  if (end == std::string::npos || goal[end] != '.') goal += " .";
  StringInStream in(goal + "\n");
  ParsedTerm* parsed = nullptr;
  read_term(in, &parsed);
  if (!parsed) {
    out() << "error " << static_cast<long long>(g_engine_error.code) << '\n';
    report_engine_error();
    return 1;
  }
  GoalNode* node = GoalNode::make(*parsed);
  long long n = 0;
  while (node->solve()) {
    ++n;
    if (parsed->name_count == 0) out() << "true";
    for (std::uint32_t i = 0; i < parsed->name_count; ++i) {
      if (i) out() << '\t';
      out() << parsed->names[i]->text() << '=';
      g_quoting = true;
      write_term(out(), &parsed->env[i]);
      g_quoting = false;
    }
    out() << '\n';
  }
  GoalNode::release(node);
  delete parsed;
  if (error_raised()) {
    out() << "error " << static_cast<long long>(g_engine_error.code) << '\n';
    report_engine_error();
    return 1;
  }
  if (n) out() << "yes " << n << '\n';
  else out() << "no\n";
  return 0;
}

// Every pd_ fact, clause predicates and stored tables alike, predicates in
// name and arity order, facts in their order.
void dump_facts() {
  struct Pred {
    Functor* functor;
    ClausePredicate* clauses;
    ExtPredicate* table;
  };
  std::vector<Pred> preds;
  auto is_pd = [](Functor* f) { return f->name->text().rfind("pd_", 0) == 0; };
  for (std::uint32_t b = 0; b < kPredicateBuckets; ++b) {
    for (ClausePredicate* p = g_predicates.clauses[b]; p; p = p->next)
      if (is_pd(p->functor)) preds.push_back({p->functor, p, nullptr});
    for (ExtPredicate* t = g_predicates.tables[b]; t; t = t->next)
      if (is_pd(t->functor)) preds.push_back({t->functor, nullptr, t});
  }
  std::sort(preds.begin(), preds.end(), [](const Pred& a, const Pred& b) {
    if (a.functor->name->text() != b.functor->name->text()) return a.functor->name->text() < b.functor->name->text();
    return a.functor->arity < b.functor->arity;
  });
  g_quoting = true;
  auto write_fact = [](Term* t) {
    write_term(out(), t);
    out() << ".\n";
  };
  for (const Pred& p : preds) {
    if (p.clauses)
      for (ClauseNode* c = p.clauses->first; c; c = c->next)
        if (c->head) write_fact(c->head);
    if (p.table)
      for (TupleNode* n = p.table->first; n; n = n->next)
        if (n->term) write_fact(n->term);
  }
  g_quoting = false;
}

void set_mod_time(const std::string& path, long long seconds) {
  using namespace std::chrono;
  auto sys = system_clock::time_point(std::chrono::seconds(seconds));
  std::filesystem::last_write_time(path, file_clock::from_sys(sys));
}

}  // namespace

int main(int argc, char** argv) {
  init_engine();
  tvl::init_loader();
  PrintedMessages messages;
  tvl::set_loader_messages(&messages);
  tvl::LoadOptions options;
  std::string scope;
  bool options_set = false;
  long long next_time = -1;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    auto switch_of = [&]() -> std::uint32_t {
      std::string v = value();
      return v.empty() ? 0 : static_cast<unsigned char>(v[0]);
    };
    if (a == "-c") {
      std::string f = value();
      consult_file(g_predicates, f);
      if (g_engine_error.code != kEndOfFile) {
        out() << "cannot consult " << f << '\n';
        report_engine_error();
        status = 2;
        break;
      }
      clear_engine_error();
    } else if (a == "-s") {
      scope = value();
      options.scope = scope.c_str();
    } else if (a == "-e") {
      options.switch_e = switch_of();
    } else if (a == "-m") {
      options.switch_m = switch_of();
    } else if (a == "-d") {
      options.switch_d = switch_of();
    } else if (a == "-x") {
      options.header_files.push_back(value());
    } else if (a == "-t") {
      next_time = std::stoll(value());
    } else if (a == "-l" || a == "-u") {
      if (!options_set) {
        options_set = true;
        if (tvl::set_load_options(options) != 0) out() << "invalid options\n";
      }
      std::string path = value();
      if (a == "-l" && next_time >= 0) set_mod_time(path, next_time);
      next_time = -1;
      g_allocations = 0;
      g_armed = true;
      long long rc = a == "-l" ? tvl::load_tvl_file(path) : tvl::unload_tvl_file(path);
      g_armed = false;
      out() << (a == "-l" ? "load " : "unload ") << path << ' ' << rc << '\n';
      if (g_fail_at >= 0) out() << "allocations " << g_allocations << '\n';
      g_fail_at = -1;
    } else if (a == "-g") {
      status |= run_goal(value());
    } else if (a == "--copy") {
      std::string from = value();
      std::string to = value();
      if (!copy_through_platform(from, to)) out() << "cannot copy " << from << '\n';
    } else if (a == "--fail-alloc") {
      g_fail_at = std::stoll(value());
    } else if (a == "--pin") {
      SeamPinClock(std::stoll(value()), 0);
    } else if (a == "--dump") {
      dump_facts();
    } else if (a == "--stats") {
      const tvl::LoadStatistics& t = tvl::load_totals();
      for (int k = 0; k < tvl::LoadStatistics::kCount; ++k)
        out() << (k ? " " : "") << static_cast<long long>(t.counts[k]);
      out() << '\n';
    } else {
      out() << "usage: tvlrun [-c RULES] [-s|-e|-m|-d|-x OPTION] [-t TIME] [-l TVL] [-u PATH] [-g GOAL] [--dump] [--stats]\n";
      return 2;
    }
  }
  out().flush();
  return status;
}
