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
//
// The bounded-exhaustive mode enumerates combinations of forms instead:
//   kqoracle --enum [--dims ops,pairs,...] [--cases A-B | --piece K/N] [--stride S] [--sample N]
//            [--share K/N] [--config C]... [--rotate] [--no-shrink] [--show N]
//   kqoracle --enum --count        the dimensions and their numbers of cases
//   kqoracle --enum --case N       case N's program
//   --sample N runs about N cases of each dimension, evenly spread;
//   --share K/N runs every N-th of the cases chosen, from the K-th (0-based),
//   so that N processes share one sample evenly;
//   --match TEXT runs only the cases whose description holds TEXT.
// Each mismatching case is printed with its configuration (the first few
// of each dimension with the smallest program that shows it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enumerate.h"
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

bool parse_range(const std::string& r, long& a, long& b) {
  size_t dash = r.find('-');
  if (dash == std::string::npos) return false;
  a = std::strtol(r.c_str(), nullptr, 10);
  b = std::strtol(r.c_str() + dash + 1, nullptr, 10);
  return a >= 0 && b >= a;
}

// The bounded-exhaustive mode.
int enumerate_main(int argc, char** argv) {
  oracle::enum_options o;
  bool count = false;
  long one = -1, piece = -1, pieces = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--enum") {
    } else if (a == "--dims") {
      std::string list = next() + ",";
      for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
        if (comma > at) o.dims.push_back(list.substr(at, comma - at));
    } else if (a == "--cases") {
      if (!parse_range(next(), o.first, o.last)) return 2;
    } else if (a == "--piece") {
      std::string k = next();
      size_t slash = k.find('/');
      if (slash == std::string::npos) return 2;
      piece = std::strtol(k.c_str(), nullptr, 10);
      pieces = std::strtol(k.c_str() + slash + 1, nullptr, 10);
      if (pieces <= 0 || piece < 0 || piece >= pieces) return 2;
    } else if (a == "--share") {
      std::string k = next();
      size_t slash = k.find('/');
      if (slash == std::string::npos) return 2;
      o.share = std::strtol(k.c_str(), nullptr, 10);
      o.shares = std::strtol(k.c_str() + slash + 1, nullptr, 10);
      if (o.shares <= 0 || o.share < 0 || o.share >= o.shares) return 2;
    } else if (a == "--sample") {
      o.sample = std::max(0L, std::strtol(next().c_str(), nullptr, 10));
    } else if (a == "--stride") {
      o.stride = std::max(1L, std::strtol(next().c_str(), nullptr, 10));
    } else if (a == "--config") {
      oracle::config c;
      if (!oracle::parse_config(next(), c)) return 2;
      o.configs.push_back(c);
    } else if (a == "--rotate") {
      o.rotate = true;
    } else if (a == "--no-shrink") {
      o.shrink = false;
    } else if (a == "--show") {
      o.show = static_cast<int>(std::strtol(next().c_str(), nullptr, 10));
    } else if (a == "--match") {
      o.match = next();
    } else if (a == "--count") {
      count = true;
    } else if (a == "--case") {
      one = std::strtol(next().c_str(), nullptr, 10);
    } else {
      return 2;
    }
  }
  if (one >= 0) {
    std::fputs(oracle::enum_case_text(o, one).c_str(), stdout);
    return 0;
  }
  // Counting every dimension's cases takes as long as a sample's walk: done
  // only when the count is asked for or pieces are cut from it.
  if (count || pieces > 0) {
    auto dims = oracle::enum_dimensions(o);
    long total = 0;
    for (auto& [name, n] : dims) total += n;
    if (count) {
      for (auto& [name, n] : dims) std::printf("%-10s %ld\n", name.c_str(), n);
      std::printf("%-10s %ld\n", "total", total);
      return 0;
    }
    o.first = total * piece / pieces;
    o.last = total * (piece + 1) / pieces;
  }
  auto start = std::chrono::steady_clock::now();
  oracle::enum_totals t = oracle::run_enumeration(o, stdout);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long last = o.last >= 0 ? o.last : t.indexed;
  std::printf("kqoracle: enumeration cases %ld-%ld, %ld cases, %ld programs, %ld runs, %ld mismatching cases, %.1f s\n",
              o.first, last - 1, t.cases, t.programs, t.runs, t.mismatches, secs);
  return t.mismatches != 0 ? 1 : 0;
}

int usage() {
  std::fprintf(stderr, "usage: kqoracle [--seeds A-B] [--config I2,83=1]... [--without SHAPE]... [--no-shrink] "
                       "[--rotate] [--print SEED]\n"
                       "       kqoracle --enum [--dims D,...] [--cases A-B | --piece K/N] [--stride S] [--sample N] [--share K/N] [--config C]... "
                       "[--rotate] [--no-shrink] [--show N] [--count] [--case N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--enum") == 0) {
      int rc = enumerate_main(argc, argv);
      if (rc == 2) return usage();
      return rc;
    }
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
