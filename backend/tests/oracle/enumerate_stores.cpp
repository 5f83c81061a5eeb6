// Two dimensions of the bounded-exhaustive mode about what a store writes:
//
// `results`: an aggregate result stored into every place a callee can
// reach (a static by name, through a pointer, through an address a call
// returns, a local whose address a static holds, a local a nested callee
// reads by name, a parameter whose address a static holds) and into places
// nothing else reaches (a local, the control), of every size, the callee of
// every linkage with an aggregate result, called directly, through a
// function returning its call, or through its address; the callee reads
// the bytes around the destination, overlapping it from below and above
// by part and whole, or touching it. C takes the value whole before the
// store, and so does the interpreter.
//
// `addrs`: the address of a static (and of a byte inside it), of a
// function, of a local, of a data item and an address-of node, converted
// to integers of every size and read by a store by name, through a pointer
// and into a local, as an argument, a result, a relation, a jump and an
// operation. The rig's and the interpreter's addresses differ, so each case
// compares the narrowed address with the same narrowing of the whole
// address stored before (1 when they agree); a static holding an address
// is not compared itself.
#include <iterator>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

std::string num(int64_t v) { return std::to_string(v); }
std::string tt(const vtype& t) { return " type=" + num(t.type) + " size=" + num(t.size) + "\n"; }

// ---- results ----

constexpr int kArea = 96;  // the area u: the destination at kDest, the callee's bytes around it
constexpr int kDest = 32;
const int kSizes[] = {1, 2, 3, 4, 8, 12, 20, 32};
// Linkages the rig runs with an aggregate result (17 has no register to
// carry the address back: the other dimensions prune it too).
const int kResultLinkages[] = {1, 4, 6, 13, 14, 15, 16};
// s a static by name, p through a pointer, c through an address a call
// returns, l a local nothing else reaches, a a local whose address a static
// holds, n a local a nested callee reads by name, q a parameter whose
// address a static holds.
const char kPlaces[] = "spclanq";
// d directly, f through a function returning the call, i through the
// callee's address.
const char kChains[] = "dfi";

// Where the callee reads, relative to the destination: below it by all of
// it (touching), by half, by a byte; at it; above it by a byte, by half, by
// all of it (touching).
int displacement(int form, int size) {
  const int half = (size + 1) / 2;
  const int d[] = {-size, -half, -1, 0, 1, half, size};
  return d[form];
}

