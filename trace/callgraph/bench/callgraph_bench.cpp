// Loading and building the call graph of a large trace: 10 million events
// (1000 procedures, 4 threads, time stamps on) written by the trace writer
// from generated raw records, read plainly, through the trace-reading
// library alone, by load_trace, then built into the graph window. Beside
// it, `uftrace report` on `uftrace record` data of a native `gcc -pg`
// program with the same call pattern, and the ratios of the two.
// A second row does the same for a call tree shaped like a real program's.
//   usage: vorndale_callgraph_bench [EVENTS]   (default 10000000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "callgraph.h"
#include "lx_image.h"
#include "os2/bseerr.h"
#include "os2/dos_memory.h"
#include "recorder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kProcedures = 1000;
constexpr int kThreadCount = 4;
constexpr int kMaxDepth = 16;

// One thread's call pattern, the same in the raw records and the native
// program: from the thread's root a procedure is called; inside a procedure
// at depth d, while calls are left, another call follows with chance 5/8
// (below depth 16), else the procedure returns.
struct Pattern {
  std::uint32_t state;
  std::uint64_t calls_left;
  int depth = 0;

  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // The procedure (1 to 1000) called next, 0 for a return, -1 at the end.
  int step() {
    if (depth == 0) {
      if (!calls_left) return -1;
      const std::uint32_t r = next();
      --calls_left, depth = 1;
      return int(1 + (r >> 8) % kProcedures);
    }
    if (!calls_left) return --depth, 0;
    const std::uint32_t r = next();
    if (depth < kMaxDepth && (r & 7) < 5) {
      --calls_left, ++depth;
      return int(1 + (r >> 8) % kProcedures);
    }
    return --depth, 0;
  }
};

std::uint32_t seed(int thread) { return 0x9E3779B9u ^ std::uint32_t(thread + 1) * 2654435761u; }

// The tree shape: a call tree like a real program's, on one thread. Each
// procedure p below 900 has 1 to 4 callees, each 1 to 100 above it (a
// layered program), and every 37th also calls itself (recursion); a call at
// depth kTreeDepth calls nothing. Procedure 1 (main) calls its callees over
// and over until the calls are used up, as a program's main loop does.
constexpr int kTreeDepth = 12;
std::uint32_t tree_hash(std::uint32_t x) {
  x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
  return x;
}
std::vector<std::vector<unsigned>> tree_callees() {
  std::vector<std::vector<unsigned>> callees(kProcedures + 1);
  for (unsigned p = 1; p < 900; ++p) {
    if (p % 37 == 0) callees[p].push_back(p);
    const unsigned n = 1 + tree_hash(p) % 4;
    for (unsigned k = 0; k < n; ++k) callees[p].push_back(std::min(kProcedures, p + 1 + tree_hash(p * 8 + k) % 100));
  }
  return callees;
}

// Calls (procedure, depth) in the tree's order, then returns; `emit` gets a
// procedure id for a call, 0 for a return.
template <typename Emit>
void tree_walk(const std::vector<std::vector<unsigned>>& callees, unsigned p, int depth, std::uint64_t& left, Emit& emit) {
  do {
    for (unsigned c : callees[p]) {
      if (!left || depth >= kTreeDepth) return;
      --left;
      emit(int(c));
      tree_walk(callees, c, depth + 1, left, emit);
      emit(0);
    }
  } while (p == 1 && left);
}

// Places object n at n << 16; the program's memory is not read.
class FixedDebuggee final : public ksylvo::Debuggee {
 public:
  std::uint32_t object_address(std::uint32_t, std::uint32_t object) override { return object << 16; }
  int read(std::uint32_t, void*, std::uint32_t) override { return 1; }
  int write(std::uint32_t, const void*, std::uint32_t) override { return 1; }
};

