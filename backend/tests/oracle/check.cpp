// The runner: compiles a program under one configuration, calls each entry
// in the rig and compares with the interpreter; shrinks a mismatch by
// removing statements while it stays.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "object_check.h"
#include "program.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace oracle {

std::string config::name() const {
  std::string t = "I" + (level < 0 ? std::string("3") : std::to_string(level));
  for (auto [slot, value] : slots) t += "," + std::to_string(slot) + "=" + std::to_string(value);
  return t;
}

// Every level with each variant of the option slots that change code:
// deferred pops (83); the SS prefix for stack addresses (122); DS and ES
// saved and loaded (118, with 83); the 80386 (77 = 3: LEAVE, loop labels on
// 4) with a WAIT after x87 loads (108); the Pentium (77 = 5: x87 exchange
// choices, PUSH for a 4-byte reservation) with stack probes (112) and
// profiling hooks (104); the 80486 (77 = 4: alignment to 16) with calls
// that remove their arguments at once (99 = 101) and labels numbered
// across units (123).
std::vector<config> all_configs() {
  std::vector<config> out;
  for (int level : {0, 1, 2, 3})
    for (int variant = 0; variant < 7; ++variant) {
      config c;
      c.level = level;
      if (variant == 1) c.slots = {{83, 1}};
      if (variant == 2) c.slots = {{122, 1}};
      if (variant == 3) c.slots = {{118, 1}, {83, 1}};
      if (variant == 4) c.slots = {{77, 3}, {108, 1}};
      if (variant == 5) c.slots = {{77, 5}, {112, 1}, {104, 1}, {83, 1}};
      if (variant == 6) c.slots = {{77, 4}, {99, 101}, {123, 1}, {83, 1}};
      out.push_back(c);
    }
  return out;
}

bool parse_config(const std::string& text, config& out) {
  out = {};
  std::istringstream in(text);
  std::string item;
  bool first = true;
  while (std::getline(in, item, ',')) {
    if (first) {
      if (item.size() != 2 || item[0] != 'I' || item[1] < '0' || item[1] > '3') return false;
      out.level = item[1] - '0';
      first = false;
      continue;
    }
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    out.slots.emplace_back(std::stoi(item.substr(0, eq)), std::stoi(item.substr(eq + 1)));
  }
  return !first;
}

namespace {

// The words of an entry's arguments as the rig pushes them: integers as
// drawn, floating values small exact values made from the drawn word (or,
// when the program allows them, NaN, infinities and -0.0), aggregates the
// drawn words.
std::vector<uint32_t> entry_words(const program& p, const function& f, const std::vector<uint32_t>& drawn) {
  std::vector<uint8_t> bytes;
  size_t k = 0;
  auto next = [&]() { return drawn[k++ % drawn.size()]; };
  for (const vtype& t : f.params) {
    size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(param_slot(t)), 0);
    uint32_t w = next();
    if (t.k == 'f') {
      double d = static_cast<double>(static_cast<int8_t>(w & 0xFF)) / 4;
      if (p.specials && (w >> 8) % 7 == 0) {
        static const double kSpecial[] = {NAN, INFINITY, -INFINITY, -0.0};
        d = kSpecial[(w >> 12) % 4];
      }
      if (t.size == 4) {
        float x = static_cast<float>(d);
        std::memcpy(&bytes[at], &x, 4);
      } else if (t.size == 8) {
        std::memcpy(&bytes[at], &d, 8);
      } else {
        long double x = d;  // the host's 80-bit type
        std::memcpy(&bytes[at], &x, 10);
      }
    } else if (t.k == 's') {
      for (int b = 0; b < param_slot(t); ++b) {
        if (b % 4 == 0 && b != 0) w = next();
        bytes[at + static_cast<size_t>(b)] = static_cast<uint8_t>(w >> (8 * (b % 4)));
      }
    } else {
      std::memcpy(&bytes[at], &w, 4);
    }
  }
  std::vector<uint32_t> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Floating values of one width compare equal when both are NaN (the
// payload and sign of a NaN that an operation makes are not defined) or
// when their bits agree.
bool same_float(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, 8) == 0;
}
double float_at(const std::vector<uint8_t>& b, int size) {
  if (size == 4) {
    float f;
    std::memcpy(&f, b.data(), 4);
    return f;
  }
  if (size == 8) {
    double d;
    std::memcpy(&d, b.data(), 8);
    return d;
  }
  long double x = 0;
  std::memcpy(&x, b.data(), 10);
  return static_cast<double>(x);
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string t;
  for (uint8_t x : b) {
    t += d[x >> 4];
    t += d[x & 15];
  }
  return t;
}

// The interpreter's outcome of each entry and argument set of one program
// (the same under every configuration).
struct expectations {
  std::unique_ptr<interpreter> machine;  // made at the first need
  std::map<std::pair<std::string, size_t>, entry_result> results;
};

}  // namespace

