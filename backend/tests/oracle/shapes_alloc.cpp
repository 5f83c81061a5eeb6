// Register-allocation shapes of the generator: see shapes_alloc.h.
#include "shapes_alloc.h"

#include <utility>

namespace oracle {

alloc_shapes alloc_helpers(alloc_host& h) {
  alloc_shapes s;
  s.ga = h.add_static("ga", 13, 40);
  s.gb = h.add_static("gb", 13, 40);
  s.gp = h.add_static("gp", 5, 4);
  s.gr = h.add_static("gr", 5, 4);
  for (int i = 0; i < 5; ++i) s.k[i] = h.add_static("k" + n(i), 5, 4);
  int idx = h.helper("rg", 1, t_int(), {t_int(), t_int(), t_dptr()});
  function& f = h.p.functions[static_cast<size_t>(idx)];
  f.pure = true;
  f.fixed = "var sym=" + n(f.param_syms[0]) + "\nvar sym=" + n(f.param_syms[1]) + "\nsub type=5 size=4\nvar sym=" +
            n(f.param_syms[2]) + "\nload typerec=1\nadd type=5 size=4\nsetresult type=5 size=4\n";
  s.rg = f.sym;
  return s;
}

namespace {

std::string mul() { return "mul type=5 size=4\n"; }

// ((c >> (c & 31)) mod d1 & e mod d2) << (b & 31) mod d3, each divisor
// made positive by & 32767 | 1; the reads of a-e go to k[] through a
// permutation, so equal reads stay equal and no operation folds away.
const char* const kModuloShape[] = {
    "c", "c", "c", "&31", "shr", "b", "&32767", "|1", "mod", "e", "d", "c", "or", "&32767", "|1", "mod",
    "and", "b", "&31", "shl", "&32767", "|1", "mod"};

// A product of `k` + 1 reads (register need k + 1).
std::string chain(const std::vector<int>& ints, const std::function<uint32_t(uint32_t)>& pick, int k) {
  auto read = [&] { return "var sym=" + n(ints[pick(static_cast<uint32_t>(ints.size()))]) + "\n"; };
  std::string out = read() + read() + mul();
  for (int i = 1; i < k; ++i) out += read() + mul();
  return out;
}

// A balanced tree of products `depth` levels deep: it needs depth + 2
// registers at once.
std::string tree(const std::vector<int>& ints, const std::function<uint32_t(uint32_t)>& pick, int depth) {
  if (depth == 0) return chain(ints, pick, 1);
  return tree(ints, pick, depth - 1) + tree(ints, pick, depth - 1) +
         (depth % 2 != 0 ? "add type=5 size=4\n" : "xor type=5 size=4\n");
}

}  // namespace

std::string alloc_statement(const alloc_shapes& s, const std::function<uint32_t(uint32_t)>& pick, int label,
                            const std::vector<int>& ints) {
  std::string out;
  uint32_t which = pick(3);
  if (which == 0) {
    int perm[5] = {0, 1, 2, 3, 4};
    for (int i = 4; i > 0; --i) std::swap(perm[i], perm[pick(static_cast<uint32_t>(i + 1))]);
    for (const char* w : kModuloShape) {
      std::string t = w;
      if (t.size() == 1) out += "var sym=" + n(s.k[perm[t[0] - 'a']]) + "\n";
      else if (t[0] == '&') out += "const value=" + t.substr(1) + " type=5 size=4\nand type=5 size=4\n";
      else if (t[0] == '|') out += "const value=" + t.substr(1) + " type=5 size=4\nor type=5 size=4\n";
      else out += t + " type=5 size=4\n";
    }
    return out + "store sym=" + n(s.gr) + "\n";
  }
  std::string call = "addrconst sym=" + n(s.gp) + "\ncall sym=" + n(s.rg) + " count=3\nstore sym=" + n(s.gr) + "\n";
  if (which == 1) {
    // rg(tree, tree, &gp): the address, evaluated first, is evicted.
    out += tree(ints, pick, 4) + tree(ints, pick, 4) + call;
  } else {
    // Block copies use EDI and ESI; past the label (a new statement list)
    // they cost less than EBX. rg(h - ((x & m) != 0), y, &gp): with h in
    // EAX, y in EDX and &gp in ECX the tested product goes to EDI.
    int copies = 2 + static_cast<int>(pick(2));
    for (int i = 0; i < copies; ++i)
      out += "var sym=" + n(i % 2 == 0 ? s.gb : s.ga) + "\nstore sym=" + n(i % 2 == 0 ? s.ga : s.gb) + "\n";
    static const int kMasks[] = {1, 0x40, 0x80, 0x21};
    out += "label label=" + n(label) + "\n" + chain(ints, pick, 4) + chain(ints, pick, 1) + "const value=" +
           n(kMasks[pick(4)]) + " type=5 size=4\nand type=5 size=4\nconst value=0 type=5 size=4\n" +
           (pick(2) == 0 ? "ne" : "eq") + " type=5 size=4\nsub type=5 size=4\n" + chain(ints, pick, 1) + call;
  }
  return out;
}

}  // namespace oracle
