// The reference interpreter: runs the IL text as an operand-stack machine,
// from the IL's own definition of each operation. Every variable lives in
// a flat memory (statics at fixed places, each call's arguments and locals
// in a frame of its own), so addresses of variables and aggregates work as
// in compiled code; a code address is the callee's symbol number tagged.
//
// Floating values are held as doubles: the runner sets the x87 precision
// to 53 bits, so every operation of any width rounds as a double one does;
// an operation of 4 bytes is rounded to single (the generator uses one only
// where the back end rounds it at once: stored, passed or compared).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "program.h"

namespace oracle {

// Layout of a parameter in the argument area: integers and addresses take
// a word; floating values their size (an extended value 12 bytes, the
// width it is pushed at); aggregates their size rounded up to words.
int param_slot(const vtype& t) {
  switch (t.k) {
    case 'f': return t.size > 8 ? 12 : t.size;
    case 's': return t.size < 4 ? 4 : (t.size + 3) / 4 * 4;
    case 'z': return 8;
    default: return 4;
  }
}

namespace {

constexpr uint32_t kCodeTag = 0xC0000000u;
constexpr uint32_t kLabelTag = 0xA0000000u;  // a code label's address: its symbol number tagged
constexpr uint32_t kStaticBase = 0x1000;
constexpr uint32_t kFrameBase = 0x40000;
constexpr uint32_t kMemory = 0x200000;
constexpr uint32_t kArgArea = 512;  // a frame's arguments, then its locals

struct fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct stopped {};
struct undefined_op {};

// A name of up to 8 characters packed into a word with its length (longer
// ones by their first 8), so that records compare names without strings.
constexpr uint64_t pack(const char* s) {
  uint64_t w = 0;
  uint64_t n = 0;
  for (; s[n] != '\0'; ++n)
    if (n < 8) w |= static_cast<uint64_t>(static_cast<unsigned char>(s[n])) << (8 * n);
  return w ^ (n << 59);
}

// A record's mnemonic: compared with a name as a packed word.
struct opname {
  std::string text;
  uint64_t packed = 0;
  bool operator==(const char* s) const { return packed == pack(s); }
  bool operator!=(const char* s) const { return packed != pack(s); }
  size_t rfind(const char* s, size_t at) const { return text.rfind(s, at); }
  operator const std::string&() const { return text; }
};

struct record {
  opname op;
  std::vector<std::pair<uint64_t, int64_t>> k;  // the numeric fields, by packed name
  int64_t get(const char* key, int64_t dflt = 0) const {
    uint64_t w = pack(key);
    for (const auto& [name, v] : k)
      if (name == w) return v;
    return dflt;
  }
  bool has(const char* key) const {
    uint64_t w = pack(key);
    for (const auto& e : k)
      if (e.first == w) return true;
    return false;
  }
};

struct sym_info {
  int size = 0, type = 0, sc = 0, owner = 0;
  uint32_t sflags = 0;
  std::string name;
  uint32_t address = 0;  // statics
  uint32_t frame_offset = 0;
  int result_type = 0, result_size = 0, linkage = 0, level = 1;  // functions
};

struct value {
  char kind = 'i';  // i integer or address, d floating, a aggregate bytes
  uint32_t u = 0;
  double d = 0;
  int type = 5, size = 4;
  std::vector<uint8_t> bytes;
  bool literal = false;  // pushed by a constant node (a shift by it is folded)
  // A conversion to a bit-field type (7, 8): the field store that takes it
  // gives it its value, the stored field extended by the field's
  // signedness, which the copies dup made of it read (x = (s.f = v)).
  std::shared_ptr<std::optional<uint32_t>> field_value;
  bool saved_copy = false;  // a copy dup made, not the conversion itself
  bool poison = false;      // (lenient programs) the value has no defined result
};

// longjmp back to the activation that called setjmp with the buffer, to
// go on after that call with the operand stack, stack top and depth it had.
struct long_jump {
  int act = 0;
  int fn = 0;
  size_t pc = 0;
  std::vector<value> stack;
  uint32_t sp = 0;
  int depth = 0;
  uint32_t frame = 0;
  uint32_t result = 0;
};

// What the rig's stand-in for the 16-bit call routine returns for every
// 16-bit callee (linkages 7, 8 and 9).
constexpr uint32_t kFar16Result = 0x1234;

bool unsigned_type(int t) { return t == 1 || t == 2 || t == 4 || t == 6; }

// Types held as their bytes: aggregates, 16:32 pointers, byte tables and
// entry values (a code address, then the static link).
bool bytes_type(int t) { return t == 13 || t == 9 || t == 10 || t == 35 || t == 37 || t == 3; }

uint32_t norm(uint32_t v, int type, int size) {
  if (size >= 4 || size <= 0) return v;
  uint32_t mask = (1u << (8 * size)) - 1;
  v &= mask;
  if (!unsigned_type(type)) {
    uint32_t sign = 1u << (8 * size - 1);
    v = (v ^ sign) - sign;
  }
  return v;
}

// A floating value rounded to the width it is held at.
double at_width(double d, int size) { return size == 4 ? static_cast<double>(static_cast<float>(d)) : d; }

// The 80-bit extended format, for values that doubles hold exactly.
void to_extended(double d, uint8_t* out) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  uint64_t sign = bits >> 63, exp = (bits >> 52) & 0x7FF, frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mant = 0;
  uint32_t e = 0;
  if (exp == 0x7FF) {
    e = 0x7FFF;
    mant = (uint64_t{1} << 63) | (frac << 11);
  } else if (exp != 0) {
    e = static_cast<uint32_t>(exp) - 1023 + 16383;
    mant = (uint64_t{1} << 63) | (frac << 11);
  } else if (frac != 0) {  // a subnormal double is a normal extended value
    int shift = 0;
    while (!(frac & (uint64_t{1} << 52))) {
      frac <<= 1;
      ++shift;
    }
    e = static_cast<uint32_t>(1 - 1023 - shift + 16383);
    mant = frac << 11;
  }
  std::memcpy(out, &mant, 8);
  uint16_t top = static_cast<uint16_t>(e | (sign << 15));
  std::memcpy(out + 8, &top, 2);
}
double from_extended(const uint8_t* in) {
  uint64_t mant;
  uint16_t top;
  std::memcpy(&mant, in, 8);
  std::memcpy(&top, in + 8, 2);
  int e = top & 0x7FFF;
  double sign = (top & 0x8000) ? -1.0 : 1.0;
  if (e == 0x7FFF) return (mant << 1) != 0 ? std::copysign(NAN, sign) : sign * INFINITY;
  if (e == 0 && mant == 0) return sign * 0.0;
  return sign * std::ldexp(static_cast<double>(mant), e - 16383 - 63);
}

class machine {
 public:
  machine(const std::string& text, const program& p) : mem_(kMemory, 0), p_(p) { parse(text); }

  entry_result run(const std::string& name, const std::vector<uint32_t>& args) {
    entry_result r;
    sp_ = kFrameBase;
    acts_.clear();
    depth_ = 0;
    stop_calls_ = 0;
    steps_ = 0;
    poisoned_.clear();
    jumps_.clear();
    for (size_t i = 0; i < p_.statics.size(); ++i)
      if (static_at_[i] != 0)
        std::memcpy(&mem_[static_at_[i]], p_.statics[i].init.data(), p_.statics[i].init.size());
    // Data items, and the words the data records fill with addresses.
    for (const data_item& d : p_.items) {
      std::memcpy(&mem_[item_at_[d.number]], d.bytes.data(), d.bytes.size());
      if (d.target == 0) continue;
      uint32_t a = (d.target < 0 ? item_at_[-d.target] : syms_.at(d.target).address) + static_cast<uint32_t>(d.addend);
      std::memcpy(&mem_[item_at_[d.number]], &a, 4);
    }
    for (size_t i = 0; i < p_.statics.size(); ++i) {
      const static_var& v = p_.statics[i];
      if (v.addresses.empty() || static_at_[i] == 0) continue;
      for (auto [off, target, addend] : v.addresses) {
        uint32_t a = target < 0 ? item_at_[-target] : syms_.at(target).address;
        a += static_cast<uint32_t>(addend);
        std::memcpy(&mem_[static_at_[i] + static_cast<uint32_t>(off)], &a, 4);
      }
    }
    auto named = functions_.find(name);
    int f = named == functions_.end() ? -1 : named->second;
    try {
      if (f < 0) throw fault("no function " + name);
      // The argument area as the caller pushed it, word by word.
      std::vector<uint8_t> block;
      for (uint32_t w : args)
        for (int b = 0; b < 4; ++b) block.push_back(static_cast<uint8_t>(w >> (8 * b)));
      value res = call(f, {}, &block);
      r.kind = res.kind;
      r.ivalue = res.u;
      r.dvalue = res.d;
      r.result_undefined = res.poison;
    } catch (const undefined_op&) {
      r.undefined = true;
    } catch (const stopped&) {
      r.stopped = true;
    } catch (const fault& e) {
      r.fault = true;
      r.error = e.what();
    } catch (const std::out_of_range& e) {
      r.fault = true;
      r.error = std::string("out of range: ") + e.what();
    } catch (const long_jump&) {
      r.fault = true;
      r.error = "longjmp to a call that has returned";
    }
    r.stop_calls = stop_calls_;
    for (size_t i = 0; i < p_.statics.size(); ++i) {
      const static_var& v = p_.statics[i];
      uint32_t at = static_at_[i];
      if (at == 0) continue;
      // Only the statics the call changed: the others keep their first values.
      if (v.init.size() != static_cast<size_t>(v.size) ||
          std::memcmp(&mem_[at], v.init.data(), static_cast<size_t>(v.size)) != 0)
        r.changed_statics[static_cast<int>(i)] = std::vector<uint8_t>(mem_.begin() + at, mem_.begin() + at + v.size);
      if (!p_.lenient) r.statics[v.name] = std::vector<uint8_t>(mem_.begin() + at, mem_.begin() + at + v.size);
      if (poisoned(at, static_cast<uint32_t>(v.size))) r.undefined_statics.insert(static_cast<int>(i));
    }
    return r;
  }