// One rig machine for every run: each run loads its unit's code and data
// over the last one's.
struct checker::state {
  rig::emulator m;
  int stop_calls = 0;
  int stop_after = 5;
  uint32_t stop_stub = 0;
  uint32_t hook = 0;
  state() {
    // The stub that ends an endless loop: at its stop_after-th call it
    // returns straight to the sentinel.
    stop_stub = m.stub([this](rig::emulator& e) {
      if (++stop_calls < stop_after) return;
      rig::cpu_regs r = e.regs();
      uint32_t at = r.esp;
      while (at < rig::MACHINE_STACK_TOP - 4 && e.read32(at) != rig::SENTINEL) at += 4;
      r.esp = at;
      e.set_regs(r);
    });
    // The profiling hooks (slot 104) keep every register and take no arguments.
    hook = m.stub([](rig::emulator&) {});
    // setjmp(buffer) keeps the return address, the stack top after the
    // return and EBX, ESI, EDI and EBP; longjmp(buffer, value) returns there
    // again with the value (1 for 0), those registers as they were.
    // setjmp, a recognised name, gets linkage 1 (its argument in EAX): the
    // programs set slot 99 (which would make it 6) only after the symbols.
    setjmp = m.stub([](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      uint32_t buffer = r.eax;
      uint32_t words[6] = {e.read32(r.esp), r.esp + 4, r.ebx, r.esi, r.edi, r.ebp};
      for (int i = 0; i < 6; ++i) e.write32(buffer + 4 * static_cast<uint32_t>(i), words[i]);
      r.eax = 0;
      e.set_regs(r);
    });
    longjmp = m.stub([](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      uint32_t buffer = e.read32(r.esp + 4), v = e.read32(r.esp + 8);
      uint32_t back = e.read32(buffer), top = e.read32(buffer + 4);
      r.ebx = e.read32(buffer + 8);
      r.esi = e.read32(buffer + 12);
      r.edi = e.read32(buffer + 16);
      r.ebp = e.read32(buffer + 20);
      r.eax = v != 0 ? v : 1;
      r.esp = top - 4;  // the stub's return takes the kept return address from here
      e.write32(r.esp, back);
      e.set_regs(r);
    });
    // 16-bit code the rig does not run: every 16-bit callee returns the
    // interpreter's kFar16Result; the thunk prolog leaves, where the exit's
    // POP ESP finds it, the ESP from before the two counts it was given.
    far16 = m.stub([](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      r.eax = 0x1234;
      e.set_regs(r);
    });
    thunk_prolog = m.stub([](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      uint32_t ret = e.read32(r.esp);
      e.write32(r.esp + 8, r.esp + 12);
      e.write32(r.esp + 4, ret);
      r.esp += 4;
      e.set_regs(r);
    });
  }
  uint32_t setjmp = 0, longjmp = 0, far16 = 0, thunk_prolog = 0;
};

