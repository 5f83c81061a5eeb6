// Element operations for the std:: twins that cost what the engines' element
// operations cost: each comparison, hash, equality test and element copy is
// one call through an interface whose implementation lives in another
// translation unit, so the compiler can neither inline nor devirtualise it.
// The plain twins (inlined std::less, std::hash) are measured as well.
#pragma once

#include <cstddef>

class TwinOps {
 public:
  virtual ~TwinOps() = default;
  virtual bool less(int a, int b) const = 0;
  virtual size_t hash(int key) const = 0;
  virtual bool equals(int a, int b) const = 0;
  virtual int copy(const int& element) const = 0;
};

// The one implementation, defined out of sight of the benchmarks.
extern const TwinOps& twinOps;

struct TwinLess {
  bool operator()(int a, int b) const { return twinOps.less(a, b); }
};
struct TwinHash {
  size_t operator()(int key) const { return twinOps.hash(key); }
};
struct TwinEqual {
  bool operator()(int a, int b) const { return twinOps.equals(a, b); }
};
