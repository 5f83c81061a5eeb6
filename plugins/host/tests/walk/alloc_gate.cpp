// The allocation gate of the walks (alloc_gate.h): the program's allocation
// functions pass on to the runtime's allocator (the address sanitizer's in a
// sanitized build, the C library's otherwise), so that memory from either
// side is released where it came from.
#include "alloc_gate.h"

#include <execinfo.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

extern "C" {
#if defined(__SANITIZE_ADDRESS__)
void* __interceptor_malloc(size_t size);
void* __interceptor_calloc(size_t count, size_t size);
void* __interceptor_realloc(void* block, size_t size);
void __interceptor_free(void* block);
#define WALK_REAL(f) __interceptor_##f
#else
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
#define WALK_REAL(f) __libc_##f
#endif
}

// The gate's own functions lie in a section of their own, so that the walk
// up the stack passes over them. They run before the sanitizers are set up
// (the dynamic loader allocates first), so they are not instrumented.
#define WALK_GATE_CODE \
  __attribute__((section("walk_gate_text"), noinline, no_sanitize("address", "undefined")))
extern "C" char __start_walk_gate_text[];
extern "C" char __stop_walk_gate_text[];

namespace walk::gate {

namespace {

struct Range {
  uintptr_t low = 0, high = 0;
};

bool g_armed = false;  // read with atomic builtins: no library code before the sanitizers are up
long g_fail = -1;
long g_counted = 0;
bool g_fired = false;
bool g_trace = false;  // WALK_GATE_TRACE: the stack of each failed allocation to stderr
bool g_trace_all = false;  // WALK_GATE_TRACE=all: also the caller of each counted one
thread_local bool g_inside = false;

Range g_plugins[16];
int g_plugin_count = 0;
Range g_runtime[48];
int g_runtime_count = 0;

bool within(const Range* ranges, int count, uintptr_t at) {
  for (int i = 0; i < count; ++i)
    if (at >= ranges[i].low && at < ranges[i].high) return true;
  return false;
}

int note_module(dl_phdr_info* info, size_t, void* first) {
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const bool plugin = std::strstr(name, "libQVRN") != nullptr;
  // The program itself counts as runtime: its frames are the walk's own
  // code or template code the plug-ins call in the program's copy.
  bool runtime = *static_cast<bool*>(first);
  *static_cast<bool*>(first) = false;
  for (const char* lib : {"libstdc++", "libc.so", "libgcc_s", "libm.so", "libasan", "libubsan", "ld-linux"})
    if (std::strstr(name, lib) != nullptr) runtime = true;
  if (!plugin && !runtime) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    Range r{info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    if (plugin && g_plugin_count < 16) g_plugins[g_plugin_count++] = r;
    if (runtime && g_runtime_count < 48) g_runtime[g_runtime_count++] = r;
  }
  return 0;
}

// Whether this allocation is the one to fail: counted when the nearest
// caller outside the gate, the runtime libraries and the program is a
// plug-in (an allocation of the window system or the project-file services
// is theirs, one the walk makes has no such caller at all).
WALK_GATE_CODE bool should_fail() {
  if (!__atomic_load_n(&g_armed, __ATOMIC_RELAXED) || g_inside) return false;
  g_inside = true;
  void* frames[32];
  const int depth = backtrace(frames, 32);
  bool plugin = false;
  int first = -1;
  for (int i = 0; i < depth; ++i) {
    const auto at = reinterpret_cast<uintptr_t>(frames[i]);
    if (at >= reinterpret_cast<uintptr_t>(__start_walk_gate_text) &&
        at < reinterpret_cast<uintptr_t>(__stop_walk_gate_text))
      continue;
    if (within(g_runtime, g_runtime_count, at)) continue;
    plugin = within(g_plugins, g_plugin_count, at);
    first = i;
    break;
  }
  bool fail = false;
  if (plugin) {
    if (g_counted == g_fail) {
      fail = true;
      g_fired = true;
      if (g_trace) backtrace_symbols_fd(frames, depth, 2);
    }
    if (g_trace_all && first >= 0) backtrace_symbols_fd(frames + first, 1, 2);
    ++g_counted;
  }
  g_inside = false;
  return fail;
}

}  // namespace

void arm(long fail) {
  g_plugin_count = 0;
  g_runtime_count = 0;
  bool first = true;
  dl_iterate_phdr(note_module, &first);
  // The first backtrace loads the unwinder: done here, outside the count.
  void* warm[4];
  g_inside = true;
  backtrace(warm, 4);
  g_inside = false;
  const char* trace = std::getenv("WALK_GATE_TRACE");
  g_trace = trace != nullptr;
  g_trace_all = trace != nullptr && std::strcmp(trace, "all") == 0;
  g_fail = fail;
  g_counted = 0;
  g_fired = false;
  __atomic_store_n(&g_armed, true, __ATOMIC_RELAXED);
}

long disarm() {
  __atomic_store_n(&g_armed, false, __ATOMIC_RELAXED);
  return g_counted;
}

bool fired() { return g_fired; }

}  // namespace walk::gate

// ---- The program's allocation functions ---------------------------------------

extern "C" {

WALK_GATE_CODE void* malloc(size_t size) {
  if (walk::gate::should_fail()) return nullptr;
  return WALK_REAL(malloc)(size);
}

WALK_GATE_CODE void* calloc(size_t count, size_t size) {
  if (walk::gate::should_fail()) return nullptr;
  return WALK_REAL(calloc)(count, size);
}

WALK_GATE_CODE void* realloc(void* block, size_t size) {
  if (walk::gate::should_fail()) return nullptr;
  return WALK_REAL(realloc)(block, size);
}

WALK_GATE_CODE void free(void* block) { WALK_REAL(free)(block); }

}  // extern "C"

namespace {

WALK_GATE_CODE void* allocate(size_t size) {
  if (walk::gate::should_fail()) return nullptr;
  return WALK_REAL(malloc)(size != 0 ? size : 1);
}

}  // namespace

WALK_GATE_CODE void* operator new(size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
WALK_GATE_CODE void* operator new[](size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
WALK_GATE_CODE void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
WALK_GATE_CODE void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
WALK_GATE_CODE void operator delete(void* block) noexcept { WALK_REAL(free)(block); }
WALK_GATE_CODE void operator delete[](void* block) noexcept { WALK_REAL(free)(block); }
WALK_GATE_CODE void operator delete(void* block, size_t) noexcept { WALK_REAL(free)(block); }
WALK_GATE_CODE void operator delete[](void* block, size_t) noexcept { WALK_REAL(free)(block); }
WALK_GATE_CODE void operator delete(void* block, const std::nothrow_t&) noexcept { WALK_REAL(free)(block); }
WALK_GATE_CODE void operator delete[](void* block, const std::nothrow_t&) noexcept { WALK_REAL(free)(block); }

#if defined(__SANITIZE_ADDRESS__)
// The leak checker takes the dynamic loader's own blocks as reachable by the
// caller of malloc; with these functions in between, that caller is the gate,
// so the loader's lists of a module's dependencies are named here instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }
#endif