namespace {

// Checks one program under one configuration.
// With `collect`, every failing call and static is kept in the outcome's
// list and the run goes on; otherwise it ends at the first.
outcome run_one(checker::state& st, const program& p, const config& c, expectations& cache, bool collect = false) {
  outcome o;
  std::string plain = p.emit(nullptr);
  std::string text = p.emit(&c);
  rig::emulator& m = st.m;
  int& stop_calls = st.stop_calls;
  st.stop_after = p.stop_after;
  rig::compile_setup setup;
  setup.level = c.level;
  setup.listing = std::getenv("KQORACLE_LISTING") != nullptr;
  for (const char* name : {"stop", "STOP", "_stop"}) setup.externals[name] = st.stop_stub;
  for (const char* name : {"_ProfileHook32", "_ProfileHookVAReglink32", "ProfileHook32", "ProfileHookVAReglink32"})
    setup.externals[name] = st.hook;
  for (const char* name : {"setjmp", "_setjmp"}) setup.externals[name] = st.setjmp;
  for (const char* name : {"longjmp", "_longjmp"}) setup.externals[name] = st.longjmp;
  setup.externals["__YMR3216"] = st.far16;
  for (const char* name : {"k16", "K16", "_k16", "@k16"}) setup.externals[name] = st.far16;  // never run
  setup.externals["__YMRThunkProlog"] = st.thunk_prolog;
  // External variables live at the top of the data area, far above what a
  // program's own data takes.
  uint32_t external_at = rig::DATA_BASE + rig::DATA_SIZE - 0x100;
  for (const static_var& v : p.statics)
    if (v.sc == 6) {
      setup.externals[v.name] = external_at;
      external_at += 16;
    }
  setup.object = p.check_object;
  rig::compiled_unit unit = rig::compile(text, setup);
  for (const static_var& v : p.statics)
    if (v.sc == 6) unit.statics[v.name] = setup.externals[v.name];
  if (p.refused_with != 0) {  // a program KQ must refuse: nothing else is compared
    if (unit.message != p.refused_with) {
      o.mismatch = true;
      o.what = unit.message == 0 ? "KQ compiled a program it must refuse with message " + std::to_string(p.refused_with)
                                 : "KQ refused the program: " + unit.error + " (message " +
                                       std::to_string(unit.message) + ", not " + std::to_string(p.refused_with) + ")";
    }
    return o;
  }
  if (!unit.ok) {
    o.mismatch = true;
    o.what = "KQ refused the program: " + unit.error + " (message " + std::to_string(unit.message) + ")";
    return o;
  }
  // An error reported for a well-formed program is a difference even when
  // the code it still made runs as the interpreter does (values left over
  // in a statement are reported with severity 12 and dropped).
  if (unit.severity >= 12) {
    o.mismatch = true;
    o.what = "KQ reported an error of severity " + std::to_string(unit.severity) + " for the program";
    return o;
  }
  if (p.check_object) {
    std::string fault = strict_object_fault(unit.object);
    if (!fault.empty()) {
      o.mismatch = true;
      o.what = "KQ's object: " + fault;
      return o;
    }
  }
  rig::load(m, unit);
  // The data area as every call finds it: the unit's data (initialised
  // statics keep what its data records put there) with each other static's
  // first value; read back whole after the call.
  std::vector<uint8_t> image(rig::DATA_SIZE, 0);
  std::copy(unit.data.begin(), unit.data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(unit.data.size(), image.size())),
            image.begin());
  size_t used = std::min<size_t>(unit.data.size(), image.size());  // the part of the area the program uses
  std::vector<std::pair<const static_var*, uint32_t>> places;  // each static and its offset in the area
  for (const static_var& v : p.statics) {
    auto it = unit.statics.find(v.name);
    if (it == unit.statics.end() || it->second < rig::DATA_BASE ||
        it->second - rig::DATA_BASE + static_cast<uint32_t>(v.size) > rig::DATA_SIZE) {
      o.mismatch = true;
      o.what = (it == unit.statics.end() ? "the unit places no static " : "the unit places outside the data area static ") + v.name;
      return o;
    }
    uint32_t at = it->second - rig::DATA_BASE;
    if (!v.initialised) std::copy(v.init.begin(), v.init.end(), image.begin() + at);
    places.emplace_back(&v, at);
    used = std::max<size_t>(used, at + static_cast<size_t>(v.size));
  }
  image.resize(used);
  std::map<std::string, const rig::compiled_function*> compiled;
  for (const rig::compiled_function& cf : unit.functions) compiled.emplace(cf.name, &cf);
  static const std::vector<uint8_t> garbage(0x10000, 0xCC);
  for (const function& f : p.functions) {
    if (!f.entry || f.dead) continue;
    auto own = p.entry_args.find(f.name);  // an entry with argument words of its own
    size_t sets = own != p.entry_args.end() ? own->second.size() : p.arg_sets.size();
    for (size_t set = 0; set < sets; ++set) {
      std::vector<uint32_t> words =
          own != p.entry_args.end() ? own->second[set] : entry_words(p, f, p.arg_sets[set]);
      auto key = std::make_pair(f.name, set);
      auto known = cache.results.find(key);
      if (known == cache.results.end()) {
        if (cache.machine == nullptr) cache.machine = std::make_unique<interpreter>(plain, p);
        known = cache.results.emplace(key, cache.machine->run(f.name, words)).first;
      }
      const entry_result& want = known->second;
      if (want.undefined) continue;  // this argument set reaches an undefined conversion
      if (want.fault) {
        o.interpreter_fault = true;
        o.what = f.name + ": interpreter: " + want.error;
        return o;
      }
      m.write(rig::DATA_BASE, image);
      m.write32(rig::TIB_BASE, 0xFFFFFFFF);  // the end of the registration records' chain
      m.reset_x87(0x027F);  // 53-bit precision: each operation rounds as a double does
      stop_calls = 0;
      rig::cpu_regs seed;
      seed.ebx = 0x0B0B0B0B;
      seed.esi = 0x05151515;
      seed.edi = 0x0D1D1D1D;
      seed.eax = 0xA5A5A500u | static_cast<uint32_t>(words.size());  // AL: the argument dwords, as a linkage-4 caller
      // The stack holds the same garbage before every call, whatever ran
      // before: code reading a slot it never stored fails the same way in
      // every run, not only after some other program.
      uint32_t fill = std::min<uint32_t>(p.stack_fill, static_cast<uint32_t>(garbage.size()));
      m.write(rig::MACHINE_STACK_TOP - fill, garbage.data(), fill);
      auto cf = compiled.find(f.name);
      rig::call_result r;
      if (cf != compiled.end()) r = rig::call(m, *cf->second, words, seed);
      else r.error = "no function " + f.name;
      std::ostringstream where;
      where << f.name << "(";
      for (size_t i = 0; i < words.size(); ++i) where << (i ? ", " : "") << "0x" << std::hex << words[i];
      where << std::dec << "): ";
      auto fail = [&](const std::string& what) {
        o.mismatch = true;
        o.what = where.str() + what;
        if (collect) o.all.push_back(o.what);
        if (std::getenv("KQORACLE_LISTING") != nullptr) {  // KQ's code and where the statics lie
          o.what += "\n" + unit.listing;
          for (const auto& [name, at] : unit.statics) {
            std::ostringstream t;
            t << "static " << name << " at 0x" << std::hex << at << "\n";
            o.what += t.str();
          }
        }
      };
      if (!r.ok) {
        fail("the compiled code did not return: " + r.error);
        if (!collect) return o;
        continue;
      }
      if (want.stopped != (stop_calls >= p.stop_after)) {
        fail("the stub was called " + std::to_string(stop_calls) + " times, the interpreter " +
             std::to_string(want.stop_calls));
        if (!collect) return o;
        continue;
      }
      if (!want.stopped) {
        if (r.regs.esp != r.esp_at_entry + 4) {
          fail("ESP not restored");
          if (!collect) return o;
          continue;
        }
        if (r.regs.ebx != seed.ebx || r.regs.esi != seed.esi || r.regs.edi != seed.edi) {
          fail("a kept register (EBX, ESI, EDI) changed");
          if (!collect) return o;
          continue;
        }
        if (m.read32(rig::TIB_BASE) != 0xFFFFFFFF) {
          fail("the registration records' chain (FS:[0]) not restored");
          if (!collect) return o;
          continue;
        }
        rig::emulator::x87_state x = m.x87();
        if (f.result.k == 'f') {
          double got = x.depth() >= 1 ? static_cast<double>(x.value(0)) : 0;
          if (x.depth() != 1) {
            fail("x87 stack depth " + std::to_string(x.depth()) + " after a floating result");
            if (!collect) return o;
            continue;
          }
          if (!want.result_undefined && !same_float(got, want.dvalue)) {
            std::ostringstream t;
            t << "result " << got << ", interpreter " << want.dvalue;
            fail(t.str());
            if (!collect) return o;
            continue;
          }
        } else {
          if (x.depth() != 0) {
            fail("x87 stack depth " + std::to_string(x.depth()) + " after the call");
            if (!collect) return o;
            continue;
          }
          uint32_t eax = r.regs.eax, expected = want.ivalue;
          if (f.result.k == 'i' && f.result.size < 4) {  // only the result's own bytes are defined
            uint32_t mask = (1u << (8 * f.result.size)) - 1;
            eax &= mask;
            expected &= mask;
          }
          if (f.result.k == 'i' && !want.result_undefined && eax != expected) {
            std::ostringstream t;
            t << "result " << static_cast<int32_t>(eax) << ", interpreter "
              << static_cast<int32_t>(expected);
            fail(t.str());
            if (!collect) return o;
            continue;
          }
        }
      }
      std::vector<uint8_t> after = m.read(rig::DATA_BASE, image.size());
      for (size_t i = 0; i < places.size(); ++i) {
        const static_var& v = *places[i].first;
        uint32_t at = places[i].second;
        if (!v.addresses.empty() || v.code_addresses) continue;  // holds the unit's own addresses
        if (!want.undefined_statics.empty() && want.undefined_statics.count(static_cast<int>(i)) != 0)
          continue;  // holds a value without a defined result
        if (after.size() < at + static_cast<size_t>(v.size)) {
          fail("the data area could not be read");
          if (!collect) return o;
          break;
        }
        // The interpreter gives the statics a call changed; the others keep their first values.
        auto changed = want.changed_statics.find(static_cast<int>(i));
        const std::vector<uint8_t>& exp = changed != want.changed_statics.end() ? changed->second : v.init;
        bool same = exp.size() == static_cast<size_t>(v.size) &&
                    std::memcmp(after.data() + at, exp.data(), exp.size()) == 0;
        std::vector<uint8_t> got;
        if (!same) got.assign(after.begin() + at, after.begin() + at + v.size);
        if (!same && v.type == 11 && exp.size() == got.size())
          same = same_float(float_at(got, v.size), float_at(exp, v.size));
        if (!same) {
          fail("static " + v.name + " holds " + hex(got) + ", interpreter " + hex(exp));
          if (!collect) return o;
        }
      }
    }
  }
  return o;
}

