// Classic programs in the engine (plrun) and in SWI-Prolog, each as a whole
// process: processor time and peak resident memory of the fastest of three
// runs per side, the ratios engine/SWI-Prolog, and the geometric mean of the
// speed ratios. Both sides must print the same first line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  std::string first_line;
  bool ok = false;
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run through /usr/bin/time: user + system seconds and peak resident kB.
Measure run_once(const std::string& command) {
  auto dir = std::filesystem::temp_directory_path();
  auto out = dir / "prolog_classic_bench.out";
  auto times = dir / "prolog_classic_bench.time";
  std::string line = "/usr/bin/time -f '%U %S %M' -o " + times.string() + " " + command + " > " + out.string() +
                     " 2>/dev/null";
  Measure m;
  if (std::system(line.c_str()) != 0) return m;
  std::istringstream t(read_all(times));
  double user = 0, system = 0;
  t >> user >> system >> m.peak_kb;
  m.seconds = user + system;
  std::istringstream o(read_all(out));
  std::getline(o, m.first_line);
  m.ok = t && !m.first_line.empty();
  return m;
}

Measure best_of_three(const std::string& command) {
  Measure best;
  for (int i = 0; i < 3; ++i) {
    Measure m = run_once(command);
    if (!m.ok) return m;
    if (!best.ok || m.seconds < best.seconds) best = m;
  }
  return best;
}

// Runs one program in both engines and prints its row; the speed ratio, or 0
// when the run failed or the answers differ.
double compare(const std::string& dir, const char* p) {
  std::string file = dir + "/" + p + ".pl";
  Measure e = best_of_three(std::string(PLRUN_PATH) + " -c " + file + " bench");
  Measure s = best_of_three("swipl --traditional -q -g bench -t halt " + dir + "/swipl_compat.pl " + file);
  if (!e.ok || !s.ok) {
    std::printf("%-16s %s\n", p, !e.ok ? "engine failed" : "swipl failed or is not installed");
    return 0;
  }
  if (e.first_line != s.first_line) {
    std::printf("%-16s answers differ: %s / %s\n", p, e.first_line.c_str(), s.first_line.c_str());
    return 0;
  }
  double speed = s.seconds / std::max(e.seconds, 0.001);
  double memory = static_cast<double>(e.peak_kb) / std::max(s.peak_kb, 1L);
  std::printf("%-16s %10.2f %10.2f %8.2f %10.1f %10.1f %8.2f\n", p, e.seconds, s.seconds, speed, e.peak_kb / 1024.0,
              s.peak_kb / 1024.0, memory);
  return speed;
}

}  // namespace

int main() {
  const std::string dir = CLASSIC_DIR;
  const char* programs[] = {"nrev", "qsort", "queens", "deriv", "tak", "crypt", "facts_loop", "collect", "assert_retract",
                            "count_solutions", "group", "is_included"};
  // Deep recursion over lists of 1,000,000 elements and a long count: their
  // memory is what they are here for, so they stay out of the speed mean.
  const char* deep[] = {"deep_len", "deep_append", "deep_sum", "count"};
  std::printf("%-16s %10s %10s %8s %10s %10s %8s\n", "program", "engine s", "swipl s", "speed", "engine MB",
              "swipl MB", "memory");
  double log_sum = 0;
  int counted = 0;
  int status = 0;
  for (const char* p : programs) {
    double speed = compare(dir, p);
    if (speed == 0) {
      status = 1;
      continue;
    }
    log_sum += std::log(speed);
    ++counted;
  }
  if (counted) std::printf("geometric mean of speed ratios (swipl time / engine time): %.2f\n", std::exp(log_sum / counted));
  for (const char* p : deep)
    if (compare(dir, p) == 0) status = 1;
  return status;
}
