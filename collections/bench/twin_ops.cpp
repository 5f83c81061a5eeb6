// The twins' out-of-line element operations (see twin_ops.h).
#include "twin_ops.h"

namespace {
class IntTwinOps : public TwinOps {
 public:
  bool less(int a, int b) const override { return a < b; }
  // Going through unsigned keeps negative keys from sign-extending: with 32-bit unsigned, -1
  // hashes to 4294967295, not to an all-ones size_t.
  size_t hash(int key) const override { return static_cast<size_t>(static_cast<unsigned>(key)); }
  bool equals(int a, int b) const override { return a == b; }
  int copy(const int& element) const override { return element; }
};
const IntTwinOps instance;
}  // namespace

const TwinOps& twinOps = instance;
