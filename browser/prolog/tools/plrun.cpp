// plrun: console test driver of the Prolog engine.
//
//   plrun [-m MEGABYTES] [-c FILE]... GOAL
//
// -m sets the engine's memory limit (default 1024). Consults each FILE in order, reads GOAL (its final full stop optional) and
// solves it one solution at a time. Per solution one line: the named
// variables of GOAL in order of first appearance as Name=Value separated by a
// tab (values written unquoted), or "true" when GOAL has none. Then "yes N",
// "no" or "error N" (the engine's error code). Exit code 0 for yes or no, 1
// for an error, 2 for a file that cannot be consulted.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/streams.h"
#include "prolog/writer.h"

using namespace prolog;

namespace {

int usage() {
  *EngineStreams::get().error << "usage: plrun [-m MEGABYTES] [-c FILE]... GOAL\n";
  return 2;
}

std::string with_full_stop(std::string goal) {
  std::size_t end = goal.find_last_not_of(" \t\n");
  if (end == std::string::npos || goal[end] != '.') goal += " .";
  return goal + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string goal;
  bool have_goal = false;
  unsigned long memory_limit_mb = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0) {
      if (++i == argc) return usage();
      files.emplace_back(argv[i]);
    } else if (std::strcmp(argv[i], "-m") == 0) {
      if (++i == argc) return usage();
      char* end = nullptr;
      unsigned long mb = std::strtoul(argv[i], &end, 10);
      if (*end || mb == 0 || mb > (1ul << 20)) return usage();
      memory_limit_mb = mb;
    } else if (!have_goal) {
      goal = argv[i];
      have_goal = true;
    } else {
      return usage();
    }
  }
  if (!have_goal) return usage();

  init_engine();
  set_memory_limit(static_cast<std::size_t>(memory_limit_mb) << 20);
  OutStream& out = *EngineStreams::get().output;
  for (const std::string& f : files) {
    consult_file(g_predicates, f);
    if (g_engine_error.code != kEndOfFile) {
      out.flush();
      *EngineStreams::get().error << "plrun: cannot consult " << f << '\n';
      report_engine_error();
      return 2;
    }
    clear_engine_error();
  }

  StringInStream in(with_full_stop(goal));
  ParsedTerm* parsed = nullptr;
  read_term(in, &parsed);
  if (!parsed) {
    out << "error " << static_cast<long long>(g_engine_error.code) << '\n';
    out.flush();
    report_engine_error();
    return 1;
  }

  GoalNode* node = GoalNode::make(*parsed);
  long long solutions = 0;
  while (node->solve()) {
    ++solutions;
    if (parsed->name_count == 0) out << "true";
    for (std::uint32_t i = 0; i < parsed->name_count; ++i) {
      if (i) out << '\t';
      out << parsed->names[i]->text() << '=';
      write_term(out, &parsed->env[i]);
    }
    out << '\n';
  }
  GoalNode::release(node);
  delete parsed;
  int status = 0;
  if (error_raised()) {
    out << "error " << static_cast<long long>(g_engine_error.code) << '\n';
    status = 1;
  } else if (solutions) {
    out << "yes " << solutions << '\n';
  } else {
    out << "no\n";
  }
  out.flush();
  if (status) report_engine_error();
  return status;
}
