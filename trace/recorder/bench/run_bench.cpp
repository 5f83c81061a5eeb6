// Recording a trace with `ksylvoq --run`: a generated program of 1000
// procedures makes N events (default 10 million; time stamps on, a 2 MB
// buffer). Measured: the run's wall time and events per second, KSYLVO's own
// CPU time per event (its process alone beyond the same run without events:
// drain, encode, write; not the debuggee host), bytes per event and KSYLVO's peak memory, at N and at N/10.
// Beside it, in the same run, `uftrace record` of a native `gcc -pg` build of
// the same call pattern: its added CPU time per event over the plain native
// run, and the ratio of the two.
//   usage: ksylvo_run_bench [EVENTS]   (default 10000000)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lx_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kProcedures = 1000;
// One round: the driver and its 1000 calls, each a call and a return.
constexpr std::uint64_t kEventsPerRound = 2 * (1 + kProcedures);

struct Measured {
  bool ok = false;
  double wall_s = 0, cpu_s = 0;  // cpu: the process and the children it waited for
  double own_cpu_s = 0;          // the process alone
  double peak_mib = 0;           // the process alone (polled)
  std::string out;
};

long peak_kib_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The process's own user and system time while it is a zombie.
double own_cpu_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::vector<std::string> f;
  for (std::string x; rest >> x;) f.push_back(x);
  // Fields from the state (3): utime is 14, stime 15.
  if (f.size() < 13) return 0;
  return double(std::stoull(f[11]) + std::stoull(f[12])) / double(sysconf(_SC_CLK_TCK));
}

