// Shapes of static data and of the IL's less common records (see
// shapes_data.h). Every byte the data records give is modelled here from
// what the data means (a bit-field's bits at its place, an address, a frame
// offset by the layout rule, the size of the initialised data), not from
// how the back end packs it; the runner compares each static's bytes.
#include "shapes_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <tuple>

namespace oracle {

namespace {


std::vector<uint8_t> le(uint32_t v, int bytes) {
  std::vector<uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::string words(uint32_t a, uint32_t b) {
  std::vector<uint8_t> v = le(a, 4), w = le(b, 4);
  v.insert(v.end(), w.begin(), w.end());
  return hexbytes(v);
}

int32_t round_up(int32_t v, int32_t align) { return (v + align - 1) / align * align; }

class shaper {
 public:
  shaper(program& p, data_shape_env env) : p_(p), e_(env) {}

  std::vector<std::string> run() {
    // The two entries are run under every configuration: now and then.
    if (chance(3)) frame_offset_function();
    if (chance(4)) entry_value_parameter();
    bitfield_initialisers();
    named_static();
    items();
    element_types();
    storage_classes();
    // Slot 79 is read by nothing; an option node with a value that is not
    // negative is accepted.
    if (chance(3)) p_.slots.emplace_back(79, static_cast<int32_t>(pick(6)));
    p_.debug_records = chance(4);
    return std::move(leaves_);
  }

 private:
  uint32_t pick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(e_.rng); }
  bool chance(int in) { return pick(static_cast<uint32_t>(in)) == 0; }
  int sym() { return e_.next_sym++; }

  static_var& add_static(const std::string& name, int type, int size, bool initialised) {
    static_var& v = p_.statics.emplace_back();
    v.sym = sym();
    v.name = name;
    v.type = type;
    v.size = size;
    v.initialised = initialised;
    if (initialised) v.init.assign(static_cast<size_t>(size), 0);
    return v;
  }

  // An entry function with one local, which an initialiser of element type
  // 111 names before the function is compiled: the local is laid out then,
  // first of its function's frame, at -(its size rounded up to its
  // alignment); the static gets that offset plus an addend.
  void frame_offset_function() {
    static const int kSizes[] = {1, 2, 4, 12};
    local_size_ = kSizes[pick(4)];
    function& f = p_.functions.emplace_back();
    f.sym = e_.next_fn++;
    f.name = "lf";
    f.linkage = 4;
    f.result = t_int();
    f.params = {t_int()};
    f.param_syms = {sym()};
    f.entry = true;
    local_ = sym();
    int type = local_size_ == 1 ? 6 : local_size_ == 12 ? 13 : 5;
    p_.decls += "symbol num=" + n(local_) + " size=" + n(local_size_) + " type=" + n(type) + " sc=1 owner=" +
                n(f.sym) + " sflags=0x80000000\n";
    std::string x = "var sym=" + n(f.param_syms[0]) + "\n";
    if (local_size_ == 12) {
      f.fixed = "addrconst sym=" + n(local_) + "\n" + x + "storeind typerec=1 offset=4\naddrconst sym=" + n(local_) +
                "\nload typerec=1 offset=4\nconst value=5 type=5 size=4\nsub type=5 size=4\nsetresult type=5 size=4\n";
    } else {
      f.fixed = x + "const value=3 type=5 size=4\nmul type=5 size=4\nstore sym=" + n(local_) + "\nvar sym=" +
                n(local_) + "\n" + (local_size_ < 4 ? "conv type=5 size=4\n" : "") +
                "const value=1 type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\n";
    }
    int align = local_size_ < 4 ? local_size_ : 4;
    local_offset_ = -round_up(local_size_, align);
    // The function's builtin word: a value a unit record sets (its calls are
    // then not counted); nothing in the code reads it.
    if (chance(2)) p_.data_records += "symattr kind=10 num=" + n(f.sym) + " value=" + n(pick(1000)) + "\n";
  }

  // An entry function whose first parameter is an 8-byte entry value (type
  // 3: a code address and a frame), which it reads only as words: the
  // parameters after it lie 8 bytes further.
  void entry_value_parameter() {
    function& f = p_.functions.emplace_back();
    f.sym = e_.next_fn++;
    f.name = "lp";
    f.linkage = 4;
    f.result = t_int();
    f.params = {vtype{'s', 3, 8}, t_int()};
    f.param_syms = {sym(), sym()};
    f.entry = true;
    f.fixed = "addrconst sym=" + n(f.param_syms[0]) + "\nload typerec=1 offset=" + n(4 * pick(2)) + "\nvar sym=" +
              n(f.param_syms[1]) + "\nsub type=5 size=4\nsetresult type=5 size=4\n";
  }

  // Statics of a structure type with bit-field members, initialised member
  // by member (each value given as 1, 2 or 4 bytes, sign-extended to the
  // field), the pending bits flushed by a record of symbol 0 or by the next
  // structure's first member.
  void bitfield_initialisers() {
    int count = chance(4) ? 2 : 1;
    for (int s = 0; s < count; ++s) {
      static_var& v = add_static("bi" + n(s), 13, 8, true);
      p_.data_records += "symbol num=" + n(v.sym) + " size=8 type=13 sc=4 sflags=0x80000000 name=\"" + v.name + "\"\n";
      int agg = v.sym;
      std::vector<std::tuple<int, int, int, bool>> fields;  // member, first bit, width, signed
      int bit = chance(4) ? 8 + static_cast<int>(pick(8)) : static_cast<int>(pick(4));
      for (int k = 0; k < 7; ++k) {
        static const int kWidths[] = {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 20, 24, 25, 31, 32};
        int w = kWidths[pick(16)];
        if (bit + w > 64) break;
        int m = sym();
        bool is_signed = chance(2);
        p_.data_records += "member num=" + n(m) + " size=" + n((static_cast<int64_t>(w) << 16) | (bit % 8)) +
                           " agg=" + n(agg) + " moff=" + n(bit / 8) + " type=" + (is_signed ? "7" : "8") + "\n";
        fields.emplace_back(m, bit, w, is_signed);
        bit += w + static_cast<int>(pick(3));
      }
      std::vector<uint8_t>& bytes = v.init;
      for (auto [m, first, w, is_signed] : fields) {
        if (chance(5)) continue;  // not initialised: its bits stay 0
        static const int kSizes[] = {1, 2, 4};
        int esize = kSizes[pick(3)];
        uint32_t raw = static_cast<uint32_t>(e_.rng());
        int64_t value = esize == 1 ? static_cast<int8_t>(raw) : esize == 2 ? static_cast<int16_t>(raw)
                                                                           : static_cast<int32_t>(raw);
        p_.data_records += "init off=0 esize=" + n(esize) + " sym=" + n(m) + " etype=5 value=" +
                           hexbytes(le(static_cast<uint32_t>(value), esize)) + "\n";
        for (int i = 0; i < w; ++i) {
          int at = first + i;
          uint8_t mask = static_cast<uint8_t>(1u << (at % 8));
          if ((static_cast<uint64_t>(value) >> std::min(i, 63)) & 1) bytes[static_cast<size_t>(at / 8)] |= mask;
          else bytes[static_cast<size_t>(at / 8)] &= static_cast<uint8_t>(~mask);
        }
        if (w < 32)
          leaves_.push_back("addrconst sym=" + n(v.sym) + "\nload sym=" + n(m) + "\nconv type=5 size=4\n");
      }
      if (s + 1 == count || chance(2)) p_.data_records += "init sym=0\n";
    }
  }

  // A static of storage class 7 (no name of its own) named by a name
  // record: the rig finds it only by that name. Its bytes count in the size
  // of the initialised data.
  void named_static() {
    static const int kSizes[] = {4, 6, 12, 16};
    int size = kSizes[pick(4)];
    static_var& v = add_static("s7", 13, size, true);
    v.sc = 7;
    p_.data_records += "symbol num=" + n(v.sym) + " size=" + n(size) + " type=13 sc=7 sflags=0x80000000 name=\"s7\"\n";
    for (int at = 0; at + 2 <= size; at += 2) {
      if (at != 0 && chance(3)) continue;  // the first piece places it among the initialised data
      uint32_t value = static_cast<uint32_t>(e_.rng());
      std::vector<uint8_t> b = le(value, 2);
      std::copy(b.begin(), b.end(), v.init.begin() + at);
      p_.data_records += "init off=" + n(at) + " esize=2 sym=" + n(v.sym) + " etype=5 value=" + hexbytes(b) + "\n";
    }
    p_.data_records += "symname sym=" + n(v.sym) + " text=\"s7\"\n";
    data_size_ += size;  // the first static of its segment
    for (int at = 0; at + 4 <= size; at += 4)
      leaves_.push_back("addrconst sym=" + n(v.sym) + "\nload typerec=1 offset=" + n(at) + "\n");
  }

  data_item& add_item(int type, int size, std::vector<uint8_t> bytes) {
    data_item& it = p_.items.emplace_back();
    it.number = next_item_++;
    it.type = type;
    it.size = size;
    it.bytes = std::move(bytes);
    return it;
  }

  // Data items of the types the back end keeps no other way: integers of 1
  // and 2 bytes, addresses (of a static's word, of another item, none), the
  // size of the initialised data, a zero word, and an aggregate without the
  // literal flag (a static of its own, in the initialised data).
  void items() {
    std::string& d = p_.data_records;
    for (int k = 0; k < 2; ++k) {
      int size = k == 0 ? 1 : 2;
      int type = chance(2) ? 5 : 6;
      std::vector<uint8_t> b = le(static_cast<uint32_t>(e_.rng()), size);
      data_item& it = add_item(type, size, b);
      d += "item item=" + n(it.number) + " size=" + n(size) + " count=1 type=" + n(type) + " value=" + hexbytes(b) + "\n";
      leaves_.push_back("const class=18 sym=" + n(it.number) + "\nconv type=5 size=4\n");
    }
    if (e_.area != 0) {  // the address of a word of the area
      int addend = 4 * static_cast<int>(pick(8));
      data_item& it = add_item(17, 4, le(0, 4));
      it.target = e_.area;
      it.addend = addend;
      d += "item item=" + n(it.number) + " size=4 count=1 type=17 value=" + words(static_cast<uint32_t>(addend),
                                                                             static_cast<uint32_t>(e_.area)) + "\n";
      std::string at = "load typerec=1 offset=" + n(4 * pick(static_cast<uint32_t>(8 - addend / 4))) + "\n";
      leaves_.push_back("itemaddr sym=" + n(it.number) + "\nload typerec=5\n" + at);
      leaves_.push_back("const class=18 sym=" + n(it.number) + "\n" + at);
    }
    {  // an aggregate literal and its address
      std::vector<uint8_t> b;
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(e_.rng()));
      data_item& lit = add_item(13, 8, b);
      d += "item item=" + n(lit.number) + " size=8 count=1 type=13 literal=1 value=" + hexbytes(b) + "\n";
      int target = lit.number;
      data_item& it = add_item(18, 4, le(0, 4));
      it.target = -target;
      d += "item item=" + n(it.number) + " size=4 count=1 type=18 value=" + words(0, static_cast<uint32_t>(target)) + "\n";
      leaves_.push_back("itemaddr sym=" + n(it.number) + "\nload typerec=5\nload typerec=1 offset=" + n(4 * pick(2)) + "\n");
    }
    {  // an address with no symbol: the addend itself
      uint32_t addend = static_cast<uint32_t>(e_.rng());
      data_item& it = add_item(19, 4, le(addend, 4));
      d += "item item=" + n(it.number) + " size=4 count=1 type=19 value=" + words(addend, 0) + "\n";
      leaves_.push_back("itemaddr sym=" + n(it.number) + "\nload typerec=1\n");
    }
    {  // an aggregate without the literal flag, maybe repeated
      int each = chance(2) ? 8 : 4;
      int count = each == 8 ? 1 : 2 + static_cast<int>(pick(7));
      std::vector<uint8_t> one, all;
      for (int i = 0; i < each; ++i) one.push_back(static_cast<uint8_t>(e_.rng()));
      for (int r = 0; r < count; ++r) all.insert(all.end(), one.begin(), one.end());
      add_item(13, each * count, all);
      d += "item item=" + n(p_.items.back().number) + " size=" + n(each) + " count=" + n(count) +
           " type=13 value=" + hexbytes(one) + "\n";
      data_size_ += each * count;  // the first of its segment
    }
    {  // a zero word: the item becomes an unsigned 0
      data_item& it = add_item(6, 4, le(0, 4));
      d += "item item=" + n(it.number) + " size=4 count=1 type=21 value=" + hexbytes(le(0, 4)) + "\n";
      leaves_.push_back("const class=18 sym=" + n(it.number) + "\nconv type=5 size=4\n");
    }
    // The size of the initialised data, filled in at the end of the symbol
    // stream: the named static's and the aggregate's bytes.
    data_item& size_item = add_item(20, 4, le(static_cast<uint32_t>(data_size_), 4));
    d += "item item=" + n(size_item.number) + " size=4 count=1 type=20 value=" + hexbytes(le(0, 4)) + "\n";
    leaves_.push_back("const class=18 sym=" + n(size_item.number) + "\nconv type=5 size=4\n");
  }