std::vector<uint8_t> area_pattern(long index) {
  std::vector<uint8_t> b(kArea);
  for (int i = 0; i < kArea; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(index * 13 + i * 29 + 0x41);
  return b;
}

struct result_case {
  int size, linkage, d;
  char place, chain;
};

void add_result_case(case_builder& b, const result_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const vtype agg = t_agg(c.size);
  const int tr = typerec_of(agg);
  const std::string typed = "typerec=" + num(tr) + " offset=";
  // The area, the static holding an address, the copy compared for a local.
  int u = b.add_static("u" + id, t_agg(kArea));
  p.statics.back().init = area_pattern(index);
  int gp = 0;
  if (c.place == 'a' || c.place == 'q') {
    gp = b.add_static("w" + id, t_dptr());
    p.statics.back().code_addresses = true;
  }
  const bool local = c.place == 'l' || c.place == 'a' || c.place == 'n' || c.place == 'q';
  int out = local ? b.add_static("v" + id, t_agg(kArea)) : 0;

  // g stores the result; a local place belongs to it.
  size_t g = b.add_function("g" + id, 4, t_void());
  int place = c.place == 'q' ? b.add_param(g, t_agg(kArea)) : local ? b.add_local(g, t_agg(kArea)) : u;
  const int from = kDest + c.d;

  // f makes the result from the bytes around the destination.
  size_t f = b.add_function("f" + id, c.linkage, agg);
  switch (c.place) {
    case 'a': case 'q':
      p.functions[f].final_result = "var sym=" + num(gp) + "\nload " + typed + num(from) + "\n";
      break;
    case 'n':
      p.functions[f].final_result = "var class=13 sym=" + num(place) + " " + typed + num(from) + "\n";
      break;
    default:  // the area itself (for l: the bytes l was copied from)
      p.functions[f].final_result = "addrconst sym=" + num(u) + "\nload " + typed + num(from) + "\n";
      break;
  }
  auto nest = [&](size_t fi) {
    if (c.place != 'n') return;
    p.functions[fi].owner = static_cast<int>(g);
    p.functions[fi].level = 2;
  };
  nest(f);
  std::string call;
  switch (c.chain) {
    case 'f': {
      size_t F = b.add_function("h" + id, c.linkage, agg);
      nest(F);
      p.functions[F].final_result = "call sym=" + num(p.functions[f].sym) + " count=0\nload typerec=" + num(tr) + "\n";
      call = "call sym=" + num(p.functions[F].sym) + " count=0\n";
      break;
    }
    case 'i':
      call = "addrconst sym=" + num(p.functions[f].sym) + "\ncalli count=0 auxbyte=" + num(c.linkage) +
             " type=13 value=" + num(c.size) + "\n";
      break;
    default:
      call = "call sym=" + num(p.functions[f].sym) + " count=0\n";
      break;
  }
  call += "load typerec=" + num(tr) + "\n";

  std::string body;
  if (c.place == 'l' || c.place == 'a' || c.place == 'n')
    body += "var sym=" + num(u) + "\nstore sym=" + num(place) + "\n";
  if (gp != 0) body += "addrconst sym=" + num(place) + "\nstore sym=" + num(gp) + "\n";
  switch (c.place) {
    case 'p':
      body += "addrconst sym=" + num(u) + "\n" + call + "storeind " + typed + num(kDest) + "\n";
      break;
    case 'c': {
      size_t k = b.add_function("k" + id, 4, t_dptr());
      p.functions[k].fixed = "addrconst sym=" + num(u) + "\nsetresult type=4 size=4\n";
      body += "call sym=" + num(p.functions[k].sym) + " count=0\n" + call + "storeind " + typed + num(kDest) + "\n";
      break;
    }
    default:
      body += call + "store class=13 sym=" + num(place) + " " + typed + num(kDest) + "\n";
      break;
  }
  if (local) body += "var sym=" + num(place) + "\nstore sym=" + num(out) + "\n";
  stmt st;
  st.text = body;
  p.functions[g].body.push_back(st);

  size_t e = b.open_entry(index);
  stmt call_g;
  call_g.text = c.place == 'q' ? "var sym=" + num(u) + "\ncall sym=" + num(p.functions[g].sym) + " count=1\n"
                               : "call sym=" + num(p.functions[g].sym) + " count=0\n";
  p.functions[e].body.push_back(call_g);
  b.entry_words({});
  b.count_statements(6);
}

built_dimension dim_results() {
  built_dimension d;
  d.name = "results";
  const long nl = static_cast<long>(std::size(kResultLinkages)), ns = static_cast<long>(std::size(kSizes));
  d.size = ns * nl * 7 * 7 * 3;
  d.make = [nl, ns](long raw, built_case& out) {
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    result_case c;
    c.size = kSizes[take(ns)];
    c.linkage = kResultLinkages[take(nl)];
    c.place = kPlaces[take(7)];
    int form = static_cast<int>(take(7));
    c.chain = kChains[take(3)];
    c.d = displacement(form, c.size);
    // A displacement the smaller forms share is made once.
    for (int k = 0; k < form; ++k)
      if (displacement(k, c.size) == c.d) return false;
    // Nested functions are made of the linkages the rig runs nested, and
    // are called by name (an entry value's call is another dimension's).
    if (c.place == 'n' && (c.linkage == 14 || c.linkage == 16 || c.chain == 'i')) return false;
    out.what = "aggregate result " + num(c.size) + " linkage " + num(c.linkage) + " place " + c.place + " chain " +
               c.chain + " read at " + (c.d >= 0 ? "+" : "") + num(c.d);
    out.build = [c](case_builder& b, long index) { add_result_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- addresses in narrow variables ----

// v a static, m a byte inside it, f a function, l a local, i a data item,
// o an address-of node of a static.
const char kSources[] = "vmflio";
const vtype kNarrow[] = {t_int(1), t_int(1, true), t_int(2), t_int(2, true), t_int(4), t_int(4, true)};
// v store by name, p through a pointer, l into a local, a argument, r
// result, c relation, j jump, o operation (+ 1) then a relation.
const char kReaders[] = "vplarcjo";

std::string tname(const vtype& t) { return std::string(t.type == 6 ? "u" : "i") + num(8 * t.size); }

void add_address_case(case_builder& b, char source, const vtype& t, char reader, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int v = b.add_static("s" + id, t_int());
  int w = b.add_static("w" + id, t_int());
  p.statics.back().code_addresses = true;
  int r = b.add_static("r" + id, t_int());
  size_t g = b.add_function("g" + id, 4, t_void());
  // The result reader's callee takes the address (of its own local).
  size_t h = reader == 'r' ? b.add_function("h" + id, 4, t) : g;
  int l = source == 'l' ? b.add_local(h, t_int()) : 0;
  std::string a;  // the address
  switch (source) {
    case 'm': a = "addrconst sym=" + num(v) + "\nconst value=3 type=5 size=4\naddradd type=4 size=4\n"; break;
    case 'f': a = "addrconst sym=" + num(p.functions[g].sym) + "\n"; break;
    case 'l': a = "addrconst sym=" + num(l) + "\n"; break;
    case 'i': a = "itemaddr sym=" + num(b.agg_item({1, 2, 3, 4, 5, 6, 7, 8})) + "\n"; break;
    case 'o': a = "addrof sym=" + num(v) + "\n"; break;
    default: a = "addrconst sym=" + num(v) + "\n"; break;
  }
  const std::string narrowed = a + "conv" + tt(t);
  const std::string whole = "var sym=" + num(w) + "\nconv" + tt(t);  // the same narrowing of the stored address
  const std::string same = "eq type=5 size=4\nstore sym=" + num(r) + "\n";
  std::string body = a + "conv type=5 size=4\nstore sym=" + num(w) + "\n";
  switch (reader) {
    case 'v': case 'p': case 'l': {
      int s = b.add_static("n" + id, t);
      p.statics.back().code_addresses = true;
      if (reader == 'v') {
        body += narrowed + "store sym=" + num(s) + "\nvar sym=" + num(s) + "\n";
      } else if (reader == 'p') {
        body += "addrconst sym=" + num(s) + "\n" + narrowed + "storeind typerec=" + num(typerec_of(t)) +
                "\nvar sym=" + num(s) + "\n";
      } else {
        int k = b.add_local(g, t);
        body += narrowed + "store sym=" + num(k) + "\nvar sym=" + num(k) + "\n";
      }
      body += whole + same;
      break;
    }
    case 'a': {
      int s = b.add_static("n" + id, t);
      p.statics.back().code_addresses = true;
      size_t h = b.add_function("h" + id, 4, t_void());
      int hp = b.add_param(h, t);
      p.functions[h].fixed = "var sym=" + num(hp) + "\nstore sym=" + num(s) + "\n";
      body += narrowed + "call sym=" + num(p.functions[h].sym) + " count=1\nvar sym=" + num(s) + "\n" + whole + same;
      break;
    }
    case 'r': {
      // h stores the whole address and returns it narrowed.
      stmt hs;
      hs.text = body;
      p.functions[h].body.push_back(hs);
      p.functions[h].final_result = narrowed;
      // Its value kept first: a relation's operands may be read in either
      // order, and h writes w.
      int k = b.add_local(g, t);
      body = "call sym=" + num(p.functions[h].sym) + " count=0\nstore sym=" + num(k) + "\nvar sym=" + num(k) + "\n" +
             whole + same;
      break;
    }
    case 'c':
      body += narrowed + whole + same;
      break;
    case 'j': {
      int skip = b.label();
      body += narrowed + whole + "xor" + tt(t) + "jnz label=" + num(skip) + "\nconst value=1 type=5 size=4\nstore sym=" +
              num(r) + "\nlabel label=" + num(skip) + "\n";
      break;
    }
    default:
      body += narrowed + "const value=1" + tt(t) + "add" + tt(t) + whole + "const value=1" + tt(t) + "add" + tt(t) + same;
      break;
  }
  // The code right after the narrow store runs as written.
  body += "const value=" + num(1000 + index % 1000) + " type=5 size=4\nstore sym=" + num(v) + "\n";
  stmt st;
  st.text = body;
  p.functions[g].body.push_back(st);
  size_t e = b.open_entry(index);
  stmt call_g;
  call_g.text = "call sym=" + num(p.functions[g].sym) + " count=0\n";
  p.functions[e].body.push_back(call_g);
  b.entry_words({});
  b.count_statements(6);
}

built_dimension dim_addrs() {
  built_dimension d;
  d.name = "addrs";
  const long ns = static_cast<long>(std::size(kSources)) - 1, nt = static_cast<long>(std::size(kNarrow)),
             nr = static_cast<long>(std::size(kReaders)) - 1;
  d.size = ns * nt * nr;
  d.make = [ns, nt, nr](long raw, built_case& out) {
    char source = kSources[raw % ns];
    const vtype t = kNarrow[(raw / ns) % nt];
    char reader = kReaders[raw / ns / nt % nr];
    out.what = std::string("address ") + source + " as " + tname(t) + " read by " + reader;
    out.build = [source, t, reader](case_builder& b, long index) { add_address_case(b, source, t, reader, index); };
    return true;
  };
  return d;
}

}  // namespace

std::vector<built_dimension> store_dimensions() { return {dim_results(), dim_addrs()}; }

}  // namespace oracle
