// The runner: compiles a program under one configuration, calls each entry
// in the rig and compares with the interpreter; shrinks a mismatch by
// removing statements while it stays.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "program.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace oracle {

std::string config::name() const {
  std::string t = "I" + (level < 0 ? std::string("3") : std::to_string(level));
  for (auto [slot, value] : slots) t += "," + std::to_string(slot) + "=" + std::to_string(value);
  return t;
}

std::vector<config> all_configs() {
  std::vector<config> out;
  for (int level : {0, 1, 2, 3})
    for (int variant = 0; variant < 4; ++variant) {
      config c;
      c.level = level;
      if (variant == 1) c.slots = {{83, 1}};
      if (variant == 2) c.slots = {{122, 1}};
      if (variant == 3) c.slots = {{118, 1}, {83, 1}};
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

// The words of an entry's arguments: integers as drawn, doubles made small
// exact values from the drawn word.
std::vector<uint32_t> entry_words(const function& f, const std::vector<uint32_t>& drawn) {
  std::vector<uint32_t> out;
  size_t k = 0;
  for (char t : f.params) {
    uint32_t w = drawn[k++ % drawn.size()];
    if (t == 'd') {
      double d = static_cast<double>(static_cast<int8_t>(w & 0xFF)) / 4;
      uint32_t x[2];
      std::memcpy(x, &d, 8);
      out.push_back(x[0]);
      out.push_back(x[1]);
    } else {
      out.push_back(w);
    }
  }
  return out;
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

// Checks one program under one configuration.
outcome run_one(const program& p, const config& c) {
  outcome o;
  std::string plain = p.emit(nullptr);
  std::string text = p.emit(&c);
  rig::emulator m;
  int stop_calls = 0;
  uint32_t stub = m.stub([&stop_calls, &p](rig::emulator& e) {
    if (++stop_calls < p.stop_after) return;
    rig::cpu_regs r = e.regs();
    uint32_t at = r.esp;
    while (at < rig::MACHINE_STACK_TOP - 4 && e.read32(at) != rig::SENTINEL) at += 4;
    r.esp = at;
    e.set_regs(r);
  });
  rig::compile_setup setup;
  setup.level = c.level;
  for (const char* name : {"stop", "STOP", "_stop"}) setup.externals[name] = stub;
  rig::compiled_unit unit = rig::compile(text, setup);
  if (!unit.ok) {
    o.mismatch = true;
    o.what = "KQ refused the program: " + unit.error + " (message " + std::to_string(unit.message) + ")";
    return o;
  }
  rig::load(m, unit);
  for (const static_var& v : p.statics)
    if (unit.statics.count(v.name) == 0) {
      o.mismatch = true;
      o.what = "the unit places no static " + v.name;
      return o;
    }
  for (const function& f : p.functions) {
    if (!f.entry) continue;
    for (const std::vector<uint32_t>& drawn : p.arg_sets) {
      std::vector<uint32_t> words = entry_words(f, drawn);
      entry_result want = interpret(plain, p, f.name, words);
      if (want.undefined) continue;  // this argument set reaches an undefined conversion
      if (want.fault) {
        o.interpreter_fault = true;
        o.what = f.name + ": interpreter: " + want.error;
        return o;
      }
      // Initialised statics keep what the unit's data records put there.
      for (const static_var& v : p.statics)
        if (!v.initialised) m.write(unit.statics.at(v.name), v.init);
      m.reset_x87(0x027F);  // 53-bit precision: each operation rounds as a double does
      stop_calls = 0;
      rig::cpu_regs seed;
      seed.ebx = 0x0B0B0B0B;
      seed.esi = 0x05151515;
      seed.edi = 0x0D1D1D1D;
      rig::call_result r = rig::call(m, unit, f.name, words, seed);
      std::ostringstream where;
      where << f.name << "(";
      for (size_t i = 0; i < words.size(); ++i) where << (i ? ", " : "") << "0x" << std::hex << words[i];
      where << std::dec << "): ";
      auto fail = [&](const std::string& what) {
        o.mismatch = true;
        o.what = where.str() + what;
        if (std::getenv("KQORACLE_LISTING") != nullptr) o.what += "\n" + unit.listing;
      };
      if (!r.ok) {
        fail("the compiled code did not return: " + r.error);
        return o;
      }
      if (want.stopped != (stop_calls >= p.stop_after)) {
        fail("the stub was called " + std::to_string(stop_calls) + " times, the interpreter " +
             std::to_string(want.stop_calls));
        return o;
      }
      if (!want.stopped) {
        if (r.regs.esp != r.esp_at_entry + 4) {
          fail("ESP not restored");
          return o;
        }
        if (r.regs.ebx != seed.ebx || r.regs.esi != seed.esi || r.regs.edi != seed.edi) {
          fail("a kept register (EBX, ESI, EDI) changed");
          return o;
        }
        rig::emulator::x87_state x = m.x87();
        if (f.result == 'd') {
          double got = x.depth() >= 1 ? static_cast<double>(x.value(0)) : 0;
          if (x.depth() != 1) {
            fail("x87 stack depth " + std::to_string(x.depth()) + " after a double result");
            return o;
          }
          if (std::memcmp(&got, &want.dvalue, 8) != 0 && !(got == want.dvalue)) {
            std::ostringstream t;
            t << "result " << got << ", interpreter " << want.dvalue;
            fail(t.str());
            return o;
          }
        } else {
          if (x.depth() != 0) {
            fail("x87 stack depth " + std::to_string(x.depth()) + " after the call");
            return o;
          }
          if (f.result == 'i' && r.regs.eax != want.ivalue) {
            std::ostringstream t;
            t << "result " << static_cast<int32_t>(r.regs.eax) << ", interpreter "
              << static_cast<int32_t>(want.ivalue);
            fail(t.str());
            return o;
          }
        }
      }
      for (const static_var& v : p.statics) {
        std::vector<uint8_t> got = m.read(unit.statics.at(v.name), static_cast<size_t>(v.size));
        const std::vector<uint8_t>& exp = want.statics[v.name];
        if (got != exp) {
          fail("static " + v.name + " holds " + hex(got) + ", interpreter " + hex(exp));
          return o;
        }
      }
    }
  }
  return o;
}

// The kind of a mismatch (what follows the call, up to its first blank):
// shrinking keeps to it, so that one fault does not turn into another.
std::string kind_of(const std::string& what) {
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

}  // namespace

std::string checker::listing(const std::string& il_text, const config& c) {
  rig::compile_setup setup;
  setup.level = c.level;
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

checker::checker() = default;
checker::~checker() = default;

std::string checker::text_of(uint32_t seed, const shapes& s) { return generate(seed, s).emit(nullptr); }

int checker::check_seed(uint32_t seed, const shapes& s, const std::vector<config>& configs, bool shrink,
                        report& out) {
  program p = generate(seed, s);
  int runs = 0;
  for (const config& c : configs) {
    ++runs;
    outcome o = run_one(p, c);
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
    if (shrink) {
      // Remove statements while the program still shows a mismatch.
      bool changed = true;
      while (changed) {
        changed = false;
        std::vector<stmt*> all;
        for (function& f : p.functions) collect(f.body, all);
        for (stmt* st : all) {
          if (st->dead) continue;
          st->dead = true;
          outcome again = run_one(p, c);
          if (again.mismatch && !again.interpreter_fault && kind_of(again.what) == kind_of(out.what)) {
            out.what = again.what;
            changed = true;
          } else {
            st->dead = false;
          }
        }
      }
    }
    out.smallest = p.emit(&c);
    return runs;
  }
  return runs;
}

}  // namespace oracle
