// Code quality of KQ against gcc -O1: small kernels written both in C
// (quality/kernels.c, compiled with gcc -m32 -O1 -march=i386 -fno-pic and
// linked into a flat image at the rig's code and data bases) and as the IL
// a front end would write for them (quality/NAME.il, compiled by KQ at -I 2
// with option slot 77 = 3). Both run in the rig on the same inputs and must
// agree; the table gives, per kernel, the executed instructions and the
// code bytes of both and their ratios, and the geometric mean of the
// instruction ratios.
//   backend_code_quality_bench [QUALITY_DIR] [--listings]
// --listings prints KQ's listing of each kernel after the table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

namespace fs = std::filesystem;

// Kernel inputs start here, and build_gcc rejects gcc data that reaches this address. Output
// arrays (the 12x12 matrix, 144 words) are written at kOutput.
constexpr uint32_t kInput = rig::DATA_BASE + 0x8000;  // inputs of the kernels
constexpr uint32_t kOutput = rig::DATA_BASE + 0xC000;

// The gcc side: code and data images and the functions' addresses and sizes.
struct gcc_image {
  // Both are flat images of the .text and data sections. functions maps each text symbol from nm
  // to its address and size.
  std::vector<uint8_t> code, data;
  std::map<std::string, std::pair<uint32_t, uint32_t>> functions;  // address, size
  std::string error;
};

// Reads the whole file as bytes; a missing file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command with its output discarded; true only on exit status 0.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Compiles with gcc and links with a script that puts .text at CODE_BASE and read-only data, data
// and bss at DATA_BASE. Both sections are extracted as flat binaries with objcopy, and function
// addresses and sizes are read from nm -S. On failure, error names the first step that failed.
gcc_image build_gcc(const fs::path& source, const fs::path& scratch) {
  gcc_image g;
  fs::path o = scratch / "kernels.o", elf = scratch / "kernels.elf", script = scratch / "flat.ld";
  {
    std::ofstream ld(script);
    char text[400];
    std::snprintf(text, sizeof text,
                  "SECTIONS {\n .text 0x%X : { *(.text*) }\n .data 0x%X : { *(.rodata*) *(.data*) *(.bss*) "
                  "*(COMMON) }\n /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }\n}\n",
                  rig::CODE_BASE, rig::DATA_BASE);
    ld << text;
  }
  if (!run("gcc -m32 -O1 -march=i386 -fno-pic -fno-asynchronous-unwind-tables -ffreestanding -c " +
           source.string() + " -o " + o.string())) {
    g.error = "gcc -m32 failed (is gcc-multilib installed?)";
    return g;
  }
  // The || chain stops at the first step that fails.
  if (!run("ld -m elf_i386 -e 0 -T " + script.string() + " " + o.string() + " -o " + elf.string()) ||
      !run("objcopy -O binary -j .text " + elf.string() + " " + (scratch / "code.bin").string()) ||
      !run("objcopy -O binary -j .data " + elf.string() + " " + (scratch / "data.bin").string()) ||
      std::system(("nm -S " + elf.string() + " > " + (scratch / "nm.txt").string() + " 2>/dev/null").c_str()) != 0) {
    g.error = "linking the gcc image failed";
    return g;
  }
  std::string code = read_file(scratch / "code.bin"), data = read_file(scratch / "data.bin");
  g.code.assign(code.begin(), code.end());
  g.data.assign(data.begin(), data.end());
  std::istringstream nm(read_file(scratch / "nm.txt"));
  std::string line;
  while (std::getline(nm, line)) {
    std::istringstream f(line);
    std::string address, size, kind, name;
    // nm -S prints address, size, kind and name. Lines without a size fail the extraction and are
    // skipped, as are symbols that are not text symbols (T or t).
    if (f >> address >> size >> kind >> name && (kind == "T" || kind == "t"))
      g.functions[name] = {static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
                           static_cast<uint32_t>(std::stoul(size, nullptr, 16))};
  }
  // The gcc data image must end below kInput, or the inputs would overwrite it.
  if (g.data.size() > kInput - rig::DATA_BASE) g.error = "gcc data reach the input area";
  return g;
}

// One kernel: how to lay out its input and its arguments, and what result
// to compare (EAX, or words of the output area).
struct kernel {
  const char* name;
  // setup is called on a fresh emulator after the images are loaded.
  std::function<std::vector<uint32_t>(rig::emulator&)> setup;  // writes inputs, returns the arguments
  int output_words;                                            // compared words at kOutput
  bool floating;                                               // result in ST(0)
  // Set when EAX must be compared as well as the output words.
  bool eax_too = false;                                        // an integer result besides the output words
};

void write_ints(rig::emulator& m, uint32_t at, const std::vector<int32_t>& v) {
  m.write(at, v.data(), v.size() * 4);
}

// Values are uniform in [lo, hi], from mt19937 with a fixed seed, so both sides get the same
// inputs.
std::vector<int32_t> random_ints(size_t n, int32_t lo, int32_t hi, unsigned seed) {
  std::mt19937 r(seed);
  std::uniform_int_distribution<int32_t> d(lo, hi);
  std::vector<int32_t> v(n);
  for (auto& x : v) x = d(r);
  return v;
}

