// Register-allocation shapes of the generator: see shapes_alloc.h.
#include "shapes_alloc.h"

namespace oracle {

alloc_shapes alloc_helpers(alloc_host& h) {
  alloc_shapes s;
  s.ga = h.add_static("ga", 13, 40);
  s.gb = h.add_static("gb", 13, 40);
  s.gp = h.add_static("gp", 5, 4);
  s.gr = h.add_static("gr", 5, 4);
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
  std::string call = "addrconst sym=" + n(s.gp) + "\ncall sym=" + n(s.rg) + " count=3\nstore sym=" + n(s.gr) + "\n";
  if (pick(2) == 0) {
    // rg(tree, tree, &gp): the address, evaluated first, is evicted.
    out += tree(ints, pick, 4 + static_cast<int>(pick(2))) + tree(ints, pick, 4) + call;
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