// The kind of a mismatch (what follows the call, up to its first blank):
// shrinking keeps to it, so that one fault does not turn into another.
std::string kind_of(const std::string& what) {
  if (what.rfind("KQ refused", 0) == 0) return what;  // the same message of the same module
  size_t at = what.find("): ");
  at = at == std::string::npos ? 0 : at + 3;
  size_t end = what.find(' ', at);
  std::string k = what.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (k == "static") {  // with the static's name
    size_t e2 = what.find(' ', end + 1);
    k = what.substr(at, e2 == std::string::npos ? std::string::npos : e2 - at);
  }
  return k;
}

// Every statement of the program, in order (for removal).
void collect(std::vector<stmt>& l, std::vector<stmt*>& out) {
  for (stmt& s : l) {
    out.push_back(&s);
    collect(s.a, out);
    collect(s.b, out);
    for (auto& arm : s.arms) collect(arm, out);
  }
}

// Jumps to a goto block's label from before it (none inside a nested block).
void drop_label_jumps(std::vector<stmt>& l) {
  for (stmt& s : l) {
    if (s.kind == stmt::TO_LABEL) s.dead = true;
    if (s.kind == stmt::GOTOS) continue;
    drop_label_jumps(s.a);
    drop_label_jumps(s.b);
    for (auto& arm : s.arms) drop_label_jumps(arm);
  }
}

