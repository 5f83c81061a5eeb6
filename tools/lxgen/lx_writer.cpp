// Writes one module as an LX file (or a bare NE file):
//
//   0x00  MZ stub, new header at 0x80
//   0x80  LX header (0xB0 bytes)
//         loader section: object table, object page table, resident names,
//         entry table
//         fixup section: fixup page table, fixup records, import module
//         table, import procedure table
//         data pages, one object after the other, 4 KB a page
//         NB04 debug information: "NB04" + directory offset, subsections,
//         directory, and the trailer "NB04" + distance from the file's end
//
// Code comes from fixed templates, 16 bytes a function:
//   hooked:    E8 rel32 (to _ProfileHook32)  55 89 E5 B8 imm32 5D C3  90
//   not hooked:                              55 89 E5 B8 imm32 5D C3  90 x6
// A function with a body (`do` steps) jumps to it instead of loading its
// index: 55 89 E5 E9 rel32; the body, after all functions of its object,
// runs the steps and ends B8 imm32 5D C3. A DOSCALLS stub function is its
// hook call and E9 rel32 (the host's service). A program's start routine (with
// `entry`) follows: E8 rel32 (the entry proc), 50, 6A 01, E8 rel32 (DosExit).
// Each hook symbol's stub is 8 bytes: _ProfileHook32, _ProfileHookVAReglink32,
// _ProfileHookTag32, $$PROFUSER32: C3 E9 rel32 (the host's entry trap) 90 90;
// $$PROFTRIG32: E9 rel32 (its trap) 90 90 90; $$PROFINIT32: E9 rel32 (the init
// code: 68 $$PROSEGPTR32 68 asked E9 rel32 to the init trap, after the start
// routine) 90 90 90;
// $$PROSEGPTR32: zero; $$PROFJUMP32: FF 25 disp32 C3 90 (an indirect jump
// through the four bytes at +2); the others C3 C3 90...
#include <algorithm>
#include <map>

#include "lx_image.h"
#include "lxrun/debuggee.h"

namespace lxgen {
namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kLxOffset = 0x80;
constexpr std::uint32_t kFunctionSize = 16;
constexpr std::uint32_t kStubSize = 8;
constexpr std::uint32_t kStackBase = 0x00F00000;

struct Out {
  std::vector<std::uint8_t> b;
  void u8(std::uint32_t v) { b.push_back(std::uint8_t(v)); }
  void u16(std::uint32_t v) { u8(v), u8(v >> 8); }
  void u32(std::uint32_t v) { u16(v), u16(v >> 16); }
  void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  void name8(const std::string& s) { u8(std::uint32_t(s.size())), text(s); }
  void put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  }
  std::uint32_t size() const { return std::uint32_t(b.size()); }
};

void mz_stub(Out& o) {
  static const std::uint8_t stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  o.b.assign(kLxOffset, 0);
  o.b[0] = 'M', o.b[1] = 'Z';
  o.b[2] = 0x80, o.b[4] = 1;  // bytes on the last page, pages
  o.b[8] = 4;                 // header paragraphs
  o.b[0x0C] = 0xFF, o.b[0x0D] = 0xFF;
  o.b[0x10] = 0xB8;
  o.b[0x18] = 0x40;           // relocation table offset: a new-style executable
  o.put32(0x3C, kLxOffset);
  std::copy(std::begin(stub), std::end(stub), o.b.begin() + 0x40);
  const std::string msg = "This program needs OS/2.\r\n$";
  std::copy(msg.begin(), msg.end(), o.b.begin() + 0x4E);
}

std::string upper_stem(const std::string& file) {
  std::string s = file.substr(0, file.find('.'));
  for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// One placed function: its object and offset.
struct Place {
  int object = 0;
  std::uint32_t offset = 0;
};

void put_rel32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t from_end, std::uint32_t target) {
  const std::uint32_t rel = target - from_end;
  for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(rel >> (8 * i));
}

