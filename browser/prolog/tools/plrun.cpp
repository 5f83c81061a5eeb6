// plrun: console test driver of the Prolog engine.
//
//   plrun [-m MEGABYTES] [-n SERIAL] [-j CELLS] [-c FILE]... GOAL
//   plrun [-m MEGABYTES] [-n SERIAL] [-j CELLS] [-c FILE]... -e SECONDS
//   plrun [-m MEGABYTES] [-n SERIAL] [-j CELLS] [-c FILE]... -s
//
// -m sets the engine's memory limit (default 1024). -n numbers the engine's
// variable cells from SERIAL, and -j moves the numbering on by CELLS once a
// goal is read, as if the goal had made that many cells before it began:
// tests of cell ages near and across the counter's wrap.
// Consults each FILE in order, reads GOAL (its final full stop optional) and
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
//
// -s reads goals from standard input, one a line, and solves them one after
// the other in this one engine, each as GOAL above; after each goal's lines
// comes "%%end" with the process's resident memory in KB. The exit code is
// that of the last goal.
//
// plrun_heap is plrun with a heap that refuses memory past PLRUN_HEAP
// megabytes (tools/heap_budget.cpp).
//
// PLRUN_INJECT makes file writes fail, from the first goal on (os2/seam.h):
// "short=K:N" (the K-th write transfers only N bytes), "full-after=N" (a full
// disk after N more bytes), "full-on=K" (a full disk from the K-th write).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "os2/seam.h"
#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/streams.h"
#include "prolog/writer.h"

using namespace prolog;

namespace {

int usage() {
  *EngineStreams::get().error
      << "usage: plrun [-m MEGABYTES] [-n SERIAL] [-j CELLS] [-c FILE]... GOAL | -e SECONDS | -s\n";
  return 2;
}

std::uint64_t g_jump = 0;  // -j

std::string with_full_stop(std::string goal) {
  std::size_t end = goal.find_last_not_of(" \t\n");
  if (end == std::string::npos || goal[end] != '.') goal += " .";
  return goal + "\n";
}

// Solves one goal and prints its solutions and how it ended; the exit code.
// A positive limit stops it after that many solutions, with "more" printed.
int run_goal(const std::string& goal, long long limit) {
  OutStream& out = console_output();  // not a file a goal made current
  StringInStream in(with_full_stop(goal));
  ParsedTerm* parsed = nullptr;
  read_term(in, &parsed);
  if (!parsed) {
    out << "error " << static_cast<long long>(g_engine_error.code) << '\n';
    out.flush();
    report_engine_error();
    return 1;
  }
  g_cell_serial += g_jump;

  GoalNode* node = nullptr;
  long long solutions = 0;
  bool mid_line = false;
  // The goal's record, or a solution's text, refused by the heap: error 101.
  try {
    node = GoalNode::make(*parsed);
    while (node->solve()) {
      if (limit && solutions == limit) {
        out << "more\n";
        break;
      }
      ++solutions;
      mid_line = true;
      if (parsed->name_count == 0) out << "true";
      for (std::uint32_t i = 0; i < parsed->name_count; ++i) {
        if (i) out << '\t';
        out << parsed->names[i]->text() << '=';
        write_term(out, &parsed->env[i]);
      }
      out << '\n';
      mid_line = false;
    }
  } catch (const std::bad_alloc&) {
    if (mid_line) out << '\n';
    engine_error(kResourceError, "out of memory");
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
  OutStream& out = console_output();  // not a file a goal made current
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

// Resident memory in KB, from /proc.
long long resident_kb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long pages = 0, resident = 0;
  int n = std::fscanf(f, "%lld %lld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The -s loop: every goal in this engine, one after the other.
int run_sequence() {
  OutStream& out = console_output();  // not a file a goal made current
  int status = 0;
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    status = run_goal(line, 0);
    out << "%%end " << resident_kb() << '\n';
    out.flush();
    line.clear();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string goal;
  bool have_goal = false;
  bool sequence = false;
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
    } else if (std::strcmp(argv[i], "-n") == 0 || std::strcmp(argv[i], "-j") == 0) {
      bool start = argv[i][1] == 'n';
      if (++i == argc) return usage();
      char* end = nullptr;
      unsigned long long n = std::strtoull(argv[i], &end, 0);
      if (*end || !*argv[i]) return usage();
      if (start) g_cell_serial = n;
      else g_jump = n;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      sequence = true;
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
  if (int(have_goal) + int(each_seconds != 0) + int(sequence) != 1) return usage();

  init_engine();
  set_memory_limit(static_cast<std::size_t>(memory_limit_mb) << 20);
  OutStream& out = console_output();  // not a file a goal made current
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

  if (const char* inject = std::getenv("PLRUN_INJECT"); inject && *inject) {
    const std::string what = inject;
    auto number = [&](std::size_t at) { return static_cast<ULONG>(std::strtoul(what.c_str() + at, nullptr, 10)); };
    if (what.rfind("short=", 0) == 0 && what.find(':') != std::string::npos)
      SeamShortWrite(number(6), number(what.find(':') + 1));
    else if (what.rfind("full-after=", 0) == 0)
      SeamDiskFullAfterBytes(number(11));
    else if (what.rfind("full-on=", 0) == 0)
      SeamDiskFullOnWrite(number(8));
    else
      return usage();
  }
  if (each_seconds) return run_each(each_seconds);
  if (sequence) return run_sequence();
  return run_goal(goal, 0);
}