// Replaces compound statements of `l` (and below) by what they hold, one
// at a time, while `keeps` says the mismatch stays.
bool unwrap(std::vector<stmt>& l, const std::function<bool()>& keeps) {
  bool changed = false;
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i].dead) continue;
    stmt::kind_t k = l[i].kind;
    if (k == stmt::IF || k == stmt::LOOP || k == stmt::GOTOS || k == stmt::SWITCH) {
      std::vector<stmt> saved = l;
      stmt s = l[i];
      std::vector<stmt> inner;
      if (k == stmt::GOTOS) drop_label_jumps(s.a);
      for (stmt& x : s.a) inner.push_back(x);
      for (stmt& x : s.b) inner.push_back(x);
      for (auto& arm : s.arms)
        for (stmt& x : arm) inner.push_back(x);
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), inner.begin(), inner.end());
      if (keeps()) {
        changed = true;
        --i;
        continue;
      }
      l = saved;
    }
    changed |= unwrap(l[i].a, keeps);
    changed |= unwrap(l[i].b, keeps);
    for (auto& arm : l[i].arms) changed |= unwrap(arm, keeps);
  }
  return changed;
}

}  // namespace

std::string checker::listing(const std::string& il_text, const config& c) {
  rig::compile_setup setup;
  setup.level = c.level;
  // The externals every program may name, at a stub address.
  for (const char* name : {"stop", "STOP", "_stop", "_ProfileHook32", "_ProfileHookVAReglink32", "ProfileHook32",
                           "ProfileHookVAReglink32", "setjmp", "_setjmp", "longjmp", "_longjmp", "__YMR3216",
                           "__YMRThunkProlog", "k16", "K16", "_k16", "@k16"})
    setup.externals[name] = rig::STUB_BASE;
  // External variables (storage class 6) at an address of the data area.
  std::istringstream lines(il_text);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(" name=\"");
    if (line.rfind("symbol ", 0) == 0 && line.find(" sc=6 ") != std::string::npos && at != std::string::npos)
      setup.externals[line.substr(at + 7, line.find('"', at + 7) - at - 7)] = rig::DATA_BASE + rig::DATA_SIZE - 0x100;
  }
  std::string text = il_text;
  size_t at = text.find(".stream 3\n");
  if (at != std::string::npos) {
    std::string opts;
    for (auto [slot, value] : c.slots) opts += "option type=" + std::to_string(slot) + " value=" + std::to_string(value) + "\n";
    text.insert(at + 10, opts);
  }
  rig::compiled_unit unit = rig::compile(text, setup);
  return unit.ok ? unit.listing : "refused: " + unit.error + "\n";
}