  // A static whose words are given in element types the other shapes do
  // not use: integers of types 1, 4 and 22, a slot that receives the size of
  // the initialised data, a zero word and a frame offset, written in a
  // random order; then zero words given by a repeat count.
  void element_types() {
    static_var& v = add_static("dd", 13, 48, true);
    int dd = v.sym;
    std::string decl = "symbol num=" + n(dd) + " size=48 type=13 sc=4 sflags=0x80000000 name=\"dd\"\n";
    std::vector<std::string> inits;
    std::vector<int> order = {0, 1, 2, 3};
    std::shuffle(order.begin(), order.end(), e_.rng);
    for (int w = 0; w < 4; ++w) {
      std::string at = "init off=" + n(4 * w) + " esize=";
      switch (order[static_cast<size_t>(w)]) {
        case 0: {
          static const int kTypes[] = {1, 4, 22};
          int esize = 1 + static_cast<int>(pick(4));
          std::vector<uint8_t> b = le(static_cast<uint32_t>(e_.rng()), esize);
          std::copy(b.begin(), b.end(), v.init.begin() + 4 * w);
          inits.push_back(at + n(esize) + " sym=" + n(dd) + " etype=" + n(kTypes[pick(3)]) + " value=" + hexbytes(b) + "\n");
          break;
        }
        case 1: {
          std::vector<uint8_t> b = le(static_cast<uint32_t>(data_size_), 4);
          std::copy(b.begin(), b.end(), v.init.begin() + 4 * w);
          inits.push_back(at + "4 sym=" + n(dd) + " etype=20\n");
          break;
        }
        case 2:
          inits.push_back(at + "4 sym=" + n(dd) + " etype=21\n");
          break;
        default: {
          if (local_ == 0) break;  // no function with a local: a word of zeros
          int addend = static_cast<int>(pick(64)) - 32;
          std::vector<uint8_t> b = le(static_cast<uint32_t>(local_offset_ + addend), 4);
          std::copy(b.begin(), b.end(), v.init.begin() + 4 * w);
          inits.push_back(at + "4 sym=" + n(dd) + " etype=111 value=" +
                          words(static_cast<uint32_t>(addend), static_cast<uint32_t>(local_)) + "\n");
          break;
        }
      }
    }
    std::shuffle(inits.begin(), inits.end(), e_.rng);
    p_.data_records += decl;
    for (const std::string& t : inits) p_.data_records += t;
    // Zero words repeated (the iterated form), then a last word.
    std::vector<uint8_t> b = le(static_cast<uint32_t>(e_.rng()), 4);
    std::copy(b.begin(), b.end(), v.init.begin() + 44);
    p_.data_records += "init off=16 esize=4 repeat=7 sym=" + n(dd) + " etype=21\ninit off=44 esize=4 sym=" + n(dd) +
                       " etype=5 value=" + hexbytes(b) + "\n";
    for (int w : {0, 1, 2, 3, 11}) leaves_.push_back("addrconst sym=" + n(dd) + "\nload typerec=1 offset=" + n(4 * w) + "\n");
  }

