// plrun: console test driver of the Prolog engine.
//
//   plrun [-m MEGABYTES] [-c FILE]... GOAL
//   plrun [-m MEGABYTES] [-c FILE]... -e SECONDS
//
// -m sets the engine's memory limit (default 1024). Consults each FILE in order, reads GOAL (its final full stop optional) and
// solves it one solution at a time. Per solution one line: the named
// variables of GOAL in order of first appearance as Name=Value separated by a
// tab (values written unquoted), or "true" when GOAL has none. Then "yes N",
// "no" or "error N" (the engine's error code). Exit code 0 for yes or no, 1
// for an error, 2 for a file that cannot be consulted.
//
// -e reads goals from standard input, one a line, and solves each in a
// process of its own forked once the files are consulted, so every goal
// starts from the same database and a goal that crashes or runs away ends
// only its own process. A goal's process reads no input (standard input is
// /dev/null to it), stops after at most 5 solutions ("more" then stands
// before its last line) and gets SECONDS of processor time (and ten times as
// many seconds in all). After each goal's lines comes "%%end" with how its
// process ended: "exit N", "signal N" or "timeout".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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
  *EngineStreams::get().error << "usage: plrun [-m MEGABYTES] [-c FILE]... GOAL | -e SECONDS\n";
  return 2;
}

std::string with_full_stop(std::string goal) {
  std::size_t end = goal.find_last_not_of(" \t\n");
  if (end == std::string::npos || goal[end] != '.') goal += " .";
  return goal + "\n";
}

// Solves one goal and prints its solutions and how it ended; the exit code.
// A positive limit stops it after that many solutions, with "more" printed.
int run_goal(const std::string& goal, long long limit) {
  OutStream& out = *EngineStreams::get().output;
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
    if (limit && solutions == limit) {
      out << "more\n";
      break;
    }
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

// The -e loop: one forked process per goal line. The goals are all read
// before the first process starts: a process shares the input's offset, and
// nothing it does may move the loop on.
int run_each(unsigned long seconds) {
  OutStream& out = *EngineStreams::get().output;
  constexpr long long kSolutionLimit = 5;
  std::vector<std::string> goals(1);
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') goals.emplace_back();
    else goals.back() += static_cast<char>(c);
  }
  if (goals.back().empty()) goals.pop_back();
  for (const std::string& line : goals) {
    out.flush();
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0) std::_Exit(3);
      std::clearerr(stdin);
      rlimit cpu{seconds, seconds + 1};
      setrlimit(RLIMIT_CPU, &cpu);
      alarm(static_cast<unsigned>(seconds * 10));
      int status = run_goal(line, kSolutionLimit);
      std::fflush(stdout);
      std::exit(status);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
      out << "%%end fork failed\n";
      return 3;
    }
    if (WIFEXITED(status)) {
      out << "%%end exit " << static_cast<long long>(WEXITSTATUS(status)) << '\n';
    } else {
      int sig = WTERMSIG(status);
      if (sig == SIGXCPU || sig == SIGALRM) out << "%%end timeout\n";
      else out << "%%end signal " << static_cast<long long>(sig) << '\n';
    }
  }
  out.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string goal;
  bool have_goal = false;
  unsigned long memory_limit_mb = 1024;
  unsigned long each_seconds = 0;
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
    } else if (std::strcmp(argv[i], "-e") == 0) {
      if (++i == argc) return usage();
      char* end = nullptr;
      each_seconds = std::strtoul(argv[i], &end, 10);
      if (*end || each_seconds == 0 || each_seconds > 3600) return usage();
    } else if (!have_goal) {
      goal = argv[i];
      have_goal = true;
    } else {
      return usage();
    }
  }
  if (have_goal == (each_seconds != 0)) return usage();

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

  if (each_seconds) return run_each(each_seconds);
  return run_goal(goal, 0);
}