// Runs a command in `dir` (stdout and stderr to `log`).
Measured run(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& log) {
  Measured m;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  fs::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return m;
  long peak = 0;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    peak = std::max(peak, peak_kib_of(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  m.own_cpu_s = own_cpu_of(pid);
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return m;
  m.cpu_s = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  m.peak_mib = double(peak) / 1024.0;
  std::ifstream in(log);
  m.out.assign(std::istreambuf_iterator<char>(in), {});
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

bool on_path(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// BENCH.EXE: main calls the driver `rounds` times, the driver calls p0 to
// p999; BENCHLIB.DLL carries a hook object of its own, so that a run with
// only its hooks active runs the program without events.
bool write_program(const fs::path& dir, std::uint64_t rounds) {
  std::string d = "module dll BENCHLIB.DLL\nobject code 0x400000\nhook 1\nobjfile LIB.OBJ\nproc lib\n";
  d += "module program BENCH.EXE\nobject code 0x10000\nimport BENCHLIB\nhook 1\nentry main\nobjfile MAIN.OBJ\n";
  d += "proc main\ndo loop " + std::to_string(rounds) + " driver\nproc driver\n";
  for (unsigned i = 0; i < kProcedures; ++i) d += "do call p" + std::to_string(i) + "\n";
  d += "procs " + std::to_string(kProcedures) + " p\n";
  std::vector<lxgen::Module> modules;
  std::string error;
  if (!lxgen::parse_description(d, modules, error)) return std::fprintf(stderr, "lxgen: %s\n", error.c_str()), false;
  std::map<std::string, std::uint32_t> known;
  for (const lxgen::Module& m : modules) {
    std::vector<std::uint8_t> bytes;
    if (!lxgen::write_module(m, bytes, error, &known)) return std::fprintf(stderr, "lxgen: %s\n", error.c_str()), false;
    std::ofstream(dir / m.name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        std::streamsize(bytes.size()));
  }
  return true;
}

std::string native_source(std::uint64_t rounds) {
  std::string s = "#define NI __attribute__((noinline))\n";
  for (unsigned i = 0; i < kProcedures; ++i) {
    s += "NI void p" + std::to_string(i) + "(void) { __asm__ volatile(\"\"); }\n";
  }
  s += "NI void driver(void) {\n";
  for (unsigned i = 0; i < kProcedures; ++i) s += "  p" + std::to_string(i) + "();\n";
  s += "}\nint main(void) {\n  for (unsigned long long i = 0; i < " + std::to_string(rounds) +
       "ull; ++i) driver();\n  return 0;\n}\n";
  return s;
}

struct Recorded {
  bool ok = false;
  std::uint64_t events = 0;
  Measured traced, host;
  std::uintmax_t bytes = 0;
};

Recorded record(const fs::path& ksylvoq, const fs::path& dir, std::uint64_t rounds) {
  Recorded r;
  if (!write_program(dir, rounds)) return r;
  setenv("LIBPATH", dir.c_str(), 1);
  const std::string trace = (dir / "BENCH.TRC").string();
  const std::vector<std::string> common = {ksylvoq.string(), "--run", "--stamps", "--buffer", "32", "--out", trace};
  std::vector<std::string> traced = common, host = common;
  traced.push_back("BENCH");
  host.insert(host.end(), {"--mark", "hooks:2", "BENCH"});  // only the DLL's hooks: no events
  r.host = run(host, dir, dir / "host.log");
  r.traced = run(traced, dir, dir / "traced.log");
  if (!r.traced.ok) return std::fprintf(stderr, "ksylvoq failed:\n%s", r.traced.out.c_str()), r;
  r.events = std::strtoull(r.traced.out.c_str(), nullptr, 10);
  r.bytes = fs::file_size(trace);
  r.ok = r.events > 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  const std::uint64_t rounds = std::max<std::uint64_t>(1, wanted / kEventsPerRound);
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const fs::path ksylvoq = fs::path(self).parent_path().parent_path() / "bin" / "ksylvoq";
  if (!fs::exists(ksylvoq)) return std::fprintf(stderr, "no %s\n", ksylvoq.c_str()), 1;
  const fs::path dir = fs::temp_directory_path() / ("ksylvo_run_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("trace run bench: %u procedures, time stamps on, 2 MB buffer\n", kProcedures);

  // The peer first: gcc -pg, then the plain program and uftrace record.
  bool peer = on_path("gcc") && on_path("uftrace");
  Measured plain, recorded;
  const std::uint64_t native_events = 2 * (1 + rounds * (1 + kProcedures));
  if (peer) {
    std::ofstream(dir / "native.c") << native_source(rounds);
    const fs::path log = dir / "peer.log";
    peer = run({"gcc", "-O1", "-pg", "-o", (dir / "native").string(), (dir / "native.c").string()}, dir, log).ok &&
           (plain = run({(dir / "native").string()}, dir, log)).ok &&
           (recorded = run({"uftrace", "record", "--no-libcall", "-d", (dir / "uftrace.data").string(),
                            (dir / "native").string()},
                           dir, log))
               .ok;
  }

  const Recorded big = record(ksylvoq, dir, rounds);
  if (!big.ok) return 1;
  const Recorded small = record(ksylvoq, dir, std::max<std::uint64_t>(1, rounds / 10));
  // KSYLVO's own CPU per event: what its process spent beyond the same run
  // without events (start-up, reading the program, the debug loop).
  auto own_per_event = [](const Recorded& r) {
    return std::max(0.0, r.traced.own_cpu_s - r.host.own_cpu_s) / double(r.events);
  };
  auto report = [&](const char* what, const Recorded& r) {
    const double e = double(r.events);
    std::printf("%-10s %10llu events %8.2f s  %6.2f M events/s  KSYLVO own CPU %7.1f ns/event  %.2f bytes/event  "
                "peak %.1f MiB\n",
                what, (unsigned long long)r.events, r.traced.wall_s, e / r.traced.wall_s / 1e6, own_per_event(r) * 1e9,
                double(r.bytes) / e, r.traced.peak_mib);
    std::printf("%-10s the program under the debuggee host without events: %.2f s, KSYLVO's process %.2f s CPU\n", "",
                r.host.wall_s, r.host.own_cpu_s);
  };
  report("large", big);
  if (small.ok) {
    report("small", small);
    std::printf("KSYLVO's peak memory, large to small: %.2f\n", big.traced.peak_mib / small.traced.peak_mib);
  }
  if (peer) {
    const double added = (recorded.cpu_s - plain.cpu_s) / double(native_events);
    std::printf("uftrace record (native gcc -pg): %llu events, %.2f s (plain %.2f s), added CPU %.1f ns/event, "
                "peak %.1f MiB\n",
                (unsigned long long)native_events, recorded.wall_s, plain.wall_s, added * 1e9, recorded.peak_mib);
    std::printf("ratio of KSYLVO's own CPU per event to uftrace's added CPU per event: %.2f\n", own_per_event(big) / added);
  } else {
    std::printf("gcc or uftrace is missing, or the peer failed: no comparison\n");
  }
  fs::remove_all(dir);
  return 0;
}