// Written with its terminating NUL (sizeof) for string_scan and state_machine.
const char kText[] =
    "the quick brown fox 42 jumps over 7 lazy dogs and x86 code runs 1234 times in 3d space "
    "while abc9 def 77 ghi jkl0 mno 5 pqr stu vwx yz 1 2 3 four five six 600 seven8 nine ten ";

// Doubles are passed as two 32-bit argument words in the host's memory order. Floating kernels are
// compared in ST(0).
std::vector<kernel> kernels() {
  return {
      {"array_sum",
       [](rig::emulator& m) {
         write_ints(m, kInput, random_ints(1000, -100000, 100000, 1));
         return std::vector<uint32_t>{kInput, 1000};
       },
       0, false},
      {"matrix_multiply",
       [](rig::emulator& m) {
         write_ints(m, kInput, random_ints(144, -50, 50, 2));
         write_ints(m, kInput + 0x1000, random_ints(144, -50, 50, 3));
         return std::vector<uint32_t>{kInput, kInput + 0x1000, kOutput, 12};
       },
       144, false},
      {"string_scan",
       [](rig::emulator& m) {
         m.write(kInput, kText, sizeof kText);
         return std::vector<uint32_t>{kInput, ' '};
       },
       0, false},
      {"state_machine",
       [](rig::emulator& m) {
         m.write(kInput, kText, sizeof kText);
         return std::vector<uint32_t>{kInput};
       },
       0, false},
      {"fib", [](rig::emulator&) { return std::vector<uint32_t>{20}; }, 0, false},
      {"iterated_calls", [](rig::emulator&) { return std::vector<uint32_t>{2000}; }, 0, false},
      {"integer_arith", [](rig::emulator&) { return std::vector<uint32_t>{1000}; }, 0, false},
      {"bit_fields",
       [](rig::emulator& m) {
         // bit_fields starts from a known word at kOutput and compares that word and EAX.
         m.write32(kOutput, 0x00ABCDEF);
         return std::vector<uint32_t>{kOutput, 500};
       },
       1, false, true},
      {"dot_product",
       [](rig::emulator& m) {
         std::vector<double> a(200), b(200);
         for (int i = 0; i < 200; ++i) a[i] = 0.5 * i - 3.25, b[i] = 1.0 / (i + 1);
         m.write(kInput, a.data(), a.size() * 8);
         m.write(kInput + 0x1000, b.data(), b.size() * 8);
         return std::vector<uint32_t>{kInput, kInput + 0x1000, 200};
       },
       0, true},
      {"polynomial",
       [](rig::emulator& m) {
         std::vector<double> c(17);
         for (int i = 0; i < 17; ++i) c[i] = 1.0 / (i + 2) - 0.3;
         m.write(kInput, c.data(), c.size() * 8);
         double x = 0.75;
         uint32_t w[2];
         std::memcpy(w, &x, 8);
         return std::vector<uint32_t>{kInput, 16, w[0], w[1]};
       },
       0, true},
      {"newton_sqrt",
       [](rig::emulator&) {
         double a = 12345.678;
         uint32_t w[2];
         std::memcpy(w, &a, 8);
         return std::vector<uint32_t>{w[0], w[1], 30};
       },
       0, true},
  };
}

struct outcome {
  bool ok = false;
  std::string error;
  uint64_t executed = 0;
  uint32_t bytes = 0;
  uint32_t eax = 0;
  long double st0 = 0;
  std::string listing;
  std::vector<uint32_t> output;
};

// executed counts instructions since count_instructions(true). ST(0) is read only for floating
// kernels, and output words only as many as the kernel compares.
outcome finish(rig::emulator& m, const rig::call_result& r, const kernel& k) {
  outcome o;
  o.ok = r.ok;
  o.error = r.error;
  o.executed = m.executed();
  o.eax = r.regs.eax;
  if (k.floating) o.st0 = m.x87().value(0);
  for (int i = 0; i < k.output_words; ++i) o.output.push_back(m.read32(kOutput + 4 * static_cast<uint32_t>(i)));
  return o;
}

// Loads both gcc images into a fresh emulator and resets the x87 before setup writes the inputs.
// bytes is the nm size of the kernel function alone.
outcome run_gcc(const gcc_image& g, const kernel& k) {
  outcome o;
  auto f = g.functions.find(k.name);
  if (f == g.functions.end()) {
    o.error = "not in the gcc image";
    return o;
  }
  rig::emulator m;
  m.write(rig::CODE_BASE, g.code);
  m.write(rig::DATA_BASE, g.data);
  m.reset_x87();
  std::vector<uint32_t> args = k.setup(m);
  m.count_instructions(true);
  rig::call_result r = m.call(f->second.first, args, {}, 200000000);
  o = finish(m, r, k);
  o.bytes = f->second.second;
  return o;
}

