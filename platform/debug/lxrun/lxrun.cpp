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
#include <sys/mman.h>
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
};

std::vector<Module> modules;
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

// Loads the program and, breadth first, every module it imports.
std::uint32_t load_all(const std::string& program, std::uint32_t handle_base) {
  Module first;
  first.path = program;
  if (std::uint32_t rc = load_file(program, first.image)) return rc;
  modules.push_back(std::move(first));
  const std::size_t slash = program.find_last_of('/');
  const std::string program_dir = slash == std::string::npos ? "" : program.substr(0, slash);
  const std::vector<std::string> dirs = libpath();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::vector<std::string> imports = modules[i].image.imports;
    for (const std::string& name : imports) {
      const std::string file = name + ".DLL";
      bool known = false;
      for (std::size_t k = 1; k < modules.size(); ++k) {
        known |= upper(modules[k].path.substr(modules[k].path.find_last_of('/') + 1)) == upper(file);
      }
      if (known) continue;
      std::string path;
      for (const std::string& d : dirs) {
        if (!(path = find_in(d, file)).empty()) break;
      }
      if (path.empty()) path = find_in(program_dir, file);
      if (path.empty()) return ERROR_FILE_NOT_FOUND;
      Module dll;
      dll.path = path;
      if (char* real = realpath(path.c_str(), nullptr)) dll.path = real, std::free(real);
      if (std::uint32_t rc = load_file(dll.path, dll.image)) return rc == ERROR_FILE_NOT_FOUND ? rc : ERROR_BAD_EXE_FORMAT;
      modules.push_back(std::move(dll));
    }
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    modules[i].handle = handle_base + std::uint32_t(i);
    if (!place(modules[i])) {
      std::fprintf(stderr, "lxrun: %s: cannot place its objects: %s\n", modules[i].path.c_str(), std::strerror(errno));
      return ERROR_BAD_EXE_FORMAT;
    }
  }
  const lxrun::Image& main = modules[0].image;
  if (main.eip_object) regs[os2::debug::wire::EIP] = main.objects[main.eip_object - 1].base + main.eip;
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

// Starts the machine over every placed object.
bool start_machine() {
  std::vector<lxrun::Region> regions;
  for (Module& m : modules) {
    for (std::size_t i = 0; i < m.objects.size(); ++i) {
      const Placed& p = m.objects[i];
      regions.push_back(lxrun::Region{p.base, p.mapped, p.memory, (m.image.objects[i].flags & 0x4) != 0});
    }
  }
  std::string why;
  if (machine.start(regions, regs, why)) return true;
  std::fprintf(stderr, "lxrun: %s\n", why.c_str());
  return false;
}

void notice_to(const lxrun::Notice& n, Packet& reply) {
  reply.cmd = n.cmd;
  reply.value = n.value;
  reply.tid = n.tid;
  reply.addr = n.addr;
  reply.buffer = n.buffer;
  if (n.tid && machine.read_regs(n.tid, reply.regs)) std::memcpy(reply.segs, segs, sizeof segs);
}

}  // namespace

int main(int argc, char** argv) {
  int channel = -1;
  std::uint32_t handle_base = 1;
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
  hello.value = std::int32_t(load_all(argv[arg], handle_base));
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
        if (modules[0].image.ne) fail(reply, ERROR_INVALID_FUNCTION);
        else notice_to(machine.go(), reply);
        break;
      case DBG_C_Continue: {
        lxrun::Notice n;
        if (modules[0].image.ne || !machine.resume(request.tid, std::uint32_t(request.value), n)) {
          fail(reply, ERROR_INVALID_FUNCTION);
        } else {
          notice_to(n, reply);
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

