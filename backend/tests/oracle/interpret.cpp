// The reference interpreter: runs the IL text as an operand-stack machine,
// from the IL's own definition of each operation. Every variable lives in
// a flat memory (statics at fixed places, each call's parameters and locals
// in a frame of its own), so addresses of variables and structures work as
// in compiled code; a code address is the callee's symbol number tagged.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "program.h"

namespace oracle {
namespace {

constexpr uint32_t kCodeTag = 0xC0000000u;
constexpr uint32_t kStaticBase = 0x1000;
constexpr uint32_t kFrameBase = 0x40000;
constexpr uint32_t kMemory = 0x100000;

struct fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct stopped {};
struct undefined_op {};

struct record {
  std::string op;
  std::map<std::string, int64_t> k;
  int64_t get(const char* key, int64_t dflt = 0) const {
    auto it = k.find(key);
    return it == k.end() ? dflt : it->second;
  }
};

struct sym_info {
  int size = 0, type = 0, sc = 0, owner = 0;
  std::string name;
  uint32_t address = 0;  // statics
  uint32_t frame_offset = 0;
  int result_type = 0, result_size = 0, linkage = 0;  // functions
};

struct value {
  char kind = 'i';  // i integer or address, d double, a aggregate bytes
  uint32_t u = 0;
  double d = 0;
  int type = 5, size = 4;
  std::vector<uint8_t> bytes;
};

bool unsigned_type(int t) { return t == 1 || t == 2 || t == 4 || t == 6; }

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

class machine {
 public:
  machine(const std::string& text, const program& p) : mem_(kMemory, 0), p_(p) { parse(text); }

  entry_result run(const std::string& name, const std::vector<uint32_t>& args) {
    entry_result r;
    for (const static_var& v : p_.statics) {
      auto it = by_name_.find(v.name);
      if (it != by_name_.end()) std::memcpy(&mem_[syms_[it->second].address], v.init.data(), v.init.size());
    }
    int f = -1;
    for (auto& [num, s] : syms_)
      if (s.type == 14 && s.name == name) f = num;
    try {
      if (f < 0) throw fault("no function " + name);
      // Arguments from the words as the rig pushes them.
      std::vector<value> a;
      size_t w = 0;
      for (int ps : params_[f]) {
        const sym_info& s = syms_[ps];
        value v;
        if (s.type == 11) {
          uint64_t bits = args.at(w) | (static_cast<uint64_t>(args.at(w + 1)) << 32);
          w += 2;
          v.kind = 'd';
          std::memcpy(&v.d, &bits, 8);
          v.type = 11;
          v.size = 8;
        } else {
          v.u = args.at(w++);
        }
        a.push_back(v);
      }
      value res = call(f, a);
      r.kind = res.kind;
      r.ivalue = res.u;
      r.dvalue = res.d;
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
    }
    r.stop_calls = stop_calls_;
    for (const static_var& v : p_.statics) {
      auto it = by_name_.find(v.name);
      if (it == by_name_.end()) continue;
      uint32_t at = syms_[it->second].address;
      r.statics[v.name] = std::vector<uint8_t>(mem_.begin() + at, mem_.begin() + at + v.size);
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
      ws >> r.op;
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
        if (end != nullptr && *end == '\0' && !val.empty()) r.k[key] = x;  // texts and byte lists are not read
      }
      if (stream == 1) {
        if (r.op == "typerec") typerecs[static_cast<int>(r.get("num"))] = {static_cast<int>(r.get("type")),
                                                                            static_cast<int>(r.get("w2"))};
        if (r.op == "symbol") {
          sym_info& s = syms_[static_cast<int>(r.get("num"))];
          s.size = static_cast<int>(r.get("size"));
          s.type = static_cast<int>(r.get("type"));
          s.sc = static_cast<int>(r.get("sc"));
          s.owner = static_cast<int>(r.get("owner"));
          s.name = name;
          if (!name.empty() && s.type != 14) by_name_[name] = static_cast<int>(r.get("num"));
        }
        if (r.op == "member") {
          member_info& m = members_[static_cast<int>(r.get("num"))];
          m.moff = static_cast<uint32_t>(r.get("moff"));
          m.type = static_cast<int>(r.get("type"));
          m.position = static_cast<int>(r.get("size") & 0xFFFF);
          m.width = static_cast<int>((r.get("size") >> 16) & 0xFFFF);
        }
        if (r.op == "linkage") {
          links.emplace_back(static_cast<int>(r.get("sym")), static_cast<int>(r.get("typerec")));
          syms_[static_cast<int>(r.get("sym"))].linkage = static_cast<int>(r.get("linkage"));
        }
        continue;
      }
      if (stream != 3) continue;
      if (r.op == "entry") current = static_cast<int>(r.get("sym"));
      if (r.op == "option") continue;
      if (current == 0) continue;
      if (r.op == "param") params_[current].push_back(static_cast<int>(r.get("sym")));
      code_[current].push_back(r);
      if (r.op == "funcstart") current = 0;
    }
    typerecs_ = typerecs;
    for (auto [f, tr] : links) {
      syms_[f].result_type = typerecs[tr].first;
      syms_[f].result_size = typerecs[tr].second;
    }
    // Places: statics in order, frames by owner.
    uint32_t at = kStaticBase;
    std::map<int, uint32_t> frame_size;
    for (auto& [num, s] : syms_) {
      if (s.type == 14) continue;
      uint32_t size = static_cast<uint32_t>(s.size < 4 ? 4 : s.size);
      size = (size + 7) & ~7u;
      if (s.sc == 4) {
        s.address = at;
        at += size;
      } else if (s.owner != 0) {
        s.frame_offset = frame_size[s.owner];
        frame_size[s.owner] += size;
      }
    }
    frame_sizes_ = frame_size;
    // Labels and switches of each function.
    for (auto& [f, recs] : code_) {
      std::vector<size_t> open;
      for (size_t i = 0; i < recs.size(); ++i) {
        const record& r = recs[i];
        if (r.op == "label") labels_[f][static_cast<int>(r.get("label"))] = i;
        if (r.op == "switch") {
          open.push_back(i);
          switches_[f][i];
        }
        if (r.op == "case" && !open.empty()) {
          auto& sw = switches_[f][open.back()];
          if (r.get("type") == 1) sw.dflt = static_cast<int64_t>(i);
          else sw.cases[r.get("value")] = i;
        }
        if (r.op == "leave" && !open.empty()) leaves_[f][i] = open.back();
        if (r.op == "endswitch" && !open.empty()) {
          switches_[f][open.back()].end = i;
          open.pop_back();
        }
      }
    }
  }