  // One of the program's int statics (not the first, which the generator
  // reads in its own way) may become a communal variable, another an
  // external variable that the runner gives storage to.
  void storage_classes() {
    std::vector<size_t> ints;
    for (size_t i = 1; i < p_.statics.size() && i < 6; ++i)
      if (!p_.statics[i].initialised && p_.statics[i].name == "g" + n(static_cast<int64_t>(i))) ints.push_back(i);
    std::shuffle(ints.begin(), ints.end(), e_.rng);
    if (!ints.empty() && chance(2)) p_.statics[ints[0]].sc = 5;
    if (ints.size() > 1 && chance(2)) p_.statics[ints[1]].sc = 6;
  }

  program& p_;
  data_shape_env e_;
  std::vector<std::string> leaves_;
  int next_item_ = 40;  // above the numbers of the records shape's items
  int local_ = 0, local_size_ = 4, local_offset_ = -4;
  int32_t data_size_ = 0;  // running sizes of the initialised class-7 data and of non-literal items
};

}  // namespace

std::vector<std::string> add_data_shapes(program& p, data_shape_env env) { return shaper(p, env).run(); }

void grow_initialised_data(program& p, int bytes) {
  auto grow = [bytes](uint8_t* word) {
    uint32_t v;
    std::memcpy(&v, word, 4);
    v += static_cast<uint32_t>(bytes);
    std::memcpy(word, &v, 4);
  };
  for (data_item& it : p.items)
    if (it.type == 20 && it.bytes.size() == 4) grow(it.bytes.data());
  // The words of statics given by etype-20 initialisers.
  std::istringstream lines(p.data_records);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("init off=", 0) != 0 || line.find(" etype=20") == std::string::npos) continue;
    size_t at = line.find(" sym=");
    if (at == std::string::npos) continue;
    const size_t off = std::stoul(line.substr(9));
    const int sym = std::stoi(line.substr(at + 5));
    for (static_var& v : p.statics)
      if (v.sym == sym && off + 4 <= v.init.size()) grow(v.init.data() + off);
  }
}