checker::checker() : state_(std::make_unique<state>()) {}
void checker::renew() {
  state_.reset();
  state_ = std::make_unique<state>();
}
checker::~checker() = default;

std::string checker::text_of(uint32_t seed, const shapes& s) { return generate(seed, s).emit(nullptr); }

int checker::check_seed(uint32_t seed, const shapes& s, const std::vector<config>& configs, bool shrink,
                        report& out) {
  return check_program(generate(seed, s), configs, shrink, out);
}

int checker::check_all(const program& p, const std::vector<config>& configs, std::vector<failure>& out) {
  expectations cache;
  int runs = 0;
  for (const config& c : configs) {
    ++runs;
    outcome o = run_one(*state_, p, c, cache, true);
    if (o.interpreter_fault) {
      out.push_back({c.name(), "generator fault: " + o.what, true});
      return runs;
    }
    if (!o.mismatch) continue;
    if (o.all.empty()) out.push_back({c.name(), o.what, true});  // the program as a whole
    for (const std::string& w : o.all) out.push_back({c.name(), w, false});
  }
  return runs;
}

int checker::check_program(program p, const std::vector<config>& configs, bool shrink, report& out) {
  int runs = 0;
  expectations cache;
  for (const config& c : configs) {
    ++runs;
    outcome o = run_one(*state_, p, c, cache);
    if (o.interpreter_fault) {
      out.mismatch = true;
      out.config = c.name();
      out.what = "generator fault: " + o.what;
      out.smallest = p.emit(&c);
      return runs;
    }
    if (!o.mismatch) continue;
    out.mismatch = true;
    out.config = c.name();
    out.what = o.what;
    // Whether the program as it now stands still shows a mismatch of this kind.
    auto still = [&]() {
        expectations fresh;
        ++runs;
        outcome again = run_one(*state_, p, c, fresh);
        if (again.mismatch && !again.interpreter_fault && kind_of(again.what) == kind_of(out.what)) {
          out.what = again.what;
          return true;
        }
        return false;
    };
    if (shrink) {
      // Remove statements, then whole functions, and make results plain
      // constants, while a mismatch of the same kind stays.
      bool changed = true;
      while (changed) {
        changed = false;
        std::vector<stmt*> all;
        for (function& f : p.functions) collect(f.body, all);
        for (stmt* st : all) {
          if (st->dead) continue;
          st->dead = true;
          if (still()) changed = true;
          else st->dead = false;
        }
        for (function& f : p.functions)
          if (!f.dead) changed |= unwrap(f.body, still);
        for (function& f : p.functions) {
          if (f.dead) continue;
          f.dead = true;
          if (still()) {
            changed = true;
            continue;
          }
          f.dead = false;
          if (f.fixed.empty() && !f.after_result.empty()) {  // the statements between the result and the return
            std::string saved = f.after_result;
            f.after_result.clear();
            if (still()) changed = true;
            else f.after_result = saved;
          }
          std::string plain_result;
          if (f.result.k == 'i') plain_result = "const value=1 type=5 size=4\n";
          if (f.result.k == 'f') plain_result = "const value=1 type=5 size=4\nconv type=11 size=" +
                                                std::to_string(f.result.size) + "\n";
          if (!f.fixed.empty() || plain_result.empty() || f.final_result == plain_result) continue;
          std::string saved = f.final_result;
          f.final_result = plain_result;
          if (still()) changed = true;
          else f.final_result = saved;
        }
      }
    }
    if (shrink) {
      // Locals that nothing reads any more lose their first values.
      for (function& f : p.functions) {
        std::vector<std::pair<int, std::string>> saved = f.prologue;
        bool dropped = false;
        for (auto& [sym, text] : f.prologue) {
          if (sym == 0) continue;
          std::string rest = p.emit(&c), own = text;
          size_t at = rest.find(own);
          if (at != std::string::npos) rest.erase(at, own.size());
          std::string name = "sym=" + std::to_string(sym) + "\n";
          size_t decl = rest.find(".stream 3");
          if (rest.find(name, decl) == std::string::npos) {
            sym = 0;
            dropped = true;
          }
        }
        if (dropped && !still()) f.prologue = saved;
      }
    }
    out.smallest = p.emit(&c) + "# statics before each call:";
    for (const static_var& v : p.statics)
      if (!v.initialised) out.smallest += " " + v.name + "=" + hex(v.init);
    out.smallest += "\n";
    return runs;
  }
  return runs;
}

}  // namespace oracle