  uint32_t addr_of(int sym, uint32_t frame) const {
    const sym_info& s = syms_.at(sym);
    if (s.type == 14) return kCodeTag | static_cast<uint32_t>(sym);
    if (s.sc == 4) return s.address;
    return frame + s.frame_offset;
  }
  void check(uint32_t at, uint32_t size) const {
    if (at < kStaticBase || at + size > kMemory || at + size < at) throw fault("access outside memory");
  }
  value read(uint32_t at, int type, int size) {
    value v;
    v.type = type;
    v.size = size;
    if (type == 13 || type == 9 || type == 10) {
      check(at, static_cast<uint32_t>(size));
      v.kind = 'a';
      v.bytes.assign(mem_.begin() + at, mem_.begin() + at + size);
      return v;
    }
    if (type == 11) {
      check(at, 8);
      v.kind = 'd';
      if (size != 8) throw fault("floating size");
      std::memcpy(&v.d, &mem_[at], 8);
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
    if (type == 13 || type == 9 || type == 10) {
      if (v.kind != 'a' || static_cast<int>(v.bytes.size()) < size) throw fault("aggregate store of a non-aggregate");
      std::memcpy(&mem_[at], v.bytes.data(), static_cast<size_t>(size));
      return;
    }
    if (type == 11) {
      if (v.kind != 'd') throw fault("floating store of an integer");
      std::memcpy(&mem_[at], &v.d, 8);
      return;
    }
    if (v.kind != 'i') throw fault("integer store of a non-integer");
    for (int i = 0; i < size; ++i) mem_[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(v.u >> (8 * i));
  }

  struct switch_info {
    std::map<int64_t, size_t> cases;
    int64_t dflt = -1;
    size_t end = 0;
  };

  value call(int f, const std::vector<value>& args) {
    if (++depth_ > 200) throw fault("call depth");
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
    sp_ += frame_sizes_[f] + 64;
    if (sp_ > kMemory - 0x1000) throw fault("frames overflow");
    std::memset(&mem_[frame], 0xAB, sp_ - frame);
    const std::vector<int>& ps = params_[f];
    if (ps.size() != args.size()) throw fault("argument count");
    for (size_t i = 0; i < ps.size(); ++i) {
      const sym_info& s = syms_.at(ps[i]);
      value a = args[i];
      if (s.type != 11 && s.type != 13 && a.kind == 'i') a.u = norm(a.u, s.type, s.size);
      write(frame + s.frame_offset, a, s.type, s.size);
    }
    std::vector<value> st;
    value result;
    auto pop = [&]() {
      if (st.empty()) throw fault("operand stack empty");
      value v = st.back();
      st.pop_back();
      return v;
    };
    auto jump = [&](int label) -> size_t {
      auto it = labels_[f].find(label);
      if (it == labels_[f].end()) throw fault("no label " + std::to_string(label));
      return it->second;
    };
    auto truth = [](const value& v) { return v.kind == 'd' ? v.d != 0 : v.u != 0; };
    for (size_t pc = 0; pc < recs.size(); ++pc) {
      if (++steps_ > 5000000) throw fault("step limit");
      const record& r = recs[pc];
      const std::string& op = r.op;
      int type = static_cast<int>(r.get("type", 5));
      int size = static_cast<int>(r.get("size", 4));
      if (op == "entry" || op == "param" || op == "label" || op == "case" || op == "endswitch" || op == "funcstart")
        continue;
      if (op == "const") {
        value v;
        v.u = norm(static_cast<uint32_t>(r.get("value")), type, size);
        v.type = type;
        v.size = size;
        st.push_back(v);
      } else if (op == "var") {
        const sym_info& s = syms_.at(static_cast<int>(r.get("sym")));
        st.push_back(read(addr_of(static_cast<int>(r.get("sym")), frame), s.type, s.size));
      } else if (op == "addrconst") {
        value v;
        int sym = static_cast<int>(r.get("sym"));
        v.u = addr_of(sym, frame);
        v.type = syms_.at(sym).type == 14 ? 2 : 4;
        st.push_back(v);
      } else if (op == "store") {
        int sym = static_cast<int>(r.get("sym"));
        const sym_info& s = syms_.at(sym);
        value v = pop();
        if (v.kind == 'i') v.u = norm(v.u, s.type, s.size);
        write(addr_of(sym, frame), v, s.type, s.size);
      } else if ((op == "storeind" || op == "load") && r.k.count("sym") != 0) {
        // Through a member: a bit-field of `width` bits from bit `position`
        // of the byte at the address + offset + moff. A read extends it by
        // its signedness (type 7 signed, 8 unsigned); a store keeps every
        // other bit of the bytes it spans.
        auto mit = members_.find(static_cast<int>(r.get("sym")));
        if (mit == members_.end()) throw fault("no member " + std::to_string(r.get("sym")));
        const member_info& m = mit->second;
        if ((m.type != 7 && m.type != 8) || m.width < 1 || m.width > 32 || m.position > 7)
          throw fault("member access other than a bit-field");
        value v;
        if (op == "storeind") v = pop();
        value a = pop();
        if (a.kind != 'i') throw fault("address not an integer");
        uint32_t at = a.u + static_cast<uint32_t>(r.get("offset")) + m.moff;
        uint32_t span = static_cast<uint32_t>(m.position + m.width + 7) / 8;
        check(at, span);
        uint64_t bits = 0;
        for (uint32_t i = 0; i < span; ++i) bits |= static_cast<uint64_t>(mem_[at + i]) << (8 * i);
        uint64_t mask = ((uint64_t{1} << m.width) - 1) << m.position;
        if (op == "storeind") {
          if (v.kind != 'i') throw fault("bit-field store of a non-integer");
          bits = (bits & ~mask) | ((static_cast<uint64_t>(v.u) << m.position) & mask);
          for (uint32_t i = 0; i < span; ++i) mem_[at + i] = static_cast<uint8_t>(bits >> (8 * i));
        } else {
          uint32_t f = static_cast<uint32_t>((bits & mask) >> m.position);
          if (m.type == 7 && m.width < 32) {
            uint32_t sign = 1u << (m.width - 1);
            f = (f ^ sign) - sign;
          }
          v.u = f;
          v.type = m.type;
          v.size = 4;
          st.push_back(v);
        }
      } else if (op == "storeind" || op == "load") {
        auto tr = typerecs_.at(static_cast<int>(r.get("typerec")));
        value v;
        if (op == "storeind") v = pop();
        value a = pop();
        if (a.kind != 'i') throw fault("address not an integer");
        uint32_t at = a.u + static_cast<uint32_t>(r.get("offset"));
        if (op == "storeind") write(at, v, tr.first, tr.second);
        else st.push_back(read(at, tr.first, tr.second));
      } else if (op == "conv") {
        value x = pop();
        value v;
        v.type = type;
        v.size = size;
        if (type == 11) {
          v.kind = 'd';
          if (x.kind == 'd') v.d = x.d;
          else v.d = unsigned_type(x.type) ? static_cast<double>(x.u) : static_cast<double>(static_cast<int32_t>(x.u));
        } else if (x.kind == 'd') {
          // Truncation. A value out of int's range (doubles grown by
          // repeated products in loops, infinities) has no defined result.
          double t = std::trunc(x.d);
          uint32_t u;
          if (size == 4 && t > -2147483649.0 && t < 2147483648.0) u = static_cast<uint32_t>(static_cast<int32_t>(t));
          else if (size == 4) throw undefined_op{};
          else throw fault("narrow conversion of a double");
          v.u = norm(u, type, size);
        } else {
          v.u = norm(x.u, type, size);
        }
        st.push_back(v);
      } else if (op == "neg" || op == "bnot") {
        value x = pop();
        value v = x;
        v.type = type;
        v.size = size;
        if (type == 11) {
          if (op != "neg" || x.kind != 'd') throw fault("floating " + op);
          v.d = -x.d;
        } else {
          v.u = norm(op == "neg" ? 0u - x.u : ~x.u, type, size);
        }
        st.push_back(v);
      } else if (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "rem" || op == "and" ||
                 op == "or" || op == "xor" || op == "shl" || op == "sar" || op == "shr" || op == "shlu" ||
                 op == "addradd") {
        value b = pop(), a = pop();
        value v;
        v.type = type;
        v.size = size;
        if (type == 11) {
          if (a.kind != 'd' || b.kind != 'd') throw fault("floating operation on integers");
          v.kind = 'd';
          if (op == "add") v.d = a.d + b.d;
          else if (op == "sub") v.d = a.d - b.d;
          else if (op == "mul") v.d = a.d * b.d;
          else if (op == "div") v.d = a.d / b.d;
          else throw fault("floating " + op);
        } else {
          if (a.kind != 'i' || b.kind != 'i') throw fault("integer operation on non-integers");
          uint32_t x = a.u, y = b.u, z = 0;
          bool u = unsigned_type(type);
          uint32_t bits = static_cast<uint32_t>(size * 8);
          if (op == "add" || op == "addradd") z = x + y;
          else if (op == "sub") z = x - y;
          else if (op == "mul") z = x * y;
          else if (op == "and") z = x & y;
          else if (op == "or") z = x | y;
          else if (op == "xor") z = x ^ y;
          else if (op == "div" || op == "rem") {
            if (norm(y, type, size) == 0) throw fault("division by zero");
            if (u) {
              uint32_t xx = norm(x, type, size), yy = norm(y, type, size);
              z = op == "div" ? xx / yy : xx % yy;
            } else {
              int64_t xx = static_cast<int32_t>(norm(x, type, size)), yy = static_cast<int32_t>(norm(y, type, size));
              if (size == 4 && xx == INT32_MIN && yy == -1) throw fault("quotient overflow");
              z = static_cast<uint32_t>(op == "div" ? xx / yy : xx % yy);
            }
          } else {
            if (y >= bits) throw fault("shift count out of range");
            if (op == "shl" || op == "shlu") z = x << y;
            else if (op == "shr") z = norm(x, 6, size) >> y;
            else z = static_cast<uint32_t>(static_cast<int32_t>(norm(x, 5, size)) >> y);
          }
          v.u = norm(z, type, size);
        }
        st.push_back(v);
      } else if (op == "eq" || op == "ne" || op == "lt" || op == "le" || op == "gt" || op == "ge") {
        value b = pop(), a = pop();
        int c;
        if (a.kind == 'd' || b.kind == 'd') {
          if (a.kind != 'd' || b.kind != 'd') throw fault("mixed comparison");
          c = a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
        } else if (unsigned_type(a.type) || unsigned_type(b.type)) {
          c = a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
        } else {
          int32_t x = static_cast<int32_t>(a.u), y = static_cast<int32_t>(b.u);
          c = x < y ? -1 : x > y ? 1 : 0;
        }
        bool t = op == "eq" ? c == 0 : op == "ne" ? c != 0 : op == "lt" ? c < 0 : op == "le" ? c <= 0
                 : op == "gt" ? c > 0 : c >= 0;
        value v;
        v.u = t ? 1 : 0;
        v.type = type;
        v.size = size;
        st.push_back(v);
      } else if (op == "jz" || op == "jnz") {
        value x = pop();
        if (truth(x) == (op == "jnz")) pc = jump(static_cast<int>(r.get("label")));
      } else if (op == "goto") {
        pc = jump(static_cast<int>(r.get("label")));
      } else if (op == "setresult") {
        result = pop();
        if (result.kind == 'i') result.u = norm(result.u, type, size);
      } else if (op == "ret") {
        break;
      } else if (op == "call" || op == "calli") {
        int callee;
        if (op == "calli") {
          value ptr = pop();
          if ((ptr.u & kCodeTag) != kCodeTag) throw fault("call through a data address");
          callee = static_cast<int>(ptr.u & ~kCodeTag);
        } else {
          callee = static_cast<int>(r.get("sym"));
        }
        size_t count = static_cast<size_t>(r.get("count"));
        std::vector<value> a(count);
        for (size_t i = count; i-- > 0;) a[i] = pop();
        value v = call(callee, a);
        const sym_info& cs = syms_.at(callee);
        if (cs.result_type == 16) {
          // no value
        } else if (cs.result_type == 13) {
          // The result's place: a temporary of this frame's area above it.
          uint32_t at = sp_;
          sp_ += static_cast<uint32_t>(cs.result_size + 8);
          write(at, v, 13, cs.result_size);
          value addr;
          addr.u = at;
          addr.type = 4;
          st.push_back(addr);
        } else {
          if (v.kind == 'i') v.u = norm(v.u, cs.result_type, cs.result_size);
          v.type = cs.result_type;
          v.size = cs.result_size;
          st.push_back(v);
        }
      } else if (op == "switch") {
        value x = pop();
        const switch_info& sw = switches_[f][pc];
        auto it = sw.cases.find(static_cast<int32_t>(x.u));
        if (it != sw.cases.end()) pc = it->second;
        else if (sw.dflt >= 0) pc = static_cast<size_t>(sw.dflt);
        else pc = sw.end;
      } else if (op == "leave") {
        pc = switches_[f][leaves_[f][pc]].end;
      } else if (op == "dup") {
        if (st.empty()) throw fault("operand stack empty");
        st.push_back(st.back());
      } else if (op == "exprstmt") {
        pop();
      } else {
        throw fault("no model of " + op);
      }
    }
    sp_ = frame;
    --depth_;
    return result;
  }

  std::vector<uint8_t> mem_;
  const program& p_;
  std::map<int, sym_info> syms_;
  std::map<std::string, int> by_name_;
  std::map<int, std::pair<int, int>> typerecs_;
  struct member_info {
    uint32_t moff = 0;
    int type = 0, position = 0, width = 0;
  };
  std::map<int, member_info> members_;
  std::map<int, std::vector<record>> code_;
  std::map<int, std::vector<int>> params_;
  std::map<int, uint32_t> frame_sizes_;
  std::map<int, std::map<int, size_t>> labels_;
  std::map<int, std::map<size_t, switch_info>> switches_;
  std::map<int, std::map<size_t, size_t>> leaves_;
  uint32_t sp_ = kFrameBase;
  int depth_ = 0;
  int stop_calls_ = 0;
  uint64_t steps_ = 0;
};

}  // namespace

entry_result interpret(const std::string& il_text, const program& p, const std::string& name,
                       const std::vector<uint32_t>& args) {
  machine m(il_text, p);
  return m.run(name, args);
}

}  // namespace oracle