std::string debug_record(size_t k) {
  static const char* kText[] = {"dbg55", "dbg57", "dbg58", "dbg60", "dbg66", "dbg67", "dbg68", "dbg72",
                                "dbg100", "dbg101", "dbg104", "dbg109", "dbg111", "dbg113", "dbg118"};
  static const char* kTypeBlock[] = {"dbg56", "dbg69", "dbg70", "dbg71", "dbg110", "dbg112"};
  std::string op = kText[k / 7 % 15];
  std::string v = " value=" + n(static_cast<int64_t>(k % 5)) + " offset=" + n(static_cast<int64_t>(k % 3));
  std::string text = k % 4 == 0 ? "\"\"" : "\"t" + n(static_cast<int64_t>(k % 97)) + "\"";
  switch (k % 8) {
    case 0: return op + v + " w3=" + n(static_cast<int64_t>(k % 11)) + " text=" + text + "\n";
    case 1: return op + " class=34" + v + " text=" + text + "\n";
    case 2: return op + " class=38" + v + " w1=" + n(static_cast<int64_t>(k % 13)) + " w3=0 text=" + text + "\n";
    case 3: return op + " class=40" + v + " w3=0 aux=0 w0=" + n(static_cast<int64_t>(k % 17)) + " size=4\n";
    case 4: return op + " class=41" + v + " text=" + text + "\n";
    case 5: return op + " class=11 b0=" + n(static_cast<int64_t>(k % 9)) + " namelen=2 name=\"nm\"\n";
    case 6: return "dbg54 value=0 offset=0 w3=0 text=" + text + "\n";  // ends a statement list
    default:
      return std::string(kTypeBlock[k % 6]) + " b0=" + n(static_cast<int64_t>(k % 7)) + " b4=1 namelen=" +
             (k % 3 == 0 ? "0\n" : "1 name=\"n\"\n");
  }
}

std::string short_classes(const std::string& text) {
  static const char* kOps[] = {"add", "sub", "mul", "and", "or", "xor", "neg", "bnot"};
  std::istringstream in(text);
  std::string out, line;
  int k = 0;
  while (std::getline(in, line)) {
    for (const char* op : kOps) {
      std::string plain = std::string(op) + " type=5 size=4", unsigned_ = std::string(op) + " type=6 size=4";
      if ((line == plain || line == unsigned_) && ++k % 3 == 0)
        line = std::string(op) + " class=4 type=" + (line == plain ? "5" : "6");
    }
    if (line.rfind("display value=", 0) == 0 && line.size() < 17) line = "display class=28 lo8=" + line.substr(14);
    out += line + "\n";
  }
  return out;
}

}  // namespace oracle