// Appends a step's code; `base` is the object's address, `procs` the
// module's function addresses by name.
// With `stub`, file services are called through the DOSCALLS stub.
bool emit_step(const std::vector<std::string>& step, std::vector<std::uint8_t>& d, std::uint32_t base,
               const std::map<std::string, std::uint32_t>& procs, bool stub, std::string& error) {
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto call = [&](std::uint32_t target) {
    d.push_back(0xE8);
    u32(target - (base + std::uint32_t(d.size()) + 4));
  };
  auto proc = [&](const std::string& name, std::uint32_t& at) {
    auto it = procs.find(name);
    if (it == procs.end()) return error = "do: unknown proc " + name, false;
    at = it->second;
    return true;
  };
  auto num = [](const std::string& t) { return std::uint32_t(std::strtoull(t.c_str(), nullptr, 0)); };
  // Places bytes inline (jumped over) and returns their address.
  auto inline_bytes = [&](const std::string& bytes) {
    d.push_back(0xE9), u32(std::uint32_t(bytes.size()));
    const std::uint32_t at = base + std::uint32_t(d.size());
    d.insert(d.end(), bytes.begin(), bytes.end());
    return at;
  };
  auto service = [&](lxrun::abi::Service s, std::uint32_t arg_bytes) {
    const std::uint32_t through = stub ? doscall_function(s) : 0;
    call(through ? through : lxrun::abi::service(s));
    if (arg_bytes) d.insert(d.end(), {0x81, 0xC4}), u32(arg_bytes);  // add esp, N
  };
  const std::string& op = step[0];
  std::uint32_t at = 0;
  if (op == "call") {
    if (!proc(step[1], at)) return false;
    call(at);
  } else if (op == "loop") {
    if (!proc(step[2], at)) return false;
    d.push_back(0x68), u32(num(step[1]));                // push N
    call(at);                                            // L: call NAME
    d.insert(d.end(), {0xFF, 0x0C, 0x24, 0x75, 0xF6});  // dec dword [esp]; jnz L
    d.insert(d.end(), {0x83, 0xC4, 0x04});               // add esp, 4
  } else if (op == "work" || op == "sleep") {
    d.push_back(0x68), u32(num(step[1]));
    call(lxrun::abi::service(op == "work" ? lxrun::abi::kWork : lxrun::abi::kDosSleep));
    d.insert(d.end(), {0x83, 0xC4, 0x04});
  } else if (op == "thread") {
    if (!proc(step[1], at)) return false;
    // DosCreateThread(&tid on the stack, NAME, 0, 0, 65536)
    d.insert(d.end(), {0x83, 0xEC, 0x04, 0x89, 0xE0, 0x68, 0x00, 0x00, 0x01, 0x00, 0x6A, 0x00, 0x6A, 0x00, 0x68});
    u32(at);
    d.push_back(0x50);
    call(lxrun::abi::service(lxrun::abi::kDosCreateThread));
    d.insert(d.end(), {0x83, 0xC4, 0x18});
  } else if (op == "waitall") {
    // L: tid 0 on the stack; DosWaitThread(&tid, DCWW_WAIT); again while it returns 0
    d.insert(d.end(), {0x6A, 0x00, 0x89, 0xE0, 0x6A, 0x00, 0x50});
    call(lxrun::abi::service(lxrun::abi::kDosWaitThread));
    d.insert(d.end(), {0x83, 0xC4, 0x0C, 0x85, 0xC0, 0x74, 0xED});
  } else if (op == "int3") {
    d.push_back(0xCC);
  } else if (op == "signal") {
    d.insert(d.end(), {0xCC, 0x9B, 0xCC});
  } else if (op == "fault") {
    if (step[1] == "access") d.insert(d.end(), {0xA3, 0, 0, 0, 0});             // mov [0], eax
    else if (step[1] == "read") d.insert(d.end(), {0xA1, 0, 0, 0, 0});          // mov eax, [0]
    else if (step[1] == "divide") d.insert(d.end(), {0x31, 0xC9, 0xF7, 0xF1});  // xor ecx, ecx; div ecx
    else d.insert(d.end(), {0x0F, 0x0B});                                       // ud2
  } else if (op == "poke") {
    d.push_back(0xA1), u32(num(step[1]));              // mov eax, [PTR]
    d.insert(d.end(), {0xC7, 0x00}), u32(num(step[2]));  // mov dword [eax], VALUE
  } else if (op == "load" || op == "free") {
    const std::uint32_t name = inline_bytes(step[1] + '\0');
    // The handle in a stack slot: DosLoadModule or DosQueryModuleHandle, then DosFreeModule.
    d.insert(d.end(), {0x83, 0xEC, 0x04, 0x89, 0xE0, 0x50, 0x68}), u32(name);
    if (op == "load") {
      d.insert(d.end(), {0x6A, 0x00, 0x6A, 0x00});
      service(lxrun::abi::kDosLoadModule, 20);
    } else {
      service(lxrun::abi::kDosQueryModuleHandle, 8);
      service(lxrun::abi::kDosFreeModule, 4);
    }
  } else if (op == "open") {
    // DosOpen(NAME, &hf, &action, 0, 0, create or open, read/write deny none, 0); EBX = hf
    const std::uint32_t name = inline_bytes(step[1] + '\0');
    d.insert(d.end(), {0x83, 0xEC, 0x08, 0x89, 0xE0, 0x6A, 0x00, 0x6A, 0x42, 0x6A, 0x11, 0x6A, 0x00, 0x6A, 0x00,
                       0x50, 0x83, 0xC0, 0x04, 0x50, 0x68});
    u32(name);
    service(lxrun::abi::kDosOpen, 32);
    d.insert(d.end(), {0x8B, 0x5C, 0x24, 0x04, 0x83, 0xC4, 0x08});  // mov ebx, [esp+4]; add esp, 8
  } else if (op == "write") {
    // DosWrite(EBX, TEXT, length, &actual)
    const std::string& text = step[1];
    const std::uint32_t at = inline_bytes(text);
    d.insert(d.end(), {0x83, 0xEC, 0x04, 0x54, 0x68}), u32(std::uint32_t(text.size()));
    d.push_back(0x68), u32(at);
    d.push_back(0x53);
    service(lxrun::abi::kDosWrite, 20);
  } else if (op == "echo") {
    // DosRead(EBX, buffer, N, &actual) into the stack, then DosWrite of what came.
    const std::uint32_t n = (num(step[1]) + 3) & ~3u;
    d.insert(d.end(), {0x81, 0xEC}), u32(n + 4);                       // sub esp, N + 4 (actual at [esp])
    d.insert(d.end(), {0x54, 0x68}), u32(num(step[1]));                // push &actual; push N
    d.insert(d.end(), {0x8D, 0x44, 0x24, 0x0C, 0x50, 0x53});           // lea eax, [esp+12]; push eax; push ebx
    service(lxrun::abi::kDosRead, 16);
    d.insert(d.end(), {0x54, 0xFF, 0x74, 0x24, 0x04});                 // push &actual; push dword [esp+4]
    d.insert(d.end(), {0x8D, 0x44, 0x24, 0x0C, 0x50, 0x53});           // lea eax, [esp+12]; push eax; push ebx
    service(lxrun::abi::kDosWrite, 16 + n + 4);
  } else if (op == "dup") {
    // DosDupHandle(EBX, &new) with new = -1; EBX = new
    d.insert(d.end(), {0x6A, 0xFF, 0x54, 0x53});
    service(lxrun::abi::kDosDupHandle, 8);
    d.push_back(0x5B);  // pop ebx
  } else if (op == "close") {
    d.push_back(0x53);
    service(lxrun::abi::kDosClose, 4);
  } else if (op == "user") {
    // The user-event hook with the text's address.
    if (!proc("$$PROFUSER32", at)) return error = "do user: the module has no hook object", false;
    const std::uint32_t text = inline_bytes(step[1] + '\0');
    d.push_back(0x68), u32(text);
    call(at);
    d.insert(d.end(), {0x83, 0xC4, 0x04});
  } else if (op == "exit" || op == "exitthread") {
    d.push_back(0x68), u32(num(step[1]));
    d.insert(d.end(), {0x6A, std::uint8_t(op == "exit" ? 1 : 0)});
    call(lxrun::abi::service(lxrun::abi::kDosExit));
  }
  return true;
}

}  // namespace

