// lxrun: the debuggee host behind DosDebug. It loads an LX program and every
// DLL it imports (found along LIBPATH, then in the program's directory) at
// their LX addresses in this process, each object in a memory file of its
// own so that the debugger can map an alias of it, and answers debug
// commands on the channel it was given until the channel closes or the
// debugger ends it.
//
//   lxrun --channel FD --handle-base N PROGRAM [ARGS...]
//
// Go and Continue run the program (machine.h); every thread has CS 0x5B
// and DS, ES, SS 0x53. Thread 1 starts at the program's entry.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>

#include "../debug_wire.h"
#include "debuggee.h"
#include "lx_host.h"
#include "machine.h"
#include "os2/bseerr.h"
#include "os2/dos_debug.h"

namespace {

using os2::debug::wire::Packet;

constexpr std::uint32_t kPage = 4096;

struct Placed {
  std::uint32_t base = 0, mapped = 0;  // mapped: size rounded up to pages
  std::uint8_t* memory = nullptr;
  int fd = -1;
};

struct Module {
  std::string path;
  std::uint32_t handle = 0;
  lxrun::Image image;
  std::vector<Placed> objects;
  std::uint32_t loads = 0;  // DosLoadModule count; loaded at the start: 0, never freed
  bool started = false;     // loaded at the start
  bool freed = false;       // freed while the program runs; its memory stays placed
};

std::vector<Module> modules;
std::uint32_t handle_base = 1;
std::uint32_t program_entry = 0;
std::uint32_t regs[10] = {};  // thread 1 at the entry
std::uint16_t segs[6] = {};
lxrun::Machine machine;

std::string upper(std::string s) {
  for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// The entry of `dir` whose name equals `name` ignoring ASCII case.
std::string find_in(const std::string& dir, const std::string& name) {
  std::string found;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (upper(e->d_name) == upper(name)) {
        found = (dir.empty() ? "." : dir) + "/" + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

// LIBPATH entries split at ';', or at ':' when the list has no ';'.
std::vector<std::string> libpath() {
  std::vector<std::string> dirs;
  const char* v = std::getenv("LIBPATH");
  if (!v) return dirs;
  const std::string list = v;
  const char sep = list.find(';') != std::string::npos ? ';' : ':';
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(sep, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

std::uint32_t load_file(const std::string& path, lxrun::Image& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ERROR_FILE_NOT_FOUND;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  if (lxrun::parse_image(bytes.data(), bytes.size(), image, why)) return NO_ERROR;
  std::fprintf(stderr, "lxrun: %s: %s\n", path.c_str(), why.c_str());
  return ERROR_BAD_EXE_FORMAT;
}

bool place(Module& m) {
  for (const lxrun::Object& o : m.image.objects) {
    Placed p;
    p.base = o.base;
    p.mapped = std::max<std::uint32_t>(kPage, (o.size + kPage - 1) & ~(kPage - 1));
    p.fd = memfd_create("lxrun-object", MFD_CLOEXEC);
    if (p.fd < 0 || ftruncate(p.fd, p.mapped) != 0) return false;
    void* at = mmap(reinterpret_cast<void*>(std::uintptr_t(o.base)), p.mapped, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_FIXED_NOREPLACE, p.fd, 0);
    if (at == MAP_FAILED) return false;
    if (at != reinterpret_cast<void*>(std::uintptr_t(o.base))) {
      munmap(at, p.mapped);
      return false;
    }
    p.memory = static_cast<std::uint8_t*>(at);
    if (!o.data.empty()) std::memcpy(p.memory, o.data.data(), o.data.size());
    m.objects.push_back(p);
  }
  return true;
}

std::string program_dir;

std::string base_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The DLL (index 1 and up) whose file name is `file`, ignoring case.
Module* dll_named(const std::string& file) {
  for (std::size_t k = 1; k < modules.size(); ++k) {
    if (upper(base_of(modules[k].path)) == upper(file)) return &modules[k];
  }
  return nullptr;
}

// A DLL's file along LIBPATH, then in the program's directory; empty when none.
std::string find_dll(const std::string& file) {
  std::string path;
  for (const std::string& d : libpath()) {
    if (!(path = find_in(d, file)).empty()) return path;
  }
  return find_in(program_dir, file);
}

// Appends, breadth first, every module the modules from `first` on import
// and that is not loaded yet.
std::uint32_t load_imports(std::size_t first) {
  for (std::size_t i = first; i < modules.size(); ++i) {
    const std::vector<std::string> imports = modules[i].image.imports;
    for (const std::string& name : imports) {
      const std::string file = name + ".DLL";
      if (dll_named(file)) continue;
      const std::string path = find_dll(file);
      if (path.empty()) return ERROR_FILE_NOT_FOUND;
      Module dll;
      dll.path = path;
      if (char* real = realpath(path.c_str(), nullptr)) dll.path = real, std::free(real);
      if (std::uint32_t rc = load_file(dll.path, dll.image)) return rc == ERROR_FILE_NOT_FOUND ? rc : ERROR_BAD_EXE_FORMAT;
      modules.push_back(std::move(dll));
    }
  }
  return NO_ERROR;
}

// Gives the modules from `first` on their handles and places their objects.
bool place_from(std::size_t first) {
  for (std::size_t i = first; i < modules.size(); ++i) {
    modules[i].handle = handle_base + std::uint32_t(i);
    if (!place(modules[i])) {
      std::fprintf(stderr, "lxrun: %s: cannot place its objects: %s\n", modules[i].path.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

// Loads the program and, breadth first, every module it imports.
std::uint32_t load_all(const std::string& program) {
  Module first;
  first.path = program;
  if (std::uint32_t rc = load_file(program, first.image)) return rc;
  modules.push_back(std::move(first));
  const std::size_t slash = program.find_last_of('/');
  program_dir = slash == std::string::npos ? "" : program.substr(0, slash);
  if (std::uint32_t rc = load_imports(0)) return rc;
  if (!place_from(0)) return ERROR_BAD_EXE_FORMAT;
  for (Module& m : modules) m.started = true;
  const lxrun::Image& main = modules[0].image;
  if (main.eip_object) regs[os2::debug::wire::EIP] = main.objects[main.eip_object - 1].base + main.eip;
  program_entry = regs[os2::debug::wire::EIP];
  if (main.esp_object) regs[os2::debug::wire::ESP] = main.objects[main.esp_object - 1].base + main.esp;
  regs[os2::debug::wire::EFLAGS] = 0x202;
  segs[os2::debug::wire::CS] = 0x5B;
  segs[os2::debug::wire::DS] = segs[os2::debug::wire::ES] = segs[os2::debug::wire::SS] = 0x53;
  segs[os2::debug::wire::FS] = 0x150B;
  return NO_ERROR;
}

// The program memory holding [addr, addr + len): a placed object's or the
// host's own (thread stacks, exception reports); null when none does.
std::uint8_t* memory_at(std::uint32_t addr, std::uint32_t len);

// The placed object holding [addr, addr + len), or null.
Placed* object_at(std::uint32_t addr, std::uint32_t len) {
  for (Module& m : modules) {
    for (Placed& p : m.objects) {
      if (addr >= p.base && std::uint64_t(addr) + len <= std::uint64_t(p.base) + p.mapped) return &p;
    }
  }
  return nullptr;
}

std::uint8_t* memory_at(std::uint32_t addr, std::uint32_t len) {
  if (Placed* p = object_at(addr, len)) return p->memory + (addr - p->base);
  return machine.memory(addr, len);
}

Module* module_by_handle(std::uint32_t handle) {
  for (Module& m : modules) {
    if (m.handle == handle) return &m;
  }
  return nullptr;
}

void fail(Packet& reply, std::uint32_t code) {
  reply = Packet{};
  reply.cmd = DBG_N_Error;
  reply.value = std::int32_t(code);
}

std::vector<lxrun::Region> regions_of(const Module& m) {
  std::vector<lxrun::Region> regions;
  for (std::size_t i = 0; i < m.objects.size(); ++i) {
    const Placed& p = m.objects[i];
    regions.push_back(lxrun::Region{p.base, p.mapped, p.memory, (m.image.objects[i].flags & 0x4) != 0});
  }
  return regions;
}

// ---- Services the program calls beyond threads: modules and files ----

constexpr std::uint32_t kNotEnoughMemory = 8;
constexpr std::uint32_t kModNotFound = 126;
constexpr std::uint32_t kMaxName = 260;

// A NUL-terminated text of the program; false when it is unreadable or
// longer than kMaxName.
bool program_text(std::uint32_t at, std::string& out) {
  out.clear();
  for (std::uint32_t i = 0; i < kMaxName; ++i) {
    char c = 0;
    if (!machine.read(at + i, &c, 1)) return false;
    if (c == 0) return true;
    out.push_back(c);
  }
  return false;
}

bool put32(std::uint32_t at, std::uint32_t v) { return machine.write(at, &v, 4); }

// The file a module name stands for: NAME without an extension is NAME.DLL;
// a name with a path is taken as it is.
std::string module_file(std::string name) {
  for (char& c : name) c = c == '\\' ? '/' : c;
  if (base_of(name).find('.') == std::string::npos) name += ".DLL";
  return name;
}

// The loaded module a name stands for, or null.
Module* module_for(const std::string& name) {
  const std::string file = module_file(name);
  if (file.find('/') == std::string::npos) return dll_named(file);
  char* real = realpath(file.c_str(), nullptr);
  if (!real) return nullptr;
  const std::string path = real;
  std::free(real);
  for (std::size_t k = 1; k < modules.size(); ++k) {
    if (modules[k].path == path) return &modules[k];
  }
  return nullptr;
}

lxrun::Notice module_notice(std::int32_t cmd, const Module& m) {
  lxrun::Notice n;
  n.cmd = cmd;
  n.value = std::int32_t(m.handle);
  n.path = m.path;
  return n;
}

// DosLoadModule: a module loaded at the start or already loaded answers
// with its handle; a new one is loaded with the modules it imports, placed
// and announced (ModuleLoad each, in load order).
std::uint32_t load_module(const std::string& name, std::uint32_t& handle, std::vector<lxrun::Notice>& notices) {
  if (Module* m = module_for(name)) {
    if (!m->started) {
      if (m->freed) notices.push_back(module_notice(DBG_N_ModuleLoad, *m));
      m->freed = false;
      ++m->loads;
    }
    handle = m->handle;
    return NO_ERROR;
  }
  const std::string file = module_file(name);
  const std::string path = file.find('/') == std::string::npos ? find_dll(file) : file;
  Module dll;
  dll.path = path;
  if (char* real = path.empty() ? nullptr : realpath(path.c_str(), nullptr)) dll.path = real, std::free(real);
  else return kModNotFound;
  if (load_file(dll.path, dll.image) != NO_ERROR || dll.image.ne) return ERROR_BAD_EXE_FORMAT;
  const std::size_t first = modules.size();
  modules.push_back(std::move(dll));
  auto undo = [&](std::uint32_t rc) {
    for (std::size_t i = first; i < modules.size(); ++i) {
      for (Placed& p : modules[i].objects) munmap(p.memory, p.mapped), close(p.fd);
    }
    modules.resize(first);
    return rc;
  };
  if (std::uint32_t rc = load_imports(first)) return undo(rc == ERROR_FILE_NOT_FOUND ? kModNotFound : rc);
  if (modules.size() > 0x100) return undo(kNotEnoughMemory);
  if (!place_from(first)) return undo(ERROR_BAD_EXE_FORMAT);
  for (std::size_t i = first; i < modules.size(); ++i) {
    for (const lxrun::Region& r : regions_of(modules[i])) {
      // Placed objects are never given back, so a failure here leaves
      // earlier regions mapped in the emulator over memory that stays.
      if (!machine.add_memory(r)) return ERROR_BAD_EXE_FORMAT;
    }
    modules[i].loads = i == first ? 1 : 0;
    modules[i].started = i != first;  // an import stays for the process
    notices.push_back(module_notice(DBG_N_ModuleLoad, modules[i]));
  }
  handle = modules[first].handle;
  return NO_ERROR;
}

// Open files: OS/2 handle -> host descriptor (-1 free).
std::vector<int> files = [] {
  std::vector<int> f(lxrun::abi::kMaxFiles, -1);
  f[0] = 0, f[1] = 1, f[2] = 2;
  return f;
}();

int file_of(std::uint32_t hf) { return hf < files.size() ? files[hf] : -1; }

std::uint32_t new_handle(int fd) {
  for (std::uint32_t h = 3; h < files.size(); ++h) {
    if (files[h] == -1) return files[h] = fd, h;
  }
  return 0;
}

// A program's file name as a host path: '\' separates directories; an
// existing entry whose name differs only in case is taken.
std::string host_file(std::string name) {
  for (char& c : name) c = c == '\\' ? '/' : c;
  struct stat st {};
  if (stat(name.c_str(), &st) == 0) return name;
  const std::size_t slash = name.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash);
  const std::string found = find_in(dir, name.substr(slash == std::string::npos ? 0 : slash + 1));
  return found.empty() ? name : found;
}

std::uint32_t os2_error(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_OPEN_FAILED;
  }
}

// DosOpen: fsOpenFlags low nibble 0 fail, 1 open, 2 replace an existing
// file; high nibble 1 creates a new one; fsOpenMode's low 3 bits 0 read,
// 1 write, 2 read and write.
std::uint32_t open_file(const std::string& name, std::uint32_t flags, std::uint32_t mode, std::uint32_t& hf,
                        std::uint32_t& action) {
  const std::uint32_t if_exists = flags & 0xF, if_new = (flags >> 4) & 0xF, access = mode & 7;
  if (if_exists > 2 || if_new > 1 || access > 2 || (if_exists == 0 && if_new == 0)) return ERROR_INVALID_PARAMETER;
  const std::string path = host_file(name);
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && if_exists == 0) return ERROR_OPEN_FAILED;
  if (!exists && if_new == 0) return ERROR_OPEN_FAILED;
  int oflags = O_CLOEXEC | (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
  if (!exists) oflags |= O_CREAT | O_EXCL;
  else if (if_exists == 2) oflags |= O_TRUNC;
  if (oflags & O_TRUNC && access == 0) oflags = (oflags & ~O_RDONLY) | O_RDWR;
  const int fd = open(path.c_str(), oflags, 0666);
  if (fd < 0) return os2_error(errno);
  if ((hf = new_handle(fd)) == 0) {
    close(fd);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  action = !exists ? 2 : if_exists == 2 ? 3 : 1;  // FILE_CREATED, FILE_TRUNCATED, FILE_EXISTED
  return NO_ERROR;
}

// DosRead and DosWrite through a bounce buffer, at most 64 KB a call.
std::uint32_t transfer(bool write, std::uint32_t hf, std::uint32_t buffer, std::uint32_t count, std::uint32_t pactual) {
  const int fd = file_of(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  std::vector<std::uint8_t> bytes(std::min<std::uint32_t>(count, 0x10000));
  ssize_t done = 0;
  if (write) {
    if (!machine.read(buffer, bytes.data(), std::uint32_t(bytes.size()))) return ERROR_INVALID_PARAMETER;
    done = ::write(fd, bytes.data(), bytes.size());
  } else {
    done = ::read(fd, bytes.data(), bytes.size());
    if (done > 0 && !machine.write(buffer, bytes.data(), std::uint32_t(done))) return ERROR_INVALID_PARAMETER;
  }
  if (done < 0) return ERROR_ACCESS_DENIED;
  put32(pactual, std::uint32_t(done));
  return NO_ERROR;
}

// ---- The trace library the hook object's entries go to ----

// The entries of QVRNSYLV's stand-in (outside/sylvo), loaded as the DLL it
// stands for: TOOLSET_SYLVO, else lib/libqvrnsylv.so beside bin/. Without
// it the hook entries only return.
struct SylvoCpuAbi {
  std::uint32_t entry, tid, esp, eip;
  std::uint64_t virtual_clock;
  std::uint32_t return_thunk, signal, entry_point;
  void* host;
  std::uint8_t* (*memory)(void*, std::uint32_t, std::uint32_t);
  std::uint32_t eax;
};
void (*sylvo_hook)(SylvoCpuAbi*) = nullptr;
void (*sylvo_stopped)(SylvoCpuAbi*) = nullptr;

void load_sylvo() {
  std::string path;
  if (const char* v = std::getenv("TOOLSET_SYLVO")) {
    path = v;
  } else if (char* self = realpath("/proc/self/exe", nullptr)) {
    path = self;
    std::free(self);
    path = path.substr(0, path.find_last_of('/')) + "/../lib/libqvrnsylv.so";
  }
  void* lib = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  sylvo_hook = reinterpret_cast<void (*)(SylvoCpuAbi*)>(dlsym(lib, "sylvo_hook"));
  sylvo_stopped = reinterpret_cast<void (*)(SylvoCpuAbi*)>(dlsym(lib, "sylvo_stopped"));
  if (!sylvo_hook || !sylvo_stopped) sylvo_hook = nullptr, sylvo_stopped = nullptr;
}

SylvoCpuAbi sylvo_cpu(std::uint32_t entry, std::uint32_t tid, std::uint32_t esp, std::uint32_t eax = 0) {
  namespace abi = lxrun::abi;
  SylvoCpuAbi c{};
  c.entry = entry, c.tid = tid, c.esp = esp, c.eax = eax;
  c.virtual_clock = machine.virtual_clock();
  c.return_thunk = abi::service(abi::Service(abi::kSylvoEntry + 4));
  c.signal = abi::service(abi::Service(abi::kSylvoSignal + entry)) + 4;
  c.entry_point = program_entry;
  c.memory = [](void*, std::uint32_t addr, std::uint32_t len) { return memory_at(addr, len); };
  return c;
}

// Writes the buffer-full signals into the service page.
void write_signals() {
  namespace abi = lxrun::abi;
  for (std::uint32_t e = 0; e < abi::kSylvoEntries; ++e) {
    const std::uint32_t at = abi::service(abi::Service(abi::kSylvoSignal + e)) + 4;
    const std::uint32_t rel = abi::service(abi::Service(abi::kSylvoEntry + e)) - (at + 8);
    const std::uint8_t code[8] = {0xCC, 0x9B, 0xCC, 0xE9, std::uint8_t(rel), std::uint8_t(rel >> 8),
                                  std::uint8_t(rel >> 16), std::uint8_t(rel >> 24)};
    machine.write(at, code, sizeof code);
  }
}

// A hook entry: the trace library's, or, without it, a plain return (the
// return thunk is never handed out then; init goes to the program's entry).
void serve_hook(lxrun::ServiceCall& call, std::uint32_t entry) {
  call.redirect = true;
  SylvoCpuAbi c = sylvo_cpu(entry, call.tid, call.esp, call.eax);
  if (sylvo_hook) {
    sylvo_hook(&c);
    call.esp = c.esp, call.eip = c.eip;
    return;
  }
  if (entry == 0) {
    call.esp += 8, call.eip = program_entry;
  } else {
    std::uint32_t ret = 0;
    machine.read(call.esp, &ret, 4);
    call.esp += 4, call.eip = ret;
  }
}

bool serve(lxrun::ServiceCall& call) {
  namespace abi = lxrun::abi;
  if (call.number >= abi::kSylvoEntry && call.number < abi::kSylvoEntry + abi::kSylvoEntries) {
    serve_hook(call, call.number - abi::kSylvoEntry);
    return true;
  }
  const std::uint32_t* a = call.args;
  std::string text;
  switch (call.number) {
    case abi::kDosLoadModule: {
      std::uint32_t handle = 0;
      if (!program_text(a[2], text)) call.result = ERROR_INVALID_PARAMETER;
      else if ((call.result = load_module(text, handle, call.notices)) == NO_ERROR) put32(a[3], handle);
      else if (a[0] && a[1]) machine.write(a[0], text.c_str(), std::min<std::uint32_t>(a[1], std::uint32_t(text.size()) + 1));
      return true;
    }
    case abi::kDosFreeModule: {
      Module* m = nullptr;
      for (Module& k : modules) m = k.handle == a[0] ? &k : m;
      if (!m || m->started || m->freed || m->loads == 0) {
        call.result = ERROR_INVALID_HANDLE;
      } else if (--m->loads == 0) {
        m->freed = true;
        call.notices.push_back(module_notice(DBG_N_ModuleFree, *m));
      }
      return true;
    }
    case abi::kDosQueryModuleHandle: {
      Module* m = program_text(a[0], text) ? module_for(text) : nullptr;
      if (!m || m->freed) call.result = kModNotFound;
      else put32(a[1], m->handle);
      return true;
    }
    case abi::kDosOpen: {
      std::uint32_t hf = 0, action = 0;
      if (!program_text(a[0], text)) call.result = ERROR_INVALID_PARAMETER;
      else if ((call.result = open_file(text, a[5], a[6], hf, action)) == NO_ERROR) put32(a[1], hf), put32(a[2], action);
      return true;
    }
    case abi::kDosRead:
    case abi::kDosWrite:
      call.result = transfer(call.number == abi::kDosWrite, a[0], a[1], a[2], a[3]);
      return true;
    case abi::kDosClose:
      if (a[0] < 3 || file_of(a[0]) < 0) {
        call.result = ERROR_INVALID_HANDLE;
      } else {
        close(files[a[0]]);
        files[a[0]] = -1;
      }
      return true;
    case abi::kDosDupHandle: {
      std::uint32_t target = 0;
      const int fd = file_of(a[0]);
      if (fd < 0 || !machine.read(a[1], &target, 4)) {
        call.result = ERROR_INVALID_HANDLE;
      } else if (target == 0xFFFFFFFFu) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0 || (target = new_handle(copy)) == 0) {
          if (copy >= 0) close(copy);
          call.result = ERROR_TOO_MANY_OPEN_FILES;
        } else {
          put32(a[1], target);
        }
      } else if (target >= files.size()) {
        call.result = ERROR_INVALID_HANDLE;
      } else if (target != a[0]) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) {
          call.result = ERROR_TOO_MANY_OPEN_FILES;
        } else {
          if (files[target] > 2) close(files[target]);
          files[target] = copy;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Starts the machine over every placed object.
bool start_machine() {
  std::vector<lxrun::Region> regions;
  for (const Module& m : modules) {
    for (const lxrun::Region& r : regions_of(m)) regions.push_back(r);
  }
  std::string why;
  machine.set_services(serve);
  load_sylvo();
  if (machine.start(regions, regs, why)) {
    write_signals();
    return true;
  }
  std::fprintf(stderr, "lxrun: %s\n", why.c_str());
  return false;
}

void notice_to(const lxrun::Notice& n, Packet& reply) {
  reply.cmd = n.cmd;
  reply.value = n.value;
  reply.tid = n.tid;
  reply.addr = n.addr;
  reply.buffer = n.buffer;
  if (n.cmd == DBG_N_ModuleLoad || n.cmd == DBG_N_ModuleFree) {
    reply.mte = std::uint32_t(n.value);
    reply.payload.assign(n.path.begin(), n.path.end());
  }
  if (n.tid && machine.read_regs(n.tid, reply.regs)) std::memcpy(reply.segs, segs, sizeof segs);
}

}  // namespace

int main(int argc, char** argv) {
  int channel = -1;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    if (std::strcmp(argv[arg], "--channel") == 0) channel = std::atoi(argv[arg + 1]);
    else if (std::strcmp(argv[arg], "--handle-base") == 0) handle_base = std::uint32_t(std::strtoul(argv[arg + 1], nullptr, 0));
  }
  if (channel < 0 || arg >= argc) {
    fputs("usage: lxrun --channel FD --handle-base N PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  // A kill ends the program as the system would: its threads see the
  // process end, then the debugger does.
  struct sigaction on_term {};
  on_term.sa_handler = [](int) { lxrun::Machine::request_kill(); };
  sigaction(SIGTERM, &on_term, nullptr);
  Packet hello;
  hello.value = std::int32_t(load_all(argv[arg]));
  if (hello.value == 0 && !modules[0].image.ne && !start_machine()) hello.value = ERROR_BAD_EXE_FORMAT;
  if (!os2::debug::wire::send(channel, hello) || hello.value != 0) return 1;

  // Start-up notifications: one ModuleLoad per DLL, then the program ready.
  std::deque<Packet> pending;
  for (std::size_t i = 1; i < modules.size(); ++i) {
    Packet n;
    n.cmd = DBG_N_ModuleLoad;
    n.value = std::int32_t(modules[i].handle);
    n.mte = modules[i].handle;
    n.payload.assign(modules[i].path.begin(), modules[i].path.end());
    pending.push_back(n);
  }
  Packet request;
  int given = -1;
  while (os2::debug::wire::receive(channel, request, &given)) {
    Packet reply;
    int pass_fd = -1;
    switch (request.cmd) {
      case os2::debug::wire::kGiveMemory: {
        // Given shared memory: mapped here wherever it fits, and at its
        // own address in the program.
        void* at = MAP_FAILED;
        if (given != -1 && request.len && (request.addr & (kPage - 1)) == 0 && (request.len & (kPage - 1)) == 0)
          at = mmap(nullptr, request.len, PROT_READ | PROT_WRITE, MAP_SHARED, given, 0);
        const bool code = (request.value & 0x4) != 0;  // PAG_EXECUTE
        if (at == MAP_FAILED) {
          fail(reply, ERROR_INVALID_PARAMETER);
        } else if (object_at(request.addr, request.len) ||
                   !machine.add_memory(lxrun::Region{request.addr, request.len, static_cast<std::uint8_t*>(at), code})) {
          munmap(at, request.len);
          fail(reply, ERROR_INVALID_ADDRESS);
        }
        break;
      }
      case DBG_C_Connect:
        if (request.value != DBG_L_386) fail(reply, ERROR_INVALID_PARAMETER);
        break;
      case DBG_C_Stop:
        if (!pending.empty()) {
          reply = pending.front();
          pending.pop_front();
        } else {
          reply.mte = modules[0].handle;
          reply.payload.assign(modules[0].path.begin(), modules[0].path.end());
        }
        break;
      case DBG_C_ReadMem:
        if (const std::uint8_t* at = memory_at(request.addr, 2)) {
          reply.value = at[0] | at[1] << 8;
        } else {
          fail(reply, ERROR_INVALID_ADDRESS);
        }
        break;
      case DBG_C_ReadMemBuf:
        if (request.len > os2::debug::wire::kMaxPayload) {
          fail(reply, ERROR_INVALID_PARAMETER);
        } else if (const std::uint8_t* at = memory_at(request.addr, request.len)) {
          reply.payload.assign(at, at + request.len);
          reply.len = request.len;
        } else {
          fail(reply, ERROR_INVALID_ADDRESS);
        }
        break;
      case DBG_C_WriteMemBuf:
        if (std::uint8_t* at = memory_at(request.addr, std::uint32_t(request.payload.size()))) {
          std::memcpy(at, request.payload.data(), request.payload.size());
          machine.written(request.addr, std::uint32_t(request.payload.size()));
        } else {
          fail(reply, ERROR_INVALID_ADDRESS);
        }
        break;
      case DBG_C_NumToAddr: {
        Module* m = module_by_handle(request.mte);
        if (!m) fail(reply, ERROR_INVALID_HANDLE);
        else if (request.value < 1 || std::size_t(request.value) > m->objects.size()) fail(reply, ERROR_INVALID_ADDRESS);
        else reply.addr = m->objects[std::size_t(request.value) - 1].base;
        break;
      }
      case DBG_C_MapRWAlias:
        if (Placed* p = object_at(request.addr, request.len); p && request.len && (request.addr & (kPage - 1)) == 0) {
          reply.index = request.addr - p->base;
          reply.len = request.len;
          machine.aliased(request.addr, request.len);
          pass_fd = p->fd;
        } else {
          fail(reply, ERROR_INVALID_ADDRESS);
        }
        break;
      case DBG_C_ReadReg:
      case DBG_C_WriteReg:
        if (modules[0].image.ne || !machine.read_regs(request.tid, reply.regs)) {
          fail(reply, ERROR_INVALID_HANDLE);
          break;
        }
        if (request.cmd == DBG_C_WriteReg) {
          // Segment registers stay flat: the selectors are what the program sees.
          machine.write_regs(request.tid, request.regs);
          std::memcpy(reply.regs, request.regs, sizeof reply.regs);
        }
        reply.tid = request.tid;
        std::memcpy(reply.segs, segs, sizeof segs);
        break;
      case DBG_C_Go:
        if (modules[0].image.ne) {
          fail(reply, ERROR_INVALID_FUNCTION);
        } else {
          notice_to(machine.go(), reply);
          if (sylvo_stopped) {
            SylvoCpuAbi c = sylvo_cpu(0, 0, 0);
            sylvo_stopped(&c);
          }
        }
        break;
      case DBG_C_Continue: {
        lxrun::Notice n;
        if (modules[0].image.ne || !machine.resume(request.tid, std::uint32_t(request.value), n)) {
          fail(reply, ERROR_INVALID_FUNCTION);
        } else {
          notice_to(n, reply);
          if (sylvo_stopped) {
            SylvoCpuAbi c = sylvo_cpu(0, 0, 0);
            sylvo_stopped(&c);
          }
        }
        break;
      }
      case DBG_C_Term:
        os2::debug::wire::send(channel, reply);
        return 0;
      default:
        fail(reply, ERROR_INVALID_FUNCTION);
        break;
    }
    if (given != -1) close(given), given = -1;
    if (!os2::debug::wire::send(channel, reply, pass_fd)) return 1;
  }
  return 0;
}