// Compiles the IL at level 2, loads the unit and calls the kernel by name. bytes sums every
// function in the unit, helpers included. On a failed run the kernel's listing is appended to the
// error, and the table prints only its first line.
outcome run_kq(const fs::path& il, const kernel& k) {
  outcome o;
  if (!fs::exists(il)) {
    o.error = "no IL";
    return o;
  }
  rig::compile_setup setup;
  setup.level = 2;
  rig::compiled_unit unit = rig::compile(read_file(il), setup);
  if (!unit.ok) {
    o.error = "KQ: " + unit.error + (unit.message != 0 ? " (message " + std::to_string(unit.message) + ")" : "");
    return o;
  }
  const rig::compiled_function* f = unit.function(k.name);
  if (f == nullptr) {
    o.error = "KQ made no function of that name";
    return o;
  }
  rig::emulator m;
  rig::load(m, unit);
  m.reset_x87();
  std::vector<uint32_t> args = k.setup(m);
  m.count_instructions(true);
  rig::call_result r = rig::call(m, unit, k.name, args);
  o = finish(m, r, k);
  o.listing = unit.listing;
  if (!o.ok) o.error += "\n" + f->listing;
  o.bytes = 0;
  for (const rig::compiled_function& each : unit.functions) o.bytes += each.size;
  return o;
}

bool agree(const outcome& a, const outcome& b, const kernel& k) {
  // Floating results agree when they are equal or within a relative 1e-9 of gcc's value. A gcc
  // result of 0 therefore passes only on exact equality.
  if (k.floating) return a.st0 == b.st0 || std::fabs(static_cast<double>(a.st0 - b.st0)) <= 1e-9 * std::fabs(static_cast<double>(a.st0));
  // Output words must always match. EAX is compared unless the kernel has output words and no
  // eax_too: matrix_multiply compares 144 words only, while array_sum, with no output words,
  // compares EAX.
  return a.output == b.output && ((k.output_words != 0 && !k.eax_too) || a.eax == b.eax);
}

}  // namespace

// Any argument other than --listings replaces the quality directory, and the last one wins.
int main(int argc, char** argv) {
  fs::path dir = QUALITY_DIR;
  bool listings = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--listings") == 0) listings = true;
    else dir = argv[i];
  }
  std::string all_listings;
  std::random_device random;
  // The scratch directory gets a random name. It is removed right after the gcc image is read,
  // since both images are then held in memory.
  fs::path scratch = fs::temp_directory_path() / ("kq_quality_" + std::to_string(random()));
  fs::create_directories(scratch);
  gcc_image g = build_gcc(dir / "kernels.c", scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!g.error.empty()) {
    std::printf("%s\n", g.error.c_str());
    return 1;
  }
  std::printf("%-16s %12s %12s %7s %8s %8s %7s  %s\n", "kernel", "gcc insns", "KQ insns", "ratio", "gcc B",
              "KQ B", "ratio", "note");
  double log_sum = 0;
  int counted = 0, disagreements = 0;
  for (const kernel& k : kernels()) {
    outcome a = run_gcc(g, k);
    outcome b = run_kq(dir / (std::string(k.name) + ".il"), k);
    // A failing gcc side counts as a disagreement. KQ failing to compile is only reported and is
    // left out of the mean.
    if (!a.ok) {
      std::printf("%-16s gcc side failed: %s\n", k.name, a.error.c_str());
      ++disagreements;
      continue;
    }
    if (!b.ok) {
      std::printf("%-16s %12llu %12s %7s %8u %8s %7s  not compiled: %s\n", k.name,
                  static_cast<unsigned long long>(a.executed), "-", "-", a.bytes, "-", "-",
                  b.error.substr(0, b.error.find('\n')).c_str());
      continue;
    }
    bool same = agree(a, b, k);
    all_listings += "== " + std::string(k.name) + "\n" + b.listing + "\n";
    if (!same) ++disagreements;
    // The ratio is KQ's instructions over gcc's, e.g. 1500 over 1000 gives 1.50. The mean is exp
    // of the average log ratio, and kernels whose results differ are counted in it too.
    double ratio = static_cast<double>(b.executed) / static_cast<double>(a.executed);
    log_sum += std::log(ratio);
    ++counted;
    std::printf("%-16s %12llu %12llu %7.2f %8u %8u %7.2f  %s\n", k.name, static_cast<unsigned long long>(a.executed),
                static_cast<unsigned long long>(b.executed), ratio, a.bytes, b.bytes,
                static_cast<double>(b.bytes) / a.bytes, same ? "" : "RESULTS DIFFER");
    if (!same) std::printf("    gcc eax %08X, KQ eax %08X\n", a.eax, b.eax);
  }
  if (counted > 0)
    std::printf("geometric mean of the instruction ratios over %d kernels: %.3f\n", counted,
                std::exp(log_sum / counted));
  if (listings) std::printf("\n%s", all_listings.c_str());
  // The exit status is 1 when any kernel disagreed or its gcc side failed.
  return disagreements == 0 ? 0 : 1;
}