const std::vector<std::string>& hook_symbols() {
  static const std::vector<std::string> names = {
      "$$PROFCALL32", "_ProfileHook32", "_ProfileHookVAReglink32", "_ProfileHookTag32", "$$PROFTRIG32",
      "$$PROFUSER32", "$$PROFINIT32",   "$$PROFJUMP32",            "$$PROSEGPTR32",     "$$PROFSETJMP"};
  return names;
}

bool write_module(const Module& m, std::vector<std::uint8_t>& bytes, std::string& error,
                  std::map<std::string, std::uint32_t>* known) {
  Out o;
  mz_stub(o);
  if (m.kind == "ne") {
    // A 16-bit executable: only its signature and target system matter.
    o.b.resize(kLxOffset + 0x40, 0);
    o.b[kLxOffset] = 'N', o.b[kLxOffset + 1] = 'E';
    o.b[kLxOffset + 2] = 5;     // linker version
    o.b[kLxOffset + 0x36] = 1;  // target: OS/2
    bytes = o.b;
    return true;
  }
  const int object_count = int(m.objects.size());
  auto valid_object = [&](int n) { return n >= 1 && n <= object_count; };
  if (m.hook_object && !valid_object(m.hook_object)) {
    error = m.name + ": hook object out of range";
    return false;
  }

  // Lay out the code: hook stubs first in their object, then every function
  // of every object file in description order.
  std::vector<std::vector<std::uint8_t>> data(object_count);
  std::map<std::string, Place> hook_place;
  // Hook stubs jump to the host's entry traps: a call or user hook only
  // once KSYLVO wrote 0x90 over its first byte (C3); the trigger hook
  // always; $$PROFINIT32 through the init code after the program's code,
  // which pushes $$PROSEGPTR32's address and the clock kind with the
  // initialisation error.
  std::uint32_t init_jump = 0;  // offset of $$PROFINIT32's rel32
  auto entry_trap = [](std::uint32_t e) {
    return lxrun::abi::service(lxrun::abi::Service(lxrun::abi::kSylvoEntry + e));
  };
  if (m.hook_object) {
    auto& d = data[m.hook_object - 1];
    const std::uint32_t base = m.objects[m.hook_object - 1].base;
    auto jump = [&](std::uint32_t target) {
      d.push_back(0xE9);
      const std::uint32_t rel = target - (base + std::uint32_t(d.size()) + 4);
      for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(rel >> (8 * i)));
    };
    for (const std::string& s : hook_symbols()) {
      const std::size_t start = d.size();
      hook_place[s] = Place{m.hook_object, std::uint32_t(start)};
      if (s == "$$PROFJUMP32") {
        d.insert(d.end(), {0xFF, 0x25, 0, 0, 0, 0, 0xC3});
      } else if (s == "_ProfileHook32" || s == "_ProfileHookVAReglink32" || s == "_ProfileHookTag32") {
        d.push_back(0xC3), jump(entry_trap(1));
      } else if (s == "$$PROFUSER32") {
        d.push_back(0xC3), jump(entry_trap(3));
      } else if (s == "$$PROFTRIG32") {
        jump(entry_trap(2));
      } else if (s == "$$PROFINIT32") {
        d.insert(d.end(), {0xE9, 0, 0, 0, 0});
        init_jump = std::uint32_t(d.size()) - 4;
      } else if (s == "$$PROSEGPTR32") {
        d.insert(d.end(), {0, 0, 0, 0});
      } else {
        d.push_back(0xC3), d.push_back(0xC3);
      }
      d.resize(start + kStubSize, 0x90);
    }
  }
  const bool hook_target = m.hook_object && std::find(m.hook_without.begin(), m.hook_without.end(), "_ProfileHook32") ==
                                                m.hook_without.end();
  std::vector<std::vector<Place>> places(m.objfiles.size());
  std::map<std::string, Place> by_name;
  std::uint32_t function_index = 0;
  struct Body {
    const Proc* proc;
    int object;
    std::uint32_t jump;  // offset of the slot's rel32
    std::uint32_t index;
  };
  std::vector<Body> bodies;
  for (std::size_t f = 0; f < m.objfiles.size(); ++f) {
    const ObjFile& of = m.objfiles[f];
    for (const Proc& p : of.procs) {
      int obj = p.object ? p.object : of.code_object;
      if (!p.same_as.empty()) {
        auto it = by_name.find(p.same_as);
        if (it == by_name.end()) {
          error = m.name + ": " + p.name + " at unknown function " + p.same_as;
          return false;
        }
        places[f].push_back(it->second);
        continue;
      }
      if (!valid_object(obj)) {
        // A corrupt variant may name an object outside the table; the
        // function then has no code.
        places[f].push_back(Place{obj, 0});
        continue;
      }
      auto& d = data[obj - 1];
      Place here{obj, std::uint32_t(d.size())};
      const std::uint32_t address = m.objects[obj - 1].base + here.offset;
      if (p.hooked) {
        std::uint32_t target = address + 5;
        if (hook_target) {
          const Place& h = hook_place["_ProfileHook32"];
          target = m.objects[h.object - 1].base + h.offset;
        }
        const std::uint32_t rel = target - (address + 5);
        d.insert(d.end(), {0xE8, std::uint8_t(rel), std::uint8_t(rel >> 8), std::uint8_t(rel >> 16), std::uint8_t(rel >> 24)});
      }
      const std::uint32_t k = function_index++;
      if (p.jump) {
        // Programs with `doscalls` call this function at its fixed address.
        if (address != doscall_function((p.jump - lxrun::abi::kServiceBase) / lxrun::abi::kServiceSpacing) || !p.hooked)
          return error = m.name + ": stub function " + p.name + " not where programs call it", false;
        const std::uint32_t from = address + std::uint32_t(d.size() - here.offset) + 5;
        const std::uint32_t rel = p.jump - from;
        d.insert(d.end(), {0xE9, std::uint8_t(rel), std::uint8_t(rel >> 8), std::uint8_t(rel >> 16), std::uint8_t(rel >> 24)});
      } else if (!p.steps.empty()) {
        d.insert(d.end(), {0x55, 0x89, 0xE5, 0xE9, 0, 0, 0, 0});
        bodies.push_back({&p, obj, std::uint32_t(d.size()) - 4, k});
      } else {
        d.insert(d.end(), {0x55, 0x89, 0xE5, 0xB8, std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16),
                           std::uint8_t(k >> 24), 0x5D, 0xC3});
      }
      d.resize(here.offset + kFunctionSize, 0x90);
      places[f].push_back(here);
      by_name.emplace(p.name, here);
    }
  }
  // Bodies after every function of their object, then the start routine.
  std::map<std::string, std::uint32_t> addresses;
  for (const auto& [name, place] : by_name) {
    if (valid_object(place.object)) addresses[name] = m.objects[place.object - 1].base + place.offset;
  }
  for (const auto& [name, place] : hook_place) addresses.emplace(name, m.objects[place.object - 1].base + place.offset);
  if (known) {
    for (const auto& [name, place] : by_name) {
      if (valid_object(place.object)) (*known)[name] = m.objects[place.object - 1].base + place.offset;
    }
    for (const auto& [name, at] : *known) addresses.emplace(name, at);
  }
  for (const Body& b : bodies) {
    auto& d = data[b.object - 1];
    const std::uint32_t base = m.objects[b.object - 1].base;
    put_rel32(d, b.jump, base + b.jump + 4, base + std::uint32_t(d.size()));
    for (const std::vector<std::string>& step : b.proc->steps) {
      if (!emit_step(step, d, base, addresses, m.doscalls, error)) return error = m.name + ": " + error, false;
    }
    d.insert(d.end(), {0xB8, std::uint8_t(b.index), std::uint8_t(b.index >> 8), std::uint8_t(b.index >> 16),
                       std::uint8_t(b.index >> 24), 0x5D, 0xC3});
  }
  std::uint32_t entry_offset = 0;
  if (!m.entry.empty()) {
    auto it = addresses.find(m.entry);
    if (it == addresses.end() || object_count == 0) return error = m.name + ": unknown entry " + m.entry, false;
    auto& d = data[0];
    entry_offset = std::uint32_t(d.size());
    const std::uint32_t base = m.objects[0].base;
    if (!emit_step({"call", m.entry}, d, base, addresses, false, error)) return error = m.name + ": " + error, false;
    d.insert(d.end(), {0x50, 0x6A, 0x01});
    d.push_back(0xE8);
    d.insert(d.end(), 4, 0);
    put_rel32(d, d.size() - 4, base + std::uint32_t(d.size()), lxrun::abi::service(lxrun::abi::kDosExit));
  }
  if (m.hook_object) {
    auto& d = data[m.hook_object - 1];
    const std::uint32_t base = m.objects[m.hook_object - 1].base;
    put_rel32(d, init_jump, base + init_jump + 4, base + std::uint32_t(d.size()));
    const Place& p = hook_place["$$PROSEGPTR32"];
    const std::uint32_t pointer = m.objects[p.object - 1].base + p.offset;
    d.push_back(0x68);
    for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(pointer >> (8 * i)));
    const std::uint32_t asked = std::uint32_t((m.virtual_clock ? 2 : 1) | m.init_error << 2) |
                                std::uint32_t(m.overheads[0]) << 8 | std::uint32_t(m.overheads[1]) << 16 |
                                std::uint32_t(m.overheads[2]) << 24;
    d.push_back(0x68);
    for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(asked >> (8 * i)));
    d.insert(d.end(), {0xE9, 0, 0, 0, 0});
    put_rel32(d, d.size() - 4, base + std::uint32_t(d.size()), entry_trap(0));
  }
  for (int i = 0; i < object_count; ++i) {
    if (!m.objects[i].code && data[i].empty()) data[i].assign(16, 0);
  }

  // Pages: each object's data cut into 4 KB pages.
  struct PageEntry {
    std::uint32_t offset, size;
  };
  std::vector<PageEntry> pages;
  std::vector<std::uint32_t> first_page(object_count), page_count(object_count);
  std::uint32_t data_bytes = 0;
  for (int i = 0; i < object_count; ++i) {
    first_page[i] = std::uint32_t(pages.size()) + 1;
    for (std::uint32_t at = 0; at < data[i].size(); at += kPage) {
      const std::uint32_t size = std::min<std::uint32_t>(kPage, std::uint32_t(data[i].size()) - at);
      pages.push_back({data_bytes, size});
      data_bytes += size;
    }
    page_count[i] = std::uint32_t(pages.size()) + 1 - first_page[i];
  }
  const bool program = m.kind == "program";
  const std::uint32_t stack_size = program ? 0x10000 : 0;
  std::vector<Object> objects = m.objects;
  std::vector<std::uint32_t> sizes;
  for (int i = 0; i < object_count; ++i) sizes.push_back(std::max<std::uint32_t>(std::uint32_t(data[i].size()), 1));
  if (program) {
    // The stack, an object of its own after the described ones, placed
    // above where descriptions put their DLLs.
    objects.push_back(Object{false, kStackBase, 0x2003});
    sizes.push_back(stack_size);
    first_page.push_back(0);
    page_count.push_back(0);
  }
  const std::uint32_t total_objects = std::uint32_t(objects.size());

  // Header, then the loader and fixup sections.
  const std::size_t h = kLxOffset;
  o.b.resize(h + 0xB0, 0);
  o.b[h] = 'L', o.b[h + 1] = 'X';
  o.b[h + 8] = 2, o.b[h + 0x0A] = 1;  // CPU 386, OS/2
  o.put32(h + 0x10, program ? 0x00000200 : 0x00008000);
  o.put32(h + 0x14, std::uint32_t(pages.size()));
  if (program && object_count > 0) {
    o.put32(h + 0x18, 1);  // entry: the start of object 1
    o.put32(h + 0x1C, entry_offset);
    o.put32(h + 0x20, total_objects);
    o.put32(h + 0x24, stack_size);
  }
  o.put32(h + 0x28, kPage);
  o.put32(h + 0x44, m.corrupt == "objcount" ? 0x7FFFFFF0 : total_objects);
  o.put32(h + 0xAC, stack_size);

  const std::uint32_t loader_start = o.size();
  o.put32(h + 0x40, loader_start - h);
  for (std::uint32_t i = 0; i < total_objects; ++i) {
    o.u32(sizes[i]);
    o.u32(objects[i].base);
    o.u32(objects[i].flags);
    o.u32(page_count[i] ? first_page[i] : 0);
    o.u32(page_count[i]);
    o.u32(0);
  }
  o.put32(h + 0x48, o.size() - h);
  for (const PageEntry& p : pages) o.u32(p.offset), o.u16(p.size), o.u16(0);
  o.put32(h + 0x58, o.size() - h);
  o.name8(upper_stem(m.name)), o.u16(0), o.u8(0);
  o.put32(h + 0x5C, o.size() - h);
  o.u8(0);
  o.put32(h + 0x38, o.size() - loader_start);

  // Fixups: one import-by-name record per import module, all on page 1.
  const std::uint32_t fixup_start = o.size();
  o.put32(h + 0x68, fixup_start - h);
  Out records, proc_names;
  proc_names.u8(0);
  for (std::size_t i = 0; i < m.imports.size(); ++i) {
    const std::uint32_t name_offset = proc_names.size();
    proc_names.name8("Entry" + std::to_string(i + 1));
    records.u8(0x07), records.u8(0x02), records.u16(std::uint32_t(i) * 4);
    records.u8(std::uint32_t(i) + 1), records.u16(name_offset);
  }
  for (std::size_t p = 0; p <= pages.size(); ++p) o.u32(p == 0 ? 0 : records.size());
  o.put32(h + 0x6C, o.size() - h);
  o.b.insert(o.b.end(), records.b.begin(), records.b.end());
  o.put32(h + 0x70, o.size() - h);
  o.put32(h + 0x74, std::uint32_t(m.imports.size()));
  for (const std::string& name : m.imports) o.name8(name);
  o.put32(h + 0x78, o.size() - h);
  o.b.insert(o.b.end(), proc_names.b.begin(), proc_names.b.end());
  o.put32(h + 0x30, o.size() - fixup_start);

  o.put32(h + 0x80, o.size());
  for (int i = 0; i < object_count; ++i) o.b.insert(o.b.end(), data[i].begin(), data[i].end());

  if (!m.nodebug) {
    const std::uint32_t base = o.size();
    o.text("NB04");
    const std::size_t dir_offset_at = o.size();
    o.u32(0);
    struct Entry {
      std::uint16_t type, index;
      std::uint32_t offset, length;
    };
    std::vector<Entry> dir;
    auto subsection = [&](std::uint16_t type, std::uint16_t index, const Out& body) {
      dir.push_back({type, index, o.size() - base, body.size()});
      o.b.insert(o.b.end(), body.b.begin(), body.b.end());
    };
    // The hook object is object file 1 when present; its symbols are publics.
    std::vector<ObjFile> files;
    if (m.hook_object) {
      ObjFile hook;
      hook.name = "QVRNSYLV.OBJ";
      hook.code_object = m.hook_object;
      files.push_back(hook);
    }
    files.insert(files.end(), m.objfiles.begin(), m.objfiles.end());
    bool first_user = true;
    // The order object files are written in; shuffled: the hook object
    // first, then the others in reverse.
    std::vector<std::size_t> file_order(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) file_order[f] = f;
    if (m.shuffle) std::reverse(file_order.begin() + (m.hook_object ? 1 : 0), file_order.end());
    for (std::size_t f : file_order) {
      const ObjFile& of = files[f];
      const bool is_hook = m.hook_object && f == 0;
      const std::vector<Place>* pl = is_hook ? nullptr : &places[f - (m.hook_object ? 1 : 0)];
      // The object file's extent in its code object and in each segment.
      auto extent = [&](int obj, std::uint32_t& start, std::uint32_t& length) {
        start = 0, length = 0;
        if (is_hook) {
          if (obj == m.hook_object) length = std::uint32_t(hook_symbols().size()) * kStubSize;
          return;
        }
        std::uint32_t lo = 0xFFFFFFFF, hi = 0;
        for (std::size_t i = 0; i < of.procs.size(); ++i) {
          if ((*pl)[i].object != obj || !of.procs[i].same_as.empty()) continue;
          lo = std::min(lo, (*pl)[i].offset);
          hi = std::max(hi, (*pl)[i].offset + kFunctionSize);
        }
        if (hi > 0) start = lo, length = hi - lo;
      };
      Out r;
      std::uint32_t start = 0, length = 0;
      int code_object = of.code_object;
      const bool corrupt_here = first_user && !is_hook;
      if (corrupt_here && m.corrupt == "objnum") code_object = object_count + 5;
      extent(of.code_object, start, length);
      r.u16(std::uint32_t(code_object)), r.u32(start), r.u32(length);
      r.u16(0), r.u16(std::uint32_t(of.library));
      r.u8(corrupt_here && m.corrupt == "segcount0" ? 0 : std::uint32_t(of.segments.size()) + 1);
      r.u8(0);
      r.text("HL");
      r.u8(std::uint32_t(of.level) >> 8), r.u8(std::uint32_t(of.level));
      r.name8(of.name);
      for (int seg : of.segments) {
        extent(seg, start, length);
        r.u16(std::uint32_t(seg)), r.u32(start), r.u32(length);
      }
      subsection(0x101, std::uint16_t(f + 1), r);

      // Symbols: procedures in 0x104, publics in 0x102.
      Out syms, pubs;
      int current = of.code_object;
      bool name_broken = false;
      std::vector<std::size_t> proc_order(is_hook ? 0 : of.procs.size());
      for (std::size_t i = 0; i < proc_order.size(); ++i) proc_order[i] = i;
      if (m.shuffle) {
        // A fixed permutation (linear congruential), the same on every run.
        std::uint32_t seed = 12345;
        for (std::size_t i = proc_order.size(); i > 1; --i) {
          seed = seed * 1103515245u + 12345u;
          std::swap(proc_order[i - 1], proc_order[(seed >> 8) % i]);
        }
      }
      for (std::size_t i : proc_order) {
        const Proc& p = of.procs[i];
        const Place& at = (*pl)[i];
        const int obj = at.object;
        if (p.record_type == 0) {
          pubs.u32(at.offset), pubs.u16(std::uint32_t(obj)), pubs.u16(0), pubs.name8(p.name);
          continue;
        }
        if (obj != current) {
          syms.u8(5), syms.u8(0x11), syms.u16(std::uint32_t(obj)), syms.u16(0);
          current = obj;
        }
        Out body;
        body.u8(std::uint32_t(p.record_type));
        body.u32(at.offset), body.u16(0), body.u32(kFunctionSize), body.u16(0), body.u32(kFunctionSize);
        body.u16(0), body.u8(0);
        const bool long_name = p.long_record && p.record_type != 0x01 && of.level >= 3;
        if (long_name) {
          body.u8(0x80 | (std::uint32_t(p.name.size()) >> 8)), body.u8(std::uint32_t(p.name.size()));
        } else {
          body.u8(corrupt_here && m.corrupt == "namepast" && !name_broken ? 200 : std::uint32_t(p.name.size()));
          name_broken = true;
        }
        body.text(p.name);
        if (p.long_record && of.level >= 3) {
          syms.u8(0x80 | (body.size() >> 8)), syms.u8(body.size() & 0xFF);
        } else {
          if (body.size() > 255) {
            error = m.name + ": " + p.name + " needs a long record";
            return false;
          }
          syms.u8(body.size());
        }
        syms.b.insert(syms.b.end(), body.b.begin(), body.b.end());
      }
      if (is_hook) {
        for (const std::string& s : hook_symbols()) {
          if (std::find(m.hook_without.begin(), m.hook_without.end(), s) != m.hook_without.end()) continue;
          pubs.u32(hook_place[s].offset), pubs.u16(std::uint32_t(m.hook_object)), pubs.u16(0), pubs.name8(s);
        }
      }
      if (syms.size()) subsection(0x104, std::uint16_t(f + 1), syms);
      if (pubs.size()) subsection(0x102, std::uint16_t(f + 1), pubs);
      if (!is_hook) first_user = false;
    }
    if (!m.libraries.empty()) {
      Out libs;
      libs.u8(0);
      for (const std::string& l : m.libraries) libs.name8(l);
      subsection(0x106, 1, libs);
    }
    const std::uint32_t directory = o.size() - base;
    o.put32(dir_offset_at, m.corrupt == "directory" ? 0x7FFFFF00 : directory);
    o.u16(8), o.u16(12), o.u32(std::uint32_t(dir.size()));
    for (std::size_t i = 0; i < dir.size(); ++i) {
      const Entry& e = dir[i];
      o.u16(e.type), o.u16(e.index), o.u32(e.offset);
      o.u32(i == 0 && m.corrupt == "subsection" ? 0x00FFFFFF : e.length);
    }
    o.text(m.corrupt == "signature" ? "NB05" : "NB04");
    o.u32(o.size() + 4 - base);
  }
  if (m.corrupt == "truncated") o.b.resize(h + 0xA0);  // inside the LX header
  bytes = std::move(o.b);
  return true;
}

}  // namespace lxgen
