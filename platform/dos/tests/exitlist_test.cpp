// Exit routines run once, in order, at every orderly end of a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os2/bsedos.h"

namespace {

// The child sets this to the pipe's write end; in the parent it stays -1.
int g_out = -1;  // where the child's routines report

void say(const std::string& s) {
  // write(2) is used rather than stdio, so nothing sits in a buffer when the process ends by
  // signal or _exit. Exit code 99 marks a failed write.
  if (write(g_out, s.data(), s.size()) < 0) _exit(99);
}

void first(ULONG code) {
  say("first" + std::to_string(code) + ";");
  // EXLST_EXIT ends this routine. "never;" must therefore appear in no expected output.
  DosExitList(EXLST_EXIT, nullptr);
  say("never;");
}
void second(ULONG code) { say("second" + std::to_string(code) + ";"); }
void removed(ULONG) { say("removed;"); }

// Runs `end` in a child that registered the routines; returns what they said.
std::string run_child(void (*end)()) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  // Flushing before fork keeps the parent's buffered stdio from being written a second time by the
  // child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_out = fds[1];
    // The byte above the action code orders the routines: 0x10 runs before 0x20. first therefore
    // runs before second even though it was added later.
    DosExitList(EXLST_ADD | (0x20 << 8), second);
    DosExitList(EXLST_ADD | (0x10 << 8), first);
    DosExitList(EXLST_ADD, removed);
    // A removed routine must never run, and 98 marks a removal that failed.
    if (DosExitList(EXLST_REMOVE, removed) != NO_ERROR) _exit(98);
    end();
    // 97 marks an end() that returned instead of ending the process.
    _exit(97);
  }
  // The parent closes its write end, so read sees EOF once the child's copy closes at its end.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Appends " exit N" or " signal N", so one string holds both what was said and how the child
  // ended.
  out += WIFEXITED(status) ? " exit " + std::to_string(WEXITSTATUS(status)) : " signal " + std::to_string(WTERMSIG(status));
  return out;
}

TEST(ExitList, RoutinesRunAtEveryOrderlyEnd) {
  struct Case {
    const char* what;
    void (*end)();
    std::string said;
  };
  // Routines get 0 after exit paths and 3 after a signal. A signalled child still dies by that
  // signal once the routines have run.
  const Case cases[] = {
      {"exit()", [] { std::exit(4); }, "first0;second0; exit 4"},
      {"DosExit", [] { DosExit(EXIT_PROCESS, 5); }, "first0;second0; exit 5"},
      {"DosExit of the first thread", [] { DosExit(EXIT_THREAD, 6); }, "first0;second0; exit 6"},
      {"termination signal", [] { raise(SIGTERM); }, "first3;second3; signal 15"},
      {"interrupt", [] { raise(SIGINT); }, "first3;second3; signal 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_child(c.end), c.said) << c.what;
}

TEST(ExitList, Errors) {
  // EXLST_EXIT is refused outside an exit routine, as is an action code not defined.
  EXPECT_EQ(DosExitList(EXLST_EXIT, nullptr), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(DosExitList(7, second), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(DosExitList(EXLST_ADD, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosExitList(EXLST_REMOVE, removed), ERROR_FILE_NOT_FOUND);
}

}  // namespace