 private:
  void parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int stream = 0;
    int current = 0;
    std::map<int, std::pair<int, int>> typerecs;  // type, size
    std::vector<std::pair<int, int>> links;        // function, typerec
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind(".stream ", 0) == 0) {
        stream = std::stoi(line.substr(8));
        continue;
      }
      record r;
      std::istringstream ws(line);
      ws >> r.op.text;
      r.op.packed = pack(r.op.text.c_str());
      std::string kv;
      std::string name;
      while (ws >> kv) {
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string key = kv.substr(0, eq), val = kv.substr(eq + 1);
        if (key == "name") {
          name = val.substr(1, val.size() - 2);
          continue;
        }
        char* end = nullptr;
        long long x = std::strtoll(val.c_str(), &end, 0);
        if (end != nullptr && *end == '\0' && !val.empty()) {  // texts and byte lists are not read
          uint64_t w = pack(key.c_str());
          bool found = false;
          for (auto& e : r.k)
            if (e.first == w) {
              e.second = x;
              found = true;
            }
          if (!found) r.k.emplace_back(w, x);
        }
      }
      if (stream == 1 && r.op == "options") {  // the compile-options record: slot 113 is flag bit 13
        slot113_ = (r.get("flags") >> 13) & 1;
        continue;
      }
      if (stream == 1) {
        if (r.op == "typerec") {
          typerecs[static_cast<int>(r.get("num"))] = {static_cast<int>(r.get("type")), static_cast<int>(r.get("w2"))};
          typerec_w1_[static_cast<int>(r.get("num"))] = static_cast<int>(r.get("w1"));
        }
        if (r.op == "symbol") {
          sym_info& s = syms_[static_cast<int>(r.get("num"))];
          s.size = static_cast<int>(r.get("size"));
          s.type = static_cast<int>(r.get("type"));
          s.sc = static_cast<int>(r.get("sc"));
          if (s.sc == 5 || s.sc == 6 || s.sc == 7) s.sc = 4;  // communal, external, internal: a static all the same
          s.owner = static_cast<int>(r.get("owner"));
          s.sflags = static_cast<uint32_t>(r.get("sflags"));
          s.name = name;
          if (!name.empty() && s.type != 14) by_name_[name] = static_cast<int>(r.get("num"));
        }
        if (r.op == "member") {
          member_info& m = members_[static_cast<int>(r.get("num"))];
          m.moff = static_cast<uint32_t>(r.get("moff"));
          m.type = static_cast<int>(r.get("type"));
          m.agg = static_cast<int>(r.get("agg"));
          m.size = static_cast<int>(r.get("size"));
          m.position = static_cast<int>(r.get("size") & 0xFFFF);
          m.width = static_cast<int>((r.get("size") >> 16) & 0xFFFF);
        }
        if (r.op == "linkage") {
          links.emplace_back(static_cast<int>(r.get("sym")), static_cast<int>(r.get("typerec")));
          syms_[static_cast<int>(r.get("sym"))].linkage = static_cast<int>(r.get("linkage"));
          syms_[static_cast<int>(r.get("sym"))].level = static_cast<int>(r.get("frames", 1));
        }
        continue;
      }
      if (stream != 3) continue;
      if (r.op == "option") {
        // Slot 113: shift counts are taken modulo 32 (the program accepts
        // the hardware's masking); without it a count of 32 or more has
        // its own result. An option node governs the functions after it and
        // the whole function it stands in (one compiled as a whole).
        if (r.get("type") == 113) slot113_ = r.get("value") != 0;
        continue;
      }
      if (r.op == "entry") {
        // An entry of a function symbol that is entered by a label, inside
        // another function's code: a further entry point of that function.
        int e = static_cast<int>(r.get("sym"));
        if (current != 0 && (syms_[e].sflags & 1u) != 0) further_[e] = {current, code_[current].size()};
        else current = e;
      }
      if (current == 0) continue;
      if (r.op == "param") params_[current].push_back(static_cast<int>(r.get("sym")));
      code_[current].push_back(r);
      if (r.op == "funcstart") {
        slot113_of_[current] = slot113_;
        current = 0;
      }
    }
    typerecs_ = typerecs;
    for (auto [f, tr] : links) {
      syms_[f].result_type = typerecs[tr].first;
      syms_[f].result_size = typerecs[tr].second;
    }
    // Places: statics in order; a function's parameters one after another
    // at the start of its frame, its locals after the argument area.
    uint32_t at = kStaticBase;
    std::map<int, uint32_t> frame_size;
    for (auto& [f, ps] : params_) {
      uint32_t off = 0;
      for (int p : ps) {
        sym_info& s = syms_[p];
        s.frame_offset = off;
        off += static_cast<uint32_t>(param_slot(type_of(s)));
      }
      if (off > kArgArea / 2) throw fault("argument area too small");
      param_bytes_[f] = off;
    }
    for (auto& [num, s] : syms_) {
      if (s.type == 14) continue;
      uint32_t size = static_cast<uint32_t>(s.size < 4 ? 4 : s.size);
      size = (size + 7) & ~7u;
      if (s.sc == 4) {
        s.address = at;
        at += size;
      } else if (s.owner != 0 && s.sc != 2) {
        s.frame_offset = kArgArea + frame_size[s.owner];
        frame_size[s.owner] += size;
      }
    }
    for (const data_item& d : p_.items) {
      item_at_[d.number] = at;
      at += (static_cast<uint32_t>(d.bytes.size()) + 7) & ~7u;
    }
    if (at > kFrameBase) throw fault("statics too large");
    frame_sizes_ = frame_size;
    // Where each of the program's statics lies (0: not declared), and the
    // functions by name.
    for (const static_var& v : p_.statics) {
      auto it = by_name_.find(v.name);
      static_at_.push_back(it == by_name_.end() ? 0 : syms_[it->second].address);
    }
    for (auto& [num, s] : syms_)
      if (s.type == 14 && functions_.count(s.name) == 0) functions_[s.name] = num;
    // Labels and switches of each function.
    for (auto& [f, recs] : code_) {
      std::vector<size_t> open;
      for (size_t i = 0; i < recs.size(); ++i) {
        const record& r = recs[i];
        if (r.op == "label" || r.op == "label63") labels_[f][label_key(r)] = i;
        if (r.op == "switch") {
          open.push_back(i);
          switches_[f][i];
        }
        if (r.op == "case" && !open.empty()) {
          auto& sw = switches_[f][open.back()];
          if (r.get("type") == 1) sw.dflt = static_cast<int64_t>(i);
          else if (r.get("type") == 3) sw.ranges.push_back({r.get("value"), r.get("size"), i});
          else sw.ranges.push_back({r.get("value"), r.get("value"), i});
        }
        if (r.op == "leave" && !open.empty()) leaves_[f][i] = open.back();
        if (r.op == "endswitch" && !open.empty()) {
          switches_[f][open.back()].end = i;
          open.pop_back();
        }
      }
    }
  }

  // Labels the symbol stream defines (kind 2) are numbered apart.
  static int label_key(const record& r) {
    return static_cast<int>(r.get("label")) + (r.get("kind") == 2 ? (1 << 30) : 0);
  }

  static vtype type_of(const sym_info& s) {
    switch (s.type) {
      case 11: return t_float(s.size);
      case 13: case 9: case 10: case 35: case 37: case 3: return t_agg(s.size);
      default: return {'i', s.type, s.size};
    }
  }

  // A conversion to a 16:32 pointer (six bytes: the offset, then the
  // selector): the operand as the 32-bit offset (a narrower integer
  // extended by its signedness) and the selector of the segment it points
  // into, the code segment's for a code address, the data segment's for
  // anything else, 0 for the integer constant 0 (the null pointer). A
  // 16:32 value stays as it is. The selectors are the flat model's (the
  // rig's descriptor table).
  static constexpr uint16_t kCodeSelector = 0x08, kDataSelector = 0x10;
  value far32_of(const value& x) const {
    value v;
    v.kind = 'a';
    v.type = 35;
    v.size = 6;
    v.poison = x.poison;
    if (x.kind == 'a' && x.type == 35) {
      v.bytes = x.bytes;
      v.bytes.resize(6);
      return v;
    }
    if (x.kind != 'i' || x.type == 22) throw fault("a conversion to 16:32 of type " + std::to_string(x.type));
    uint32_t offset = norm(x.u, x.type, x.size);
    uint16_t selector = x.literal && x.u == 0 ? 0 : x.type == 2 ? kCodeSelector : kDataSelector;
    v.bytes.resize(6);
    for (int i = 0; i < 4; ++i) v.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(offset >> (8 * i));
    v.bytes[4] = static_cast<uint8_t>(selector);
    v.bytes[5] = static_cast<uint8_t>(selector >> 8);
    return v;
  }
  // A variable of the function running in activation `act`, or of a
  // function around it (found along the static links).
  uint32_t addr_of(int sym, int act) const {
    if (is_member(sym)) {
      auto [outer, off] = member_place(sym);
      return addr_of(outer, act) + off;
    }
    const sym_info& s = syms_.at(sym);
    if (s.type == 14) return kCodeTag | static_cast<uint32_t>(sym);
    if (s.type == 15 && s.sc == 92) return kLabelTag | static_cast<uint32_t>(sym);
    if (s.sc == 4) return s.address;
    int a = act;
    while (a >= 0 && acts_[static_cast<size_t>(a)].fn != s.owner) a = acts_[static_cast<size_t>(a)].link;
    if (a < 0) throw fault("variable of a function that is not around");
    return acts_[static_cast<size_t>(a)].frame + s.frame_offset;
  }
  void check(uint32_t at, uint32_t size) const {
    if (at < kStaticBase || at + size > kMemory || at + size < at) throw fault("access outside memory");
  }
  // The low 32 bits of a floating value already made integral, as a
  // 64-bit integer holds it; outside that range no defined result.
  uint32_t to_int64(double t, value& v) const {
    if (!(t > -9223372036854775808.0 && t < 9223372036854775808.0)) {
      undefined(v);
      return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
  }
  // A 4-byte integer as single precision takes it: its low bits cleared so
  // that at most 24 significant bits remain (for a signed value the bits
  // counted from the top bit that differs from the sign).
  static double single_bits(uint32_t u, bool is_signed) {
    uint8_t top = static_cast<uint8_t>(u >> 24);
    int k = 0;
    if (is_signed && (top & 0x80)) {
      uint8_t m = static_cast<uint8_t>(~top);  // 0x80-0xBF: 7, ..., 0xFE: 1, 0xFF: 0
      while (k < 8 && (m >> k) != 0) ++k;
    } else {
      while (k < 8 && (top >> k) != 0) ++k;
    }
    if (is_signed) return static_cast<double>((static_cast<int32_t>(u) >> k) * (int64_t{1} << k));
    return static_cast<double>(static_cast<uint64_t>(u >> k) << k);
  }
  // Bytes that hold a value without a defined result (lenient programs).
  bool poisoned(uint32_t at, uint32_t size) const {
    if (poisoned_.empty()) return false;
    auto it = poisoned_.lower_bound(at);
    return it != poisoned_.end() && *it < at + size;
  }
  void mark(uint32_t at, uint32_t size, bool poison) {
    if (!poison && poisoned_.empty()) return;
    for (uint32_t i = 0; i < size; ++i) {
      if (poison) poisoned_.insert(at + i);
      else poisoned_.erase(at + i);
    }
  }
  // An operation without a defined result: in a lenient program its value
  // poisons what it reaches; otherwise the call is not compared.
  void undefined(value& v) const {
    if (!p_.lenient) throw undefined_op{};
    v.poison = true;
  }
  // A division that would trap, or a fault of a lenient program's values.
  void trap(const char* what) const {
    if (p_.lenient) throw undefined_op{};
    throw fault(what);
  }
  value read(uint32_t at, int type, int size) {
    value v = read_bytes(at, type, size);
    v.poison = poisoned(at, static_cast<uint32_t>(size));
    return v;
  }
  value read_bytes(uint32_t at, int type, int size) {
    value v;
    v.type = type;
    v.size = size;
    if (bytes_type(type)) {
      check(at, static_cast<uint32_t>(size));
      v.kind = 'a';
      v.bytes.assign(mem_.begin() + at, mem_.begin() + at + size);
      return v;
    }
    if (type == 11) {
      check(at, static_cast<uint32_t>(size));
      v.kind = 'd';
      if (size == 4) {
        float f;
        std::memcpy(&f, &mem_[at], 4);
        v.d = f;
      } else if (size == 8) {
        std::memcpy(&v.d, &mem_[at], 8);
      } else if (size == 10) {
        v.d = from_extended(&mem_[at]);
      } else {
        throw fault("floating size");
      }
      return v;
    }
    check(at, static_cast<uint32_t>(size));
    uint32_t u = 0;
    for (int i = 0; i < size && i < 4; ++i) u |= static_cast<uint32_t>(mem_[at + static_cast<uint32_t>(i)]) << (8 * i);
    v.u = norm(u, type, size);
    return v;
  }
  void write(uint32_t at, const value& v, int type, int size) {
    check(at, static_cast<uint32_t>(size));
    mark(at, static_cast<uint32_t>(size), v.poison);
    if (type == 35 && v.kind == 'i' && (v.type == 2 || v.type == 4)) {
      // An address constant as a 16:32 pointer: its segment's selector.
      write(at, far32_of(v), type, size);
      return;
    }
    if (bytes_type(type)) {
      if (v.kind != 'a' || static_cast<int>(v.bytes.size()) < size) throw fault("aggregate store of a non-aggregate");
      std::memmove(&mem_[at], v.bytes.data(), static_cast<size_t>(size));
      return;
    }
    if (type == 11) {
      if (v.kind != 'd') throw fault("floating store of an integer");
      if (size == 4) {
        float f = static_cast<float>(v.d);
        std::memcpy(&mem_[at], &f, 4);
      } else if (size == 8) {
        std::memcpy(&mem_[at], &v.d, 8);
      } else if (size == 10) {
        to_extended(v.d, &mem_[at]);
      } else {
        throw fault("floating size");
      }
      return;
    }
    if (v.kind != 'i') throw fault("integer store of a non-integer");
    for (int i = 0; i < size && i < 4; ++i) mem_[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v.u >> (8 * i));
  }

  // Aggregates order as unsigned numbers piece by piece from the lowest
  // address: a 3-byte value is one 24-bit piece; otherwise dwords, then a
  // word, then a byte, each little-endian; the first piece that differs
  // decides.
  static int compare_aggregates(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = a.size();
    if (b.size() != n) throw fault("aggregates of different sizes compared");
    std::vector<size_t> pieces;
    if (n == 3) {
      pieces.push_back(3);
    } else {
      for (size_t k = 0; k < n / 4; ++k) pieces.push_back(4);
      if (n % 4 >= 2) pieces.push_back(2);
      if (n % 2 == 1) pieces.push_back(1);
    }
    size_t at = 0;
    for (size_t w : pieces) {
      uint32_t x = 0, y = 0;
      for (size_t i = 0; i < w; ++i) {
        x |= static_cast<uint32_t>(a[at + i]) << (8 * i);
        y |= static_cast<uint32_t>(b[at + i]) << (8 * i);
      }
      if (x != y) return x < y ? -1 : 1;
      at += w;
    }
    return 0;
  }

  struct case_range {
    int64_t low, high;
    size_t at;
  };
  struct switch_info {
    std::vector<case_range> ranges;
    int64_t dflt = -1;
    size_t end = 0;
  };

  // Calls f with `args`, or with the argument area `raw` as the rig pushed it.
  value call(int f, const std::vector<value>& args, const std::vector<uint8_t>* raw = nullptr) {
    if (++depth_ > 200) throw fault("call depth");
    // A further entry runs its function's code from the entry on, in the
    // function's frame, with the function's parameters.
    size_t start = 0;
    if (auto further = further_.find(f); further != further_.end()) {
      f = further->second.first;
      start = further->second.second + 1;
    }
    const sym_info& fs = syms_.at(f);
    if (fs.sc == 10) {  // the stub
      --depth_;
      if (++stop_calls_ >= p_.stop_after) throw stopped{};
      return {};
    }
    auto cit = code_.find(f);
    if (cit == code_.end()) throw fault("call of a function without a body");
    const std::vector<record>& recs = cit->second;
    uint32_t frame = sp_;
    // The static link: the nearest activation of the function the callee
    // is nested in, along the caller's own links.
    int link = -1;
    if (fs.level > 1 && pending_link_ == 0) {
      link = static_cast<int>(acts_.size()) - 1;
      while (link >= 0 && acts_[static_cast<size_t>(link)].fn != fs.owner) link = acts_[static_cast<size_t>(link)].link;
      if (link < 0) throw fault("nested function called from outside its function");
    }
    if (link < 0 && fs.level > 1 && pending_link_ != 0) {
      // Called through an entry value: the static link is the last argument.
      for (size_t k = acts_.size(); k-- > 0;)
        if (acts_[k].frame == pending_link_ && acts_[k].fn == fs.owner) link = static_cast<int>(k);
    }
    pending_link_ = 0;
    acts_.push_back({f, frame, link, arg_dwords(args, raw)});
    const int act = static_cast<int>(acts_.size()) - 1;
    sp_ += kArgArea + frame_sizes_[f] + 64;
    if (sp_ > kMemory - 0x1000) throw fault("frames overflow");
    std::memset(&mem_[frame], 0xAB, sp_ - frame);
    const std::vector<int>& ps = params_[f];
    if (raw != nullptr) {
      if (raw->size() < param_bytes_[f]) throw fault("too few argument words");
      if (param_bytes_[f] != 0) std::memcpy(&mem_[frame], raw->data(), param_bytes_[f]);
    } else {
      if (args.size() < ps.size()) throw fault("argument count");
      // The fixed parameters at their places; the arguments after them (a
      // variable argument list) follow the last one, each in a slot of its
      // size rounded up to words.
      uint32_t extra = param_bytes_[f];
      for (size_t i = 0; i < args.size(); ++i) {
        value a = args[i];
        if (i < ps.size()) {
          const sym_info& s = syms_.at(ps[i]);
          if (s.type != 11 && s.type != 13 && a.kind == 'i') a.u = norm(a.u, s.type, s.size);
          write(frame + s.frame_offset, a, s.type, s.size);
        } else {
          if (extra + static_cast<uint32_t>(a.size) + 4 > kArgArea) throw fault("variable arguments too long");
          write(frame + extra, a, a.kind == 'a' ? 13 : a.kind == 'd' ? 11 : a.type, a.size);
          extra += static_cast<uint32_t>(a.kind == 'd' && a.size > 8 ? 12 : (a.size + 3) / 4 * 4);
        }
      }
    }
    std::vector<value> st;
    // Arguments given by number, not yet taken by a call, in the order
    // given: each with its number and the height of the operand stack
    // without it. Arguments are given to the innermost call being built:
    // a call whose operands were all pushed after the last numbered
    // argument takes them from the stack (a call nested in another's
    // argument list); otherwise argument k is the last one given with
    // number k, and what an outer call was given before stays its own.
    struct numbered_arg {
      size_t number;
      value v;
      size_t height;
    };
    std::vector<numbered_arg> numbered;
    value result;
    auto pop_raw = [&]() {
      if (st.empty()) throw fault("operand stack empty");
      value v = st.back();
      st.pop_back();
      return v;
    };
    // A conversion to a bit-field type is read only after its field store:
    // its value is the stored field's.
    auto pop = [&]() {
      value v = pop_raw();
      if (v.field_value != nullptr) {
        if (!v.field_value->has_value())
          throw fault("a conversion to a bit-field type read before a field store gives it its value");
        v.u = **v.field_value;
        v.field_value.reset();
      }
      return v;
    };
    auto jump = [&](int label) -> size_t {
      auto it = labels_[f].find(label);
      if (it == labels_[f].end()) throw fault("no label " + std::to_string(label));
      return it->second;
    };
    auto truth = [](const value& v) { return v.kind == 'd' ? v.d != 0 : v.u != 0; };
    size_t pc = start;
    for (;;) {
    try {
    try {
    for (; pc < recs.size(); ++pc) {
      if (++steps_ > 5000000) throw fault("step limit");
      const record& r = recs[pc];
      const opname& op = r.op;
      int type = static_cast<int>(r.get("type", 5));
      int size = static_cast<int>(r.get("size", 4));
      // Compiled code runs a further entry's frame set-up again when it is
      // reached from above: a program must jump around it.
      if (op == "entry" && pc != 0) throw fault("code runs into a further entry");
      if (op == "entry" || op == "param" || op == "label" || op == "label63" || op == "case" || op == "endswitch" || op == "funcstart" ||
          op == "display" || op == "line" || op == "mark" || op == "unitdir" || op.rfind("dbg", 0) == 0)
        continue;
      if (op == "const" && r.get("class") == 18) {  // a data item's value
        auto it = std::find_if(p_.items.begin(), p_.items.end(),
                               [&](const data_item& d) { return d.number == r.get("sym"); });
        if (it == p_.items.end()) throw fault("no data item");
        st.push_back(read(item_at_.at(it->number), it->type, it->size));
      } else if (op == "itemaddr") {
        value v;
        v.u = item_at_.at(static_cast<int>(r.get("sym")));
        v.type = 4;
        st.push_back(v);
      } else if (op == "const") {
        value v;
        v.u = norm(static_cast<uint32_t>(r.get("value")), type, size);
        v.type = type;
        v.size = size;
        v.literal = true;
        st.push_back(v);
      } else if (op == "var" && r.has("typerec")) {  // the part at byte `offset`, of its record's type
        const auto& t = typerecs_.at(static_cast<int>(r.get("typerec")));
        uint32_t at = addr_of(static_cast<int>(r.get("sym")), act) + static_cast<uint32_t>(r.get("offset"));
        st.push_back(read(at, t.first, t.second));
      } else if (op == "var") {
        // A member read by name: its place in its outermost aggregate (plus
        // the record's offset, classes 13 and 36).
        auto [ty, sz] = type_size(static_cast<int>(r.get("sym")));
        st.push_back(read(addr_of(static_cast<int>(r.get("sym")), act) + static_cast<uint32_t>(r.get("offset")), ty, sz));
      } else if (op == "addrof") {  // a static's address as an immediate: compared, tested or loaded through
        value v;
        v.u = addr_of(static_cast<int>(r.get("sym")), act) + static_cast<uint32_t>(r.get("offset"));
        v.type = 4;
        st.push_back(v);
      } else if (op == "addrconst") {
        value v;
        int sym = static_cast<int>(r.get("sym"));
        v.u = addr_of(sym, act) + static_cast<uint32_t>(r.get("offset"));
        const bool code = !is_member(sym) && syms_.at(sym).type == 14;
        v.type = code ? 2 : 4;
        if (code && syms_.at(sym).level > 1) v = entry_value(sym, act);
        st.push_back(v);
      } else if (op == "store" && r.has("typerec")) {  // into the part at byte `offset`
        const auto& t = typerecs_.at(static_cast<int>(r.get("typerec")));
        value v = pop();
        if (v.kind == 'i') v.u = norm(v.u, t.first, t.second);
        write(addr_of(static_cast<int>(r.get("sym")), act) + static_cast<uint32_t>(r.get("offset")), v, t.first,
              t.second);
      } else if (op == "store") {
        int sym = static_cast<int>(r.get("sym"));
        auto [ty, sz] = type_size(sym);
        value v = pop();
        if (v.kind == 'i') v.u = norm(v.u, ty, sz);
        write(addr_of(sym, act) + static_cast<uint32_t>(r.get("offset")), v, ty, sz);
      } else if ((op == "storeind" || op == "load") && r.has("sym") && !r.has("typerec") &&
                 is_member(static_cast<int>(r.get("sym"))) &&
                 members_.at(static_cast<int>(r.get("sym"))).type != 7 &&
                 members_.at(static_cast<int>(r.get("sym"))).type != 8) {
        // Through a pointer to the outermost aggregate: the member at its
        // place there (a class-14 record names the member for its type
        // alone: its offset is the record's).
        int sym = static_cast<int>(r.get("sym"));
        auto [ty, sz] = type_size(sym);
        value v;
        if (op == "storeind") v = pop();
        value a = pop();
        if (a.kind != 'i') throw fault("address not an integer");
        if (a.poison) throw undefined_op{};
        uint32_t at = a.u + static_cast<uint32_t>(r.get("offset")) + (r.get("class") == 14 ? 0 : member_place(sym).second);
        if (op == "storeind") {
          if (v.kind == 'i') v.u = norm(v.u, ty, sz);
          write(at, v, ty, sz);
        } else {
          st.push_back(read(at, ty, sz));
        }
      } else if ((op == "storeind" || op == "load") &&
                 ((r.has("sym") && !r.has("typerec")) || field_record(r))) {
        // Through a member (or a type record of type 7 or 8: its first word
        // the position, its second the width): a bit-field of `width` bits
        // from bit `position` of the byte at the address + offset + moff. A
        // read extends it by its signedness (type 7 signed, 8 unsigned); a
        // store keeps every other bit of the bytes it spans.
        member_info by_record;
        if (r.has("typerec")) {
          int tr = static_cast<int>(r.get("typerec"));
          by_record.type = typerecs_.at(tr).first;
          by_record.position = typerec_w1_[tr];
          by_record.width = typerecs_.at(tr).second;
        } else {
          auto mit = members_.find(static_cast<int>(r.get("sym")));
          if (mit == members_.end()) throw fault("no member " + std::to_string(r.get("sym")));
          by_record = mit->second;
        }
        const member_info& m = by_record;
        if ((m.type != 7 && m.type != 8) || m.width < 1 || m.width > 32 || m.position < 0 ||
            m.position + m.width > 64)
          throw fault("member access other than a bit-field");
        value v;
        if (op == "storeind") v = pop_raw();
        // The conversion itself stored: the store gives it its value. A copy
        // of it reads the value given (none yet is a fault).
        std::shared_ptr<std::optional<uint32_t>> gives;
        if (v.field_value != nullptr && !v.saved_copy && !v.field_value->has_value()) {
          gives = v.field_value;
        } else if (v.field_value != nullptr) {
          st.push_back(v);
          v = pop();
        }
        value a = pop();
        if (a.kind != 'i') throw fault("address not an integer");
        if (a.poison) throw undefined_op{};
        // A field member lies at its place in the outermost aggregate (class
        // 14: at the record's offset).
        const uint32_t moff = r.has("typerec") || r.get("class") == 14
                                  ? m.moff
                                  : member_place(static_cast<int>(r.get("sym"))).second;
        uint32_t at = a.u + static_cast<uint32_t>(r.get("offset")) + moff;
        uint32_t span = static_cast<uint32_t>(m.position + m.width + 7) / 8;
        check(at, span);
        uint64_t bits = 0;
        for (uint32_t i = 0; i < span; ++i) bits |= static_cast<uint64_t>(mem_[at + i]) << (8 * i);
        uint64_t mask = ((uint64_t{1} << m.width) - 1) << m.position;
        if (op == "storeind") {
          if (v.kind != 'i') throw fault("bit-field store of a non-integer");
          bits = (bits & ~mask) | ((static_cast<uint64_t>(v.u) << m.position) & mask);
          for (uint32_t i = 0; i < span; ++i) mem_[at + i] = static_cast<uint8_t>(bits >> (8 * i));
          if (v.poison) mark(at, span, true);
          if (gives != nullptr) {
            uint32_t fv = m.width == 32 ? v.u : v.u & ((1u << m.width) - 1);
            if (m.type == 7 && m.width < 32) {
              uint32_t sign = 1u << (m.width - 1);
              fv = (fv ^ sign) - sign;
            }
            *gives = fv;
          }
        } else {
          uint32_t fv = static_cast<uint32_t>((bits & mask) >> m.position);
          if (m.type == 7 && m.width < 32) {
            uint32_t sign = 1u << (m.width - 1);
            fv = (fv ^ sign) - sign;
          }
          v.u = fv;
          v.type = m.type;
          v.size = 4;
          v.poison = poisoned(at, span);
          st.push_back(v);
        }
      } else if (op == "storeind" || op == "load") {
        auto tr = typerecs_.at(static_cast<int>(r.get("typerec")));
        value v;
        if (op == "storeind") v = pop();
        value a = pop();
        if (a.kind != 'i') throw fault("address not an integer");
        if (a.poison) throw undefined_op{};
        uint32_t at = a.u + static_cast<uint32_t>(r.get("offset"));
        if (op == "storeind") {
          if (v.kind == 'i') v.u = norm(v.u, tr.first, tr.second);
          write(at, v, tr.first, tr.second);
        } else {
          st.push_back(read(at, tr.first, tr.second));
        }
      } else if (op == "fill") {
        // `value` bytes from the address, each the low byte of the operand.
        value b = pop(), a = pop();
        if (a.kind != 'i' || b.kind != 'i') throw fault("fill of non-integers");
        if (a.poison) throw undefined_op{};
        uint32_t count = static_cast<uint32_t>(r.get("value"));
        check(a.u, count);
        std::memset(&mem_[a.u], static_cast<int>(b.u & 0xFF), count);
        mark(a.u, count, b.poison);
      } else if (op == "conv") {
        value x = pop();
        value v;
        v.type = type;
        v.size = size;
        v.poison = x.poison;
        if (type == 35) {
          v = far32_of(x);
        } else if (x.kind == 'a' && x.type == 35) {
          // A 16:32 pointer read as an integer: its offset.
          if (type == 11 || bytes_type(type)) throw fault("16:32 pointer converted to type " + std::to_string(type));
          uint32_t offset = 0;
          for (int i = 0; i < 4; ++i) offset |= static_cast<uint32_t>(x.bytes[static_cast<size_t>(i)]) << (8 * i);
          v.u = norm(offset, type, size);
        } else if (type == 11) {
          v.kind = 'd';
          if (x.kind == 'd') {
            v.d = at_width(x.d, size);
          } else {
            double d = unsigned_type(x.type) ? static_cast<double>(x.u) : static_cast<double>(static_cast<int32_t>(x.u));
            // A 4-byte integer made single keeps its 24 leading significant
            // bits, the rest cut off: toward zero for a value that is not
            // negative, toward minus infinity for a negative signed one (the
            // low bits cleared in two's complement).
            if (size == 4 && x.size == 4) d = single_bits(x.u, !unsigned_type(x.type));
            v.d = at_width(d, size);
          }
        } else if (x.kind == 'd') {
          // Truncation to a 64-bit integer, of which the node's low bytes
          // are the value. Beyond that range (infinities, NaN, doubles grown
          // by repeated products in loops) there is no defined result.
          v.u = norm(to_int64(std::trunc(x.d), v), type, size);
        } else {
          v.u = norm(x.u, type, size);
          if (type == 7 || type == 8) v.field_value = std::make_shared<std::optional<uint32_t>>();
        }
        st.push_back(v);
      } else if (op == "round") {
        // To the nearest integer, ties to even, then as a conversion.
        value x = pop();
        if (x.kind != 'd' || (size != 1 && size != 2 && size != 4)) throw fault("round of a non-floating value");
        value v;
        v.type = type;
        v.size = size;
        v.poison = x.poison;
        v.u = norm(to_int64(std::nearbyint(x.d), v), type, size);
        st.push_back(v);
      } else if (op == "addimm" || op == "subimm") {  // the operand plus or minus the node's `value`
        value x = pop();
        if (x.kind != 'i') throw fault("integer " + op.text + " of a non-integer");
        value v = x;
        v.type = type;
        v.size = size;
        uint32_t k = static_cast<uint32_t>(r.get("value"));
        v.u = norm(op == "addimm" ? x.u + k : x.u - k, type, size);
        st.push_back(v);
      } else if (op == "neg" || op == "bnot" || op == "abs" || op == "lnot") {
        value x = pop();
        value v = x;
        v.type = type;
        v.size = size;
        if (op == "lnot") {
          v.kind = 'i';
          v.u = x.kind == 'd' ? (x.d == 0 ? 1 : 0) : x.kind == 'i' ? (x.u == 0 ? 1 : 0) : throw fault("lnot of aggregate");
          v.u = norm(v.u, type, size);
        } else if (type == 11) {
          if (op == "bnot" || x.kind != 'd') throw fault("floating " + op.text);
          v.d = at_width(op == "neg" ? -x.d : std::fabs(x.d), size);
        } else {
          if (x.kind != 'i') throw fault("integer " + op.text + " of a non-integer");
          int32_t s = static_cast<int32_t>(norm(x.u, 5, size));
          uint32_t z = op == "neg" ? 0u - x.u : op == "bnot" ? ~x.u : (s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s));
          v.u = norm(z, type, size);
        }
        st.push_back(v);
      } else if (op == "divrem") {  // the remainder, then the quotient on top
        value b = pop(), a = pop();
        if (a.kind != 'i' || b.kind != 'i' || size != 4) throw fault("divrem of other than 4-byte integers");
        if (b.u == 0) trap("division by zero");
        value q, m;
        q.type = m.type = type;
        q.size = m.size = size;
        q.poison = m.poison = a.poison || b.poison;
        if (unsigned_type(type)) {
          q.u = a.u / b.u;
          m.u = a.u % b.u;
        } else {
          int32_t x = static_cast<int32_t>(a.u), y = static_cast<int32_t>(b.u);
          if (x == INT32_MIN && y == -1) trap("quotient overflow");
          q.u = static_cast<uint32_t>(x / y);
          m.u = static_cast<uint32_t>(x % y);
        }
        st.push_back(m);
        st.push_back(q);
      } else if (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "rem" || op == "mod" ||
                 op == "and" || op == "or" || op == "xor" || op == "shl" || op == "sar" || op == "shr" ||
                 op == "shlu" || op == "addradd" || op == "addrsub" || op == "subscript") {
        value b = pop(), a = pop();
        value v;
        v.type = type;
        v.size = size;
        v.poison = a.poison || b.poison;
        if (type == 11) {
          if (a.kind != 'd' || b.kind != 'd') throw fault("floating operation on integers");
          v.kind = 'd';
          double z;
          if (op == "add") z = a.d + b.d;
          else if (op == "sub") z = a.d - b.d;
          else if (op == "mul") z = a.d * b.d;
          else if (op == "div") z = a.d / b.d;
          else throw fault("floating " + op.text);
          v.d = at_width(z, size);
        } else {
          if (a.kind != 'i' || b.kind != 'i') throw fault("integer operation on non-integers");
          uint32_t x = a.u, y = b.u, z = 0;
          bool u = unsigned_type(type);
          if (op == "add" || op == "addradd") z = x + y;
          else if (op == "subscript")  // from the lower bound (side word 3 of a class-9 or class-10 record)
            z = x + (y - static_cast<uint32_t>(r.get("class") == 10 || r.get("class") == 9 ? r.get("w3") : 0)) * static_cast<uint32_t>(r.get("value"));
          else if (op == "sub" || op == "addrsub") z = x - y;
          else if (op == "mul") z = x * y;
          else if (op == "and") z = x & y;
          else if (op == "or") z = x | y;
          else if (op == "xor") z = x ^ y;
          else if (op == "div" || op == "rem" || op == "mod") {
            if (norm(y, type, size) == 0) trap("division by zero");
            if (u) {
              uint32_t xx = norm(x, type, size), yy = norm(y, type, size);
              z = op == "div" ? xx / yy : xx % yy;
            } else {
              int64_t xx = static_cast<int32_t>(norm(x, type, size)), yy = static_cast<int32_t>(norm(y, type, size));
              // The quotient of the most negative value by -1 does not fit
              // the division's width (4 bytes, or 2: a 16-bit division).
              if (yy == -1 && ((size == 4 && xx == INT32_MIN) || (size == 2 && xx == -32768))) trap("quotient overflow");
              int64_t q = op == "div" ? xx / yy : xx % yy;
              if (op == "mod" && q < 0) q += yy < 0 ? -yy : yy;  // a negative remainder made non-negative
              z = static_cast<uint32_t>(q);
            }
          } else {
            // The count is an int; one that is negative has no result. With
            // slot 113 off a count of 32 or more shifts every bit out (the
            // sign fills an arithmetic shift); with it on such a count takes
            // the hardware's masking, which the program does not rely on.
            int32_t count = static_cast<int32_t>(y);
            std::string shift = op;
            // An arithmetic shift of an unsigned value is the logical one.
            if (shift == "sar" && u) shift = "shr";
            // With slot 113 on a constant count is taken modulo 32.
            const bool slot113 = slot113_of(f);
            if (b.literal && slot113 && count >= 32) count &= 31;
            if (count < 0 && b.literal && !u && count != INT32_MIN) {
              // A negative constant count of a signed shift: the opposite shift by -count.
              static const std::map<std::string, std::string> kOpposite = {
                  {"shl", "sar"}, {"shlu", "shr"}, {"sar", "shl"}, {"shr", "shlu"}};
              shift = kOpposite.at(shift);
              count = -count;
            }
            bool bad = count < 0 || (count >= 32 && slot113);
            if (bad && !p_.lenient) throw fault(count < 0 ? "negative shift count" : "shift count of 32 or more under slot 113");
            if (bad) {
              undefined(v);
              z = 0;
            } else if (count >= 32) {
              z = shift == "sar" ? (static_cast<int32_t>(norm(x, 5, size)) < 0 ? 0xFFFFFFFFu : 0u) : 0u;
            } else if (shift == "shl" || shift == "shlu") {
              z = x << count;
            } else if (shift == "shr") {
              z = norm(x, 6, size) >> count;
            } else {
              z = static_cast<uint32_t>(static_cast<int32_t>(norm(x, 5, size)) >> count);
            }
          }
          v.u = norm(z, type, size);
        }
        st.push_back(v);
      } else if (op == "eq" || op == "ne" || op == "lt" || op == "le" || op == "gt" || op == "ge") {
        value b = pop(), a = pop();
        // An address constant beside a 16:32 pointer is one too.
        if (a.kind == 'a' && a.type == 35 && b.kind == 'i') b = far32_of(b);
        if (b.kind == 'a' && b.type == 35 && a.kind == 'i') a = far32_of(a);
        int c;
        bool unordered = false;
        if (a.kind == 'd' || b.kind == 'd') {
          if (a.kind != 'd' || b.kind != 'd') throw fault("mixed comparison");
          unordered = std::isnan(a.d) || std::isnan(b.d);
          c = a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
        } else if (a.kind == 'a' || b.kind == 'a') {
          if (a.kind != 'a' || b.kind != 'a') throw fault("aggregate compared with a scalar");
          c = compare_aggregates(a.bytes, b.bytes);
        } else if (unsigned_type(a.type) || unsigned_type(b.type)) {
          c = a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
        } else {
          int32_t x = static_cast<int32_t>(a.u), y = static_cast<int32_t>(b.u);
          c = x < y ? -1 : x > y ? 1 : 0;
        }
        bool t = op == "eq" ? c == 0 : op == "ne" ? c != 0 : op == "lt" ? c < 0 : op == "le" ? c <= 0
                 : op == "gt" ? c > 0 : c >= 0;
        if (unordered) t = op == "ne";  // every relation but ne is false for a NaN
        value v;
        v.poison = a.poison || b.poison;
        v.u = norm(t ? 1 : 0, type, size);
        v.type = type;
        v.size = size;
        st.push_back(v);
      } else if (op == "check") {
        // A runtime check of b (top) or of a against b, keeping a (b for
        // kind 4): it fails when a > b (kinds 1, 2, 5), a < b (3) or b is 0
        // (4, 6). A failed check jumps to its label (the operand stack of
        // the statement is left behind) or calls its handler function and
        // goes on; without a handler it would trap.
        int kind = static_cast<int>(r.get("type"));
        if (st.size() < (kind == 4 ? 1u : 2u)) throw fault("check operands");
        value b = pop();
        if (b.poison || (!st.empty() && st.back().poison)) throw undefined_op{};
        bool fails;
        if (kind == 4 || kind == 6) {
          fails = !truth(b);
          if (kind == 4) st.push_back(b);
        } else {
          const value& a = st.back();
          if (a.kind != 'i' || b.kind != 'i') throw fault("check of non-integers");
          bool u = unsigned_type(a.type) || unsigned_type(b.type);
          int c = u ? (a.u < b.u ? -1 : a.u > b.u ? 1 : 0)
                    : (static_cast<int32_t>(a.u) < static_cast<int32_t>(b.u) ? -1 : static_cast<int32_t>(a.u) > static_cast<int32_t>(b.u) ? 1 : 0);
          if (kind < 1 || kind > 6) throw fault("check kind");
          fails = kind == 3 ? c < 0 : c > 0;
        }
        int handler = static_cast<int>(r.get("value"));
        if (fails && handler != 0 && syms_.at(handler).type == 14) {
          // A called handler runs and the statement goes on with the kept value.
          call(handler, {});
        } else if (fails) {
          if (handler == 0 || syms_.at(handler).type != 15) throw fault("a check fails without a label to jump to");
          auto it = labels_[f].find(handler + (1 << 30));
          if (it == labels_[f].end()) throw fault("no label of the check");
          st.clear();
          pc = it->second;
        }
      } else if (op == "argnum") {
        size_t slot = static_cast<size_t>(r.get("offset"));
        if (slot > 64) throw fault("argument number");
        value v = pop();
        numbered.push_back({slot, v, st.size()});
      } else if (op == "jz" || op == "jnz") {
        value x = pop();
        if (x.poison) throw undefined_op{};  // which way it goes is not defined
        if (truth(x) == (op == "jnz")) pc = jump(label_key(r));
      } else if (op == "branch3") {
        // Left compared with right: to the greater, equal or less label (0: on).
        value b = pop(), a = pop();
        if (a.kind != 'i' || b.kind != 'i') throw fault("three-way branch on non-integers");
        if (a.poison || b.poison) throw undefined_op{};
        int c;
        if (unsigned_type(b.type)) c = a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
        else c = static_cast<int32_t>(a.u) < static_cast<int32_t>(b.u) ? -1 : static_cast<int32_t>(a.u) > static_cast<int32_t>(b.u) ? 1 : 0;
        int64_t to = c > 0 ? r.get("value") : c == 0 ? r.get("offset") : r.get("w3");
        if (to != 0) pc = jump(static_cast<int>(to));
      } else if (op == "goto") {
        pc = jump(label_key(r));
      } else if (op == "jumpind") {  // to the label whose address the operand holds
        value x = pop();
        if (x.poison) throw undefined_op{};
        if (x.kind != 'i' || (x.u & 0xF0000000u) != kLabelTag) throw fault("indirect jump to other than a label");
        pc = jump(static_cast<int>(x.u & ~kLabelTag) + (1 << 30));  // as label_key numbers kind-2 labels
      } else if (op == "setresult") {
        result = pop();
        if (fs.result_type == 23) pair_first_ = pop();  // the value under it goes to ST(1)
        if (result.kind == 'i') result.u = norm(result.u, type, size);
        if (result.kind == 'd') result.d = at_width(result.d, size);
      } else if (op == "ret") {
        break;
      } else if (op == "call" || op == "calli") {
        int callee;
        size_t count = static_cast<size_t>(r.get("count"));
        std::vector<value> a(count);
        // The call's operands: through a pointer, the pointer first, then
        // the arguments from the last to the first. Given by number, operand
        // k is the last argument numbered k - 1 (so a call through a pointer
        // has the pointer as number 0 and its last argument as number 1).
        const bool through_pointer = op == "calli";
        const size_t operands = count + (through_pointer ? 1 : 0);
        std::vector<value> ops(operands);
        if (!numbered.empty() &&
            static_cast<long>(st.size()) - static_cast<long>(numbered.back().height) < static_cast<long>(operands)) {
          for (size_t k = 0; k < operands; ++k) {
            auto it = std::find_if(numbered.rbegin(), numbered.rend(),
                                   [k](const numbered_arg& x) { return x.number == k; });
            if (it == numbered.rend()) throw fault("numbered arguments");
            ops[k] = it->v;
            numbered.erase(std::next(it).base());
          }
        } else {
          for (size_t k = 0; k < operands; ++k) ops[k] = pop();
        }
        for (size_t i = 0; i < count; ++i) a[i] = ops[operands - 1 - i];
        if (through_pointer) {
          const value& ptr = ops[0];
          if (ptr.poison) throw undefined_op{};
          if ((ptr.u & kCodeTag) != kCodeTag) throw fault("call through a data address");
          callee = static_cast<int>(ptr.u & ~kCodeTag);
          if (syms_.count(callee) != 0 && syms_.at(callee).level > 1 && count > 0)
            pending_link_ = a[count - 1].u;  // the static link is the last argument
        } else {
          callee = static_cast<int>(r.get("sym"));
        }
        const std::string& callee_name = syms_.at(callee).name;
        static const std::map<std::string, double (*)(double)> kUnary = {
            {"__fsqrt", [](double x) { return std::sqrt(x); }}, {"__fsin", [](double x) { return std::sin(x); }},
            {"__fcos", [](double x) { return std::cos(x); }},   {"__f2xm1", [](double x) { return std::exp2(x) - 1; }},
            {"__fptan", [](double x) { return std::tan(x); }},  {"__fpatan", [](double x) { return std::atan(x); }},
            {"__fasin", [](double x) { return std::asin(x); }}, {"__facos", [](double x) { return std::acos(x); }}};
        auto unary = kUnary.find(callee_name);
        if (callee_name == "__fsincos" || callee_name == "__fcossin" || callee_name == "__parmdwords") {
          const sym_info& cs = syms_.at(callee);
          value v;
          v.type = cs.result_type;
          v.size = cs.result_size;
          if (callee_name == "__parmdwords") {
            // The caller's count of argument dwords, for a linkage-4 function.
            if (count != 0 || fs.linkage != 4) throw fault("__parmdwords outside a linkage-4 function");
            v.u = norm(acts_[static_cast<size_t>(act)].dwords & 0xFF, v.type, v.size);
          } else {
            // One of sin x and cos x returned, the other stored through the
            // address (at the result's width, 10 bytes above 8).
            if (count != 2 || a[0].kind != 'd' || a[1].kind != 'i') throw fault(callee_name + " operands");
            double sine = std::sin(a[0].d), cosine = std::cos(a[0].d);
            bool sine_first = callee_name == "__fsincos";
            value stored;
            stored.kind = 'd';
            stored.d = sine_first ? cosine : sine;
            write(a[1].u, stored, 11, v.size > 8 ? 10 : v.size);
            v.kind = 'd';
            v.d = at_width(sine_first ? sine : cosine, v.size);
          }
          st.push_back(v);
          continue;
        }
        if (unary != kUnary.end() || callee_name == "__alloca" || callee_name == "__fyl2x" ||
            callee_name == "__fyl2xp1") {  // built-ins: no call (the generator uses the points where the
                                           // transcendental ones are exact)
          value v;
          if (unary != kUnary.end()) {
            if (count != 1 || a[0].kind != 'd') throw fault(callee_name + " of a non-floating value");
            v.kind = 'd';
            v.d = unary->second(a[0].d);
          } else if (callee_name != "__alloca") {
            // f(x, y) = y * log2(x), or y * log2(1 + x); the arguments are pushed in order.
            if (count != 2 || a[0].kind != 'd' || a[1].kind != 'd') throw fault(callee_name + " of non-floating values");
            v.kind = 'd';
            v.d = a[1].d * std::log2(callee_name == "__fyl2x" ? a[0].d : 1 + a[0].d);
          } else {
            if (count != 1 || a[0].kind != 'i' || a[0].u > 0x10000) throw fault("__alloca size");
            v.u = sp_;
            sp_ += (a[0].u + 15) & ~15u;
          }
          const sym_info& cs = syms_.at(callee);
          v.type = cs.result_type;
          v.size = cs.result_size;
          if (v.kind == 'd') v.d = at_width(v.d, v.size);
          for (const value& x : a) v.poison |= x.poison;
          st.push_back(v);
          continue;
        }
        if (syms_.at(callee).sc == 10 && (callee_name == "setjmp" || callee_name == "longjmp")) {
          if (count < 1 || a[0].kind != 'i') throw fault(callee_name + " without a buffer");
          if (callee_name == "setjmp") {
            long_jump& j = jumps_[a[0].u];
            j = long_jump{act, f, pc, st, sp_, depth_, frame, 0};
            value v;
            st.push_back(v);
            continue;
          }
          auto jp = jumps_.find(a[0].u);
          if (jp == jumps_.end()) throw fault("longjmp with a buffer setjmp did not fill");
          long_jump j = jp->second;
          if (static_cast<size_t>(j.act) >= acts_.size() || acts_[static_cast<size_t>(j.act)].frame != j.frame ||
              acts_[static_cast<size_t>(j.act)].fn != j.fn)
            throw fault("longjmp to a call that has returned");
          j.result = count > 1 && a[1].u != 0 ? a[1].u : 1;
          throw j;
        }
        if (syms_.at(callee).sc == 10 && (syms_.at(callee).linkage == 7 || syms_.at(callee).linkage == 8 ||
                                          syms_.at(callee).linkage == 9)) {
          const sym_info& cs = syms_.at(callee);
          value v;
          v.type = cs.result_type;
          v.size = cs.result_size;
          v.u = norm(kFar16Result, v.type, v.size);
          if (cs.result_type != 16) st.push_back(v);
          continue;
        }
        value v = call(callee, a);
        const sym_info& cs = syms_.at(callee);
        if (cs.result_type == 16) {
          // no value
        } else if (cs.result_type == 23) {
          // Two values: the one set first (ST(1)) under the other.
          value x = pair_first_;
          for (value* h : {&x, &v}) {
            if (h->kind != 'd') throw fault("a result of two floating values that are not floating");
            h->d = at_width(h->d, cs.result_size / 2);
            h->type = 11;
            h->size = cs.result_size / 2;
          }
          st.push_back(x);
          st.push_back(v);
        } else if (cs.result_type == 13 || cs.result_type == 3) {
          // The result's place: a temporary of this frame's area above it.
          uint32_t at = sp_;
          sp_ += static_cast<uint32_t>(cs.result_size + 8);
          write(at, v, 13, cs.result_size);
          value addr;
          addr.u = at;
          addr.type = 4;
          st.push_back(addr);
        } else if (cs.result_type == 35) {
          st.push_back(far32_of(v));
        } else {
          if (v.kind == 'i') v.u = norm(v.u, cs.result_type, cs.result_size);
          if (v.kind == 'd') v.d = at_width(v.d, cs.result_size);
          v.type = cs.result_type;
          v.size = cs.result_size;
          st.push_back(v);
        }
      } else if (op == "switch") {
        value x = pop();
        if (x.poison) throw undefined_op{};
        const switch_info& sw = switches_[f][pc];
        int64_t sel = static_cast<int32_t>(x.u);
        size_t to = sw.dflt >= 0 ? static_cast<size_t>(sw.dflt) : sw.end;
        for (const case_range& c : sw.ranges)
          if (sel >= c.low && sel <= c.high) {
            to = c.at;
            break;
          }
        pc = to;
      } else if (op == "leave") {
        pc = switches_[f][leaves_[f][pc]].end;
      } else if (op == "dup") {
        if (st.empty()) throw fault("operand stack empty");
        st.back().literal = false;  // the copies are a saved temporary's, not constants
        st.push_back(st.back());
        st[st.size() - 2].saved_copy = true;  // the saved temporary's load is left below
      } else if (op == "alloca") {
        // Dynamic stack space of the current call: valid until it returns.
        value n = pop();
        if (n.poison) throw undefined_op{};
        if (n.kind != 'i' || static_cast<int32_t>(n.u) < 0 || n.u > 0x10000) throw fault("alloca size");
        value v;
        v.u = sp_;
        v.type = 4;
        sp_ += (n.u + 15) & ~15u;
        if (sp_ > kMemory - 0x1000) throw fault("frames overflow");
        st.push_back(v);
      } else if (op == "swap") {
        if (st.size() < 2) throw fault("operand stack empty");
        std::swap(st[st.size() - 1], st[st.size() - 2]);
      } else if (op == "exprstmt") {
        pop();
      } else {
        throw fault("no model of " + op.text);
      }
    }
    } catch (const fault& e) {
      // Where: the function and the record (the innermost place only).
      std::string what = e.what();
      if (what.find(" [in ") != std::string::npos) throw;
      throw fault(what + " [in " + fs.name + " at " + (pc < recs.size() ? recs[pc].op.text : std::string("end")) + " #" +
                  std::to_string(pc) + "]");
    }
    break;
    } catch (const long_jump& j) {
      // setjmp returns again, with the value longjmp gave.
      if (j.act != act) throw;
      st = j.stack;
      value v;
      v.u = j.result;
      st.push_back(v);
      sp_ = j.sp;
      depth_ = j.depth;
      acts_.resize(static_cast<size_t>(act) + 1);
      pc = j.pc + 1;
    }
    }
    sp_ = frame;
    acts_.pop_back();
    --depth_;
    return result;
  }

  std::vector<uint8_t> mem_;
  const program& p_;
  std::map<int, sym_info> syms_;
  std::map<std::string, int> by_name_;
  std::vector<uint32_t> static_at_;        // by index in the program's statics
  std::map<std::string, int> functions_;  // function symbols by name
  std::map<int, std::pair<int, int>> typerecs_;
  std::map<int, int> typerec_w1_;  // type records' first words
  bool field_record(const record& r) const {
    auto it = typerecs_.find(static_cast<int>(r.get("typerec")));
    return it != typerecs_.end() && (it->second.first == 7 || it->second.first == 8);
  }
  struct member_info {
    uint32_t moff = 0;
    int type = 0, position = 0, width = 0;
    int agg = 0, size = 0;  // the aggregate it lies in (a symbol or a member), its size
  };
  // A member's place: the outermost aggregate it lies in and its offset
  // there, every enclosing member's offset added (as C lays out s.t.b).
  std::pair<int, uint32_t> member_place(int sym) const {
    uint32_t off = 0;
    for (int guard = 0; guard < 64; ++guard) {
      auto it = members_.find(sym);
      if (it == members_.end() || syms_.count(sym) != 0) return {sym, off};
      off += it->second.moff;
      sym = it->second.agg;
    }
    throw fault("members nested too deep");
  }
  bool is_member(int sym) const { return members_.count(sym) != 0 && syms_.count(sym) == 0; }
  // The type and size a symbol or a member is read and written at.
  std::pair<int, int> type_size(int sym) const {
    if (is_member(sym)) {
      const member_info& m = members_.at(sym);
      return {m.type, m.size};
    }
    const sym_info& s = syms_.at(sym);
    return {s.type, s.size};
  }
  std::map<int, member_info> members_;
  std::map<int, std::vector<record>> code_;
  std::map<int, std::pair<int, size_t>> further_;  // further entries: the function, the entry's record
  std::map<uint32_t, long_jump> jumps_;             // setjmp's buffers by address
  std::map<int, std::vector<int>> params_;
  std::map<int, uint32_t> param_bytes_;
  std::map<int, uint32_t> frame_sizes_;
  std::map<int, std::map<int, size_t>> labels_;
  std::map<int, std::map<size_t, switch_info>> switches_;
  std::map<int, std::map<size_t, size_t>> leaves_;
  bool slot113_ = false;
  std::map<int, bool> slot113_of_;  // by function: the value that governs its code
  bool slot113_of(int f) const {
    auto it = slot113_of_.find(f);
    return it != slot113_of_.end() ? it->second : slot113_;
  }
  std::set<uint32_t> poisoned_;      // bytes holding a value without a defined result
  std::map<int, uint32_t> item_at_;  // data items by number
  struct activation {
    int fn;
    uint32_t frame;
    int link;         // the activation of the function it is nested in (-1: none)
    uint32_t dwords;  // the caller's count of argument dwords (AL of a linkage-4 call)
  };
  uint32_t pending_link_ = 0;  // a call through an entry value: its static link
  value pair_first_;           // the value set first of a result of two (type 23)
  // Each argument takes its size rounded up to dwords (the rig passes an
  // entry's words).
  static uint32_t arg_dwords(const std::vector<value>& args, const std::vector<uint8_t>* raw) {
    if (raw != nullptr) return static_cast<uint32_t>(raw->size() / 4);
    uint32_t n = 0;
    for (const value& a : args) n += static_cast<uint32_t>(a.size + 3) / 4;
    return n;
  }
  // The address of nested function `sym` with the frame it is nested in:
  // the entry value's two words.
  value entry_value(int sym, int act) const {
    int owner = syms_.at(sym).owner;
    int a = act;
    while (a >= 0 && acts_[static_cast<size_t>(a)].fn != owner) a = acts_[static_cast<size_t>(a)].link;
    if (a < 0) throw fault("entry value of a function that is not around");
    uint32_t words[2] = {kCodeTag | static_cast<uint32_t>(sym), acts_[static_cast<size_t>(a)].frame};
    value v;
    v.kind = 'a';
    v.type = 3;
    v.size = 8;
    v.bytes.resize(8);
    std::memcpy(v.bytes.data(), words, 8);
    return v;
  }
  std::vector<activation> acts_;
  uint32_t sp_ = kFrameBase;
  int depth_ = 0;
  int stop_calls_ = 0;
  uint64_t steps_ = 0;
};

}  // namespace

struct interpreter::impl {
  machine m;
};

interpreter::interpreter(const std::string& il_text, const program& p) {
  try {
    impl_ = std::make_unique<impl>(impl{machine(il_text, p)});
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

interpreter::~interpreter() = default;

entry_result interpreter::run(const std::string& name, const std::vector<uint32_t>& args) {
  if (impl_ == nullptr) {
    entry_result r;
    r.fault = true;
    r.error = error_;
    return r;
  }
  return impl_->m.run(name, args);
}

}  // namespace oracle
