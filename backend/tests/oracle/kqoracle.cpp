// kqoracle: generates random IL programs from seeds, compiles each with KQ
// under every configuration (or those named), runs them in the rig and
// compares with the interpreter. Prints each mismatch as its seed, the
// configuration and the smallest program that still shows it.
//   kqoracle [--seeds A-B] [--config I2,83=1 ...] [--without SHAPE ...]
//            [--no-shrink] [--rotate] [--print SEED] [--config C --listing FILE]
// --rotate runs each seed at every level with the plain option slots and one
// variant of the slots (by seed), so a seed set meets every configuration in
// about a third of the runs (CTest's seed set uses it).
// Shapes: control calls pointers floats aggregates endless linkages narrow
// statics bitfields gotos variadic tailcalls wideshifts specials relations
// switches nested records divisions forms known (shapes of faults found and not yet mended). Exit status 1 when any seed mismatched.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"

namespace {

bool set_shape(oracle::shapes& s, const std::string& name, bool on) {
  struct row {
    const char* name;
    bool oracle::shapes::*flag;
  };
  static const row kRows[] = {{"control", &oracle::shapes::control},       {"calls", &oracle::shapes::calls},
                              {"pointers", &oracle::shapes::pointers},     {"floats", &oracle::shapes::floats},
                              {"aggregates", &oracle::shapes::aggregates}, {"endless", &oracle::shapes::endless},
                              {"linkages", &oracle::shapes::linkages},     {"narrow", &oracle::shapes::narrow},
                              {"statics", &oracle::shapes::statics_init},  {"bitfields", &oracle::shapes::bitfields},
                              {"gotos", &oracle::shapes::gotos},           {"variadic", &oracle::shapes::variadic},
                              {"tailcalls", &oracle::shapes::tailcalls},   {"wideshifts", &oracle::shapes::wideshifts},
                              {"specials", &oracle::shapes::specials},     {"relations", &oracle::shapes::relations},
                              {"switches", &oracle::shapes::switches},     {"known", &oracle::shapes::known},
                              {"nested", &oracle::shapes::nested},         {"records", &oracle::shapes::records},
                              {"divisions", &oracle::shapes::divisions},   {"forms", &oracle::shapes::forms}};
  for (const row& r : kRows)
    if (name == r.name) {
      s.*r.flag = on;
      return true;
    }
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: kqoracle [--seeds A-B] [--config I2,83=1]... [--without SHAPE]... [--no-shrink] "
                       "[--rotate] [--print SEED]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t first = 1, last = 100;
  std::vector<oracle::config> configs;
  oracle::shapes shapes;
  bool shrink = true;
  bool rotate = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--seeds") {
      std::string r = next();
      size_t dash = r.find('-');
      char* end = nullptr;
      first = static_cast<uint32_t>(std::strtoul(r.c_str(), &end, 10));
      last = dash == std::string::npos ? first : static_cast<uint32_t>(std::strtoul(r.c_str() + dash + 1, &end, 10));
    } else if (a == "--config") {
      oracle::config c;
      if (!oracle::parse_config(next(), c)) return usage();
      configs.push_back(c);
    } else if (a == "--without") {
      if (!set_shape(shapes, next(), false)) return usage();
    } else if (a == "--no-shrink") {
      shrink = false;
    } else if (a == "--rotate") {
      rotate = true;
    } else if (a == "--listing") {  // FILE: KQ's listing of an IL text under the first --config
      std::ifstream in(next());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      oracle::config c = configs.empty() ? oracle::config{} : configs.front();
      std::fputs(oracle::checker::listing(text, c).c_str(), stdout);
      return 0;
    } else if (a == "--print") {
      std::fputs(oracle::checker::text_of(static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10)), shapes)
                     .c_str(),
                 stdout);
      return 0;
    } else {
      return usage();
    }
  }
  const bool every = configs.empty();
  if (every) configs = oracle::all_configs();
  // all_configs() lists each level's variants in turn, the plain one first.
  const size_t variants = configs.size() / 4;
  std::vector<oracle::config> chosen;
  oracle::checker c;
  long runs = 0, mismatches = 0, programs = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t seed = first;; ++seed) {
    oracle::report r;
    if (rotate && every && variants > 1) {
      chosen.clear();
      for (size_t i = 0; i < configs.size(); ++i)
        if (i % variants == 0 || i % variants == 1 + seed % (variants - 1)) chosen.push_back(configs[i]);
    }
    runs += c.check_seed(seed, shapes, rotate && every && variants > 1 ? chosen : configs, shrink, r);
    ++programs;
    if (r.mismatch) {
      ++mismatches;
      std::printf("MISMATCH seed %u config %s: %s\n%s\n", seed, r.config.c_str(), r.what.c_str(),
                  r.smallest.c_str());
      std::fflush(stdout);
    }
    if (seed == last) break;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kqoracle: seeds %u-%u, %ld programs, %ld runs, %ld mismatches, %.1f s\n", first, last, programs, runs,
              mismatches, secs);
  return mismatches != 0 ? 1 : 0;
}
