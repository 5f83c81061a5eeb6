// Test-side stand-ins for the collection templates of users' programs: an
// allocation gate that can fail the k-th allocation with IOutOfMemory, a copy
// gate that can make the k-th element copy throw something else, live
// object counts that expose leaks and double destruction, and element
// helpers for int and std::string.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "qvrncc/iexcept.h"

namespace testside {

// Every allocation of the template side passes the gate first.
struct AllocationGate {
  static inline long countdown = -1;  // < 0: never fail; 0: the next allocation fails
  static inline long allocations = 0;
  static void pass() {
    ++allocations;
    if (countdown == 0) {
      countdown = -1;
      throw IOutOfMemory("out of memory");
    }
    if (countdown > 0) --countdown;
  }
  static void failAfter(long k) { countdown = k; }
  static void never() { countdown = -1; }
};

// Every copy of an element passes this gate: it can make the k-th copy throw
// an exception of the element's own (not IOutOfMemory), as a user's copy
// constructor may.
struct ElementCopyFailure {};
struct CopyGate {
  static inline long countdown = -1;  // < 0: never fail; 0: the next copy fails
  static void pass() {
    if (countdown == 0) {
      countdown = -1;
      throw ElementCopyFailure{};
    }
    if (countdown > 0) --countdown;
  }
  static void failAfter(long k) { countdown = k; }
  static void never() { countdown = -1; }
};

// Counts live template-side objects (nodes, arrays, buffers).
struct Live {
  static inline long objects = 0;
};

// Allocates a T through the gate and counts it.
template <class T, class... Args>
T* make(Args&&... args) {
  AllocationGate::pass();
  T* object = new T(std::forward<Args>(args)...);
  ++Live::objects;
  return object;
}
template <class T>
void destroy(T* object) {
  ASSERT_NE(object, nullptr);
  --Live::objects;
  delete object;
}

// Element values for the two element types under test.
template <class T>
T value(int n);
template <>
inline int value<int>(int n) {
  return n;
}
template <>
inline std::string value<std::string>(int n) {
  // Long enough to live on the heap, so copies allocate.
  return "element-" + std::to_string(100000 + n) + "-with-a-heap-sized-tail";
}

template <class T>
int compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// User functions handed through the engines.
template <class T>
IBoolean addOne(T& element, void* argument) {
  ++*static_cast<long*>(argument);
  return 1;
}
template <class T>
IBoolean isMultipleOf(const T& element, void* argument);
template <>
inline IBoolean isMultipleOf<int>(const int& element, void* argument) {
  return element % *static_cast<int*>(argument) == 0;
}
template <>
inline IBoolean isMultipleOf<std::string>(const std::string& element, void* argument) {
  int n = std::stoi(element.substr(8, 6)) - 100000;
  return n % *static_cast<int*>(argument) == 0;
}
template <class T>
int compareElements(const T& a, const T& b) {
  return compare(a, b);
}

// Fixture base: no leaks of template-side objects after each test.
class LeakCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocationGate::never();
    CopyGate::never();
    liveAtStart_ = Live::objects;
  }
  void TearDown() override {
    AllocationGate::never();
    CopyGate::never();
    EXPECT_EQ(Live::objects, liveAtStart_) << "template-side objects leaked or destroyed twice";
  }

 private:
  long liveAtStart_ = 0;
};

}  // namespace testside