// The traced program's module: procedures PROC0 to PROC999 in ten object
// files, read by the recorder's reader as a run reads it.
bool read_program_module(const fs::path& path, ksylvo::Reader& reader) {
  lxgen::Module m;
  m.kind = "program";
  m.name = path.filename().string();
  m.objects.push_back(lxgen::Object{true, 0x10000, 0x2005});
  m.hook_object = 1;
  for (unsigned i = 0; i < kProcedures; ++i) {
    if (i % 100 == 0) {
      m.objfiles.emplace_back();
      m.objfiles.back().name = "SRC" + std::to_string(i / 100) + ".OBJ";
    }
    lxgen::Proc p;
    p.name = "PROC" + std::to_string(i);
    m.objfiles.back().procs.push_back(p);
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!lxgen::write_module(m, bytes, error)) return std::fprintf(stderr, "lxgen: %s\n", error.c_str()), false;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  reader.add_module(1);
  reader.set_module_name(0, path.string(), path.string());
  reader.read_module_debug_info(1, 0);
  return reader.module_entry(1)->functions.size() == kProcedures;
}

void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Fills a shared block with the raw records of all threads (interleaved 64
// records at a time) and drains it through the writer into `path`.
bool write_trace(const std::string& path, std::uint64_t calls_per_thread, bool tree) {
  namespace b = ksylvo::block;
  const int thread_count = tree ? 1 : kThreadCount;
  const std::uint64_t records = calls_per_thread * 2 * std::uint64_t(thread_count);
  const std::uint64_t buffer = records * 9 + b::kLongestRecord;
  const std::uint64_t size = b::kHeadSize + buffer + 16 * b::kThreadArea;
  if (size > 0xC0000000u) return std::fprintf(stderr, "trace too large for one block\n"), false;
  PVOID at = nullptr;
  if (DosAllocSharedMem(&at, nullptr, ULONG(size), OBJ_GIVEABLE | PAG_COMMIT | PAG_WRITE) != NO_ERROR)
    return std::fprintf(stderr, "cannot allocate the %llu-byte block\n", (unsigned long long)size), false;
  auto* block = static_cast<std::uint8_t*>(at);
  const std::uint32_t base = std::uint32_t(reinterpret_cast<std::uintptr_t>(block));
  FixedDebuggee memory;
  ksylvo::TracedProgram program;
  program.reader = std::make_unique<ksylvo::Reader>(memory);
  if (!read_program_module(fs::path(path).parent_path() / "BENCH.EXE", *program.reader))
    return std::fprintf(stderr, "the program module was not read\n"), false;
  std::vector<std::uint32_t> address;
  // Tags are procedure ids during a run, cleared as the run's block set-up clears them.
  for (ksylvo::FunctionRecord& f : program.reader->module_entry(1)->functions) address.push_back(f.address), f.tag = 0;
  std::uint32_t stamp = 1000;
  Pattern threads[kThreadCount] = {{seed(0), calls_per_thread}, {seed(1), calls_per_thread},
                                   {seed(2), calls_per_thread}, {seed(3), calls_per_thread}};
  std::uint8_t* w = block + b::kHeadSize;
  auto record = [&](int t, int e) {
    stamp += 1 + (stamp & 3);
    if (e > 0) {
      w[0] = std::uint8_t(0x40 | t), put32(w + 1, address[std::size_t(e - 1)]), put32(w + 5, stamp), w += 9;
    } else {
      w[0] = std::uint8_t(t), put32(w + 1, stamp), w += 5;
    }
  };
  if (tree) {
    std::uint64_t left = calls_per_thread - 1;
    auto emit = [&](int e) { record(0, e); };
    record(0, 1);
    tree_walk(tree_callees(), 1, 1, left, emit);
    record(0, 0);
  }
  for (bool any = !tree; any;) {
    any = false;
    for (int t = 0; t < kThreadCount; ++t) {
      for (int i = 0; i < 64; ++i) {
        const int e = threads[t].step();
        if (e < 0) break;
        any = true;
        record(t, e);
      }
    }
  }
  put32(block + b::kBufferStart, base + b::kHeadSize);
  put32(block + b::kBufferLimit, base + b::kHeadSize + std::uint32_t(buffer) - b::kLongestRecord);
  put32(block + b::kThreadAreas, base + b::kHeadSize + std::uint32_t(buffer));
  put32(block + b::kWritePointer, base + std::uint32_t(w - block));
  put32(block + b::kThreadCount, std::uint32_t(thread_count));
  put32(block + b::kStartTime, 1000);
  put32(block + b::kEndTime, stamp);
  ksylvo::RunSettings settings;
  settings.block.time_stamps = true;
  settings.block.buffer_size = 1;
  for (int t = 0; t < thread_count; ++t) settings.block.call_depth[t] = tree ? kTreeDepth + 1 : kMaxDepth;
  ksylvo::OutputFile file;
  if (file.create(path) != NO_ERROR) return std::fprintf(stderr, "cannot create %s\n", path.c_str()), false;
  const bool ok = ksylvo::drain_block_for_test(program, block, settings, file);
  file.close();
  DosFreeMem(block);
  return ok;
}

// The native program of the tree shape: the callee lists as tables, the
// walk as tree_walk does it; main calls procedure 1 once.
std::string native_tree_source(std::uint64_t calls) {
  const auto callees = tree_callees();
  std::string first = "static const unsigned first[] = {0", list = "static const unsigned short list[] = {0";
  unsigned at = 1;
  for (unsigned p = 0; p <= kProcedures; ++p) {
    if (p) first += "," + std::to_string(at);
    for (unsigned c : callees[p]) list += "," + std::to_string(c), ++at;
  }
  first += "," + std::to_string(at) + "};\n";
  list += "};\n";
  std::string s = "#include <stdint.h>\n#define NI __attribute__((no_instrument_function))\n"
                  "typedef void (*fn)(int);\nextern fn table[" + std::to_string(kProcedures + 1) + "];\n" + first + list +
                  "static uint64_t left = " + std::to_string(calls - 1) + "ull;\n"
                  "NI __attribute__((noinline)) void visit(unsigned p, int d) {\n"
                  "  do { for (unsigned i = first[p]; i < first[p + 1]; ++i) {\n"
                  "    if (!left || d >= " + std::to_string(kTreeDepth) + ") return; --left; table[list[i]](d + 1); }\n"
                  "  } while (p == 1 && left); }\n";
  for (unsigned i = 1; i <= kProcedures; ++i)
    s += "void f" + std::to_string(i) + "(int d) { visit(" + std::to_string(i) + ", d); }\n";
  s += "fn table[" + std::to_string(kProcedures + 1) + "] = {0";
  for (unsigned i = 1; i <= kProcedures; ++i) s += ",f" + std::to_string(i);
  s += "};\nNI int main(void) { f1(1); return 0; }\n";
  return s;
}

// The native program: the same pattern, one function per procedure.
std::string native_source(std::uint64_t calls_per_thread) {
  std::string s =
      "#include <pthread.h>\n#include <stdint.h>\n"
      "#define NI __attribute__((no_instrument_function))\n"
      "typedef void (*fn)(int);\nextern fn table[" + std::to_string(kProcedures) + "];\n"
      "static __thread uint32_t s;\nstatic __thread uint64_t left;\n"
      "NI static uint32_t next(void) { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; }\n"
      "NI __attribute__((noinline)) void visit(int d) {\n"
      "  for (;;) { if (!left) return; uint32_t r = next();\n"
      "    if (d < " + std::to_string(kMaxDepth) + " && (r & 7) < 5) { --left; table[(r >> 8) % " +
      std::to_string(kProcedures) + "](d + 1); } else return; } }\n";
  for (unsigned i = 0; i < kProcedures; ++i) s += "void f" + std::to_string(i) + "(int d) { visit(d); }\n";
  s += "fn table[" + std::to_string(kProcedures) + "] = {";
  for (unsigned i = 0; i < kProcedures; ++i) s += (i ? ",f" : "f") + std::to_string(i);
  s += "};\nNI static void* run(void* a) {\n  s = (uint32_t)(uintptr_t)a; left = " + std::to_string(calls_per_thread) +
       "ull;\n  while (left) { uint32_t r = next(); --left; table[(r >> 8) % " + std::to_string(kProcedures) +
       "](1); }\n  return 0; }\nNI int main(void) {\n  pthread_t t[" + std::to_string(kThreadCount) + "];\n";
  for (int t = 0; t < kThreadCount; ++t)
    s += "  pthread_create(&t[" + std::to_string(t) + "], 0, run, (void*)(uintptr_t)" + std::to_string(seed(t)) +
         "u);\n";
  s += "  for (int i = 0; i < " + std::to_string(kThreadCount) + "; ++i) pthread_join(t[i], 0);\n  return 0; }\n";
  return s;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Runs a command (stdout and stderr to `log`); its wall time and peak MiB.
bool run_measured(const std::vector<std::string>& argv, const std::string& log, double& secs, double& mib) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return false;
  secs = seconds_since(start);
  mib = double(u.ru_maxrss) / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool on_path(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct PeerResult {
  bool ran = false;
  std::string why;
  double record_s = 0, data_mib = 0, report_s = 0, report_mib = 0;
  std::uint64_t calls = 0;  // the sum of the report's Calls column
};

// The native program built with gcc -pg, recorded by uftrace, and the time
// and peak memory of `uftrace report` on its data.
PeerResult run_peer(const fs::path& dir, std::uint64_t calls_per_thread, bool tree) {
  PeerResult r;
  if (!on_path("uftrace") || !on_path("gcc")) return r.why = "uftrace or gcc is missing", r;
  const std::string source = (dir / "native.c").string(), program = (dir / "native").string();
  const std::string data_dir = (dir / "uftrace.data").string(), log = (dir / "peer.log").string();
  std::ofstream(source) << (tree ? native_tree_source(calls_per_thread) : native_source(calls_per_thread));
  double secs = 0, mib = 0;
  if (!run_measured({"gcc", "-O1", "-pg", "-pthread", "-o", program, source}, log, secs, mib))
    return r.why = "gcc -pg failed", r;
  if (!run_measured({"uftrace", "record", "--no-libcall", "-d", data_dir, program}, log, r.record_s, mib))
    return r.why = "uftrace record failed", r;
  for (const auto& f : fs::directory_iterator(data_dir)) r.data_mib += f.is_regular_file() ? double(f.file_size()) : 0;
  r.data_mib /= 1048576.0;
  if (!run_measured({"uftrace", "report", "-d", data_dir}, log, r.report_s, r.report_mib))
    return r.why = "uftrace report failed", r;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 6 && !w[4].empty() && w[4].find_first_not_of("0123456789") == std::string::npos)
      r.calls += std::stoull(w[4]);
  }
  r.ran = true;
  return r;
}

class PrintedMessages final : public vorndale::LoadMessages {
 public:
  void show(int type, const std::string& text) override { std::fprintf(stderr, "load message %d: %s\n", type, text.c_str()); }
};

// One row: the trace of a shape written, read, loaded and built beside
// uftrace report on the native program of the same shape.
int run_row(const fs::path& dir, std::uint64_t events, bool tree) {
  const int threads = tree ? 1 : kThreadCount;
  const std::uint64_t calls_per_thread = std::max<std::uint64_t>(1, events / (2 * std::uint64_t(threads)));
  const std::uint64_t total = calls_per_thread * 2 * std::uint64_t(threads);
  const std::string trace = (dir / (tree ? "TREE.TRC" : "BENCH.TRC")).string();
  std::printf("\n%s: %llu events, %u procedures, %d thread%s, time stamps on\n",
              tree ? "call tree (depth 12, fan-out 1-4, recursion)" : "random calls",
              (unsigned long long)total, kProcedures, threads, threads == 1 ? "" : "s");

  // The trace is written by a child so that its raw block stays out of this
  // process's peak memory.
  auto start = Clock::now();
  const pid_t writer = fork();
  if (writer == 0) _exit(write_trace(trace, calls_per_thread, tree) ? 0 : 1);
  int status = 0;
  waitpid(writer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::fprintf(stderr, "writing the trace failed\n"), 1;
  const double write_s = seconds_since(start);
  const std::uintmax_t file_bytes = fs::file_size(trace);
  // The peer runs first: a spawned child starts with this process's peak
  // resident size, which must still be small then.
  const PeerResult peer = run_peer(dir, calls_per_thread, tree);
  std::printf("%-36s %9.3f s   %8.1f MiB file\n", "write (child)", write_s, double(file_bytes) / 1048576.0);
  start = Clock::now();
  {
    std::FILE* f = std::fopen(trace.c_str(), "rb");
    if (!f) return 1;
    std::vector<unsigned char> chunk(1 << 20);
    std::uint64_t sum = 0;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) sum += chunk[n - 1] + n;
    std::fclose(f);
    if (sum == 0) std::printf(" ");
  }
  const double read_s = seconds_since(start);
  std::printf("%-36s %9.3f s\n", "plain read of the bytes", read_s);

  start = Clock::now();
  std::uint64_t seen = 0;
  {
    PFHANDLE h = nullptr;
    std::uint32_t n = 0, unused = 0, wrapped = 0, hour = 0;
    if (const auto rc = _pfOpen(trace.c_str(), 540, 0, &h, &n, &unused, &wrapped, &hour); rc != PF_OK)
      return std::fprintf(stderr, "_pfOpen failed: %u\n", unsigned(rc)), 1;
    for (TraceEvent e; _pfEvent(h, &e) == PF_OK && e.kind != PF_EVENT_END;) ++seen;
    _pfClose(h);
  }
  const double sapi_s = seconds_since(start);
  std::printf("%-36s %9.3f s   %llu events, %.1f M events/s, %.1f x plain read\n", "library events only", sapi_s,
              (unsigned long long)seen, double(seen) / sapi_s / 1e6, sapi_s / read_s);

  vorndale::TraceData data;
  PrintedMessages messages;
  start = Clock::now();
  const int loaded = vorndale::load_trace(data, trace, messages);
  const double load_s = seconds_since(start);
  const double load_mib = peak_mib();
  if (loaded != 0) return std::fprintf(stderr, "load_trace failed: %d\n", loaded), 1;
  std::printf("%-36s %9.3f s   %u procedures, %.1f M events/s, %.1f x plain read, peak %.1f MiB\n", "load_trace",
              load_s, unsigned(data.procedure_count), double(seen) / load_s / 1e6, load_s / read_s, load_mib);

  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (volmRegister(hab, 0) != 0) return std::fprintf(stderr, "volmRegister failed\n"), 1;
  const HWND graph =
      WinCreateWindow(HWND_DESKTOP, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 900, 700, 0, HWND_TOP, 1, nullptr, nullptr);
  if (!graph) return std::fprintf(stderr, "no graph window\n"), 1;
  double build_s = 0, paint_s = 0, peak = 0;
  {
    vorndale::GraphBuilder b;
    b.data = &data;
    b.messages = &messages;
    start = Clock::now();
    vorndale::clear_graph(b, graph, true);
    const int built = vorndale::build_graph(b, graph, 0);
    build_s = seconds_since(start);
    if (built != 0) return std::fprintf(stderr, "build_graph failed: %d\n", built), 1;
    unsigned arcs = 0;
    for (std::uint32_t h : data.arc_handles) arcs += h != 0;
    std::printf("%-36s %9.3f s   %u nodes, %u arcs, %d levels, peak %.1f MiB\n", "build (stats, nodes, arcs, layout)",
                build_s, unsigned(b.nodes_created), arcs, b.level_count, peak_mib());
    start = Clock::now();
    WinInvalidateRect(graph, nullptr, FALSE);
    WinUpdateWindow(graph);
    paint_s = seconds_since(start);
    peak = peak_mib();
    std::printf("%-36s %9.3f s   peak %.1f MiB, %.2f x the trace file\n", "first paint", paint_s, peak,
                peak / (double(file_bytes) / 1048576.0));
  }
  WinDestroyWindow(graph);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);

  if (peer.ran) {
    std::printf("%-36s %9.3f s   %.1f MiB data\n", "uftrace record (native -pg)", peer.record_s, peer.data_mib);
    std::printf("%-36s %9.3f s   %.1f M events/s, peak %.1f MiB\n", "uftrace report", peer.report_s,
                double(total) / peer.report_s / 1e6, peer.report_mib);
    std::printf("uftrace report lists %llu calls; the trace holds %llu\n", (unsigned long long)peer.calls,
                (unsigned long long)(total / 2));
    std::printf("ratios to uftrace report: load time %.2f, load+build+paint time %.2f, peak memory after load %.2f, "
                "peak memory %.2f\n",
                load_s / peer.report_s, (load_s + build_s + paint_s) / peer.report_s, load_mib / peer.report_mib,
                peak / peer.report_mib);
  } else {
    std::printf("%s: no comparison with uftrace report\n", peer.why.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  const fs::path dir = fs::temp_directory_path() / ("vorndale_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("call graph bench: load, build, layout and first paint against uftrace report\n");
  // Each row in a child of its own, so that its peak memory and its peer's
  // start from this small process.
  int rc = 0;
  for (bool tree : {false, true}) {
    std::fflush(stdout);
    const pid_t row = fork();
    if (row == 0) {
      const int code = run_row(dir, events, tree);
      std::fflush(stdout);
      _exit(code);
    }
    int status = 0;
    waitpid(row, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  fs::remove_all(dir);
  return rc;
}
