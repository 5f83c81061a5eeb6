// Each container engine beside its std:: twin: insert, find, remove and
// iterate over n int elements, n = 10^3 .. 10^6. The sequences' find is
// positional access; the diluted engine's, a walk, is left out, and the n-ary
// tree has no std:: twin. The engines run through
// minimal element operations like the collection templates would supply.
// Every engine reaches its elements through virtual calls, so each twin runs
// twice: plain (comparisons, hashes and copies inlined) and "Indirect", with
// those element operations behind calls the compiler cannot see through
// (twin_ops.h), which is the like-for-like comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <list>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

#include "qvrncc/iavl.h"
#include "qvrncc/ibtree.h"
#include "qvrncc/ihash.h"
#include "qvrncc/ilist.h"
#include "qvrncc/idilut.h"
#include "qvrncc/iring.h"
#include "twin_ops.h"

namespace {

// Returns the keys 0..n-1 in an order fixed by the seed 42, so every benchmark given the same n
// inserts, looks up and removes in the same order, run after run; e.g. n = 1000 yields each of
// 0..999 exactly once.
std::vector<int> shuffled(int64_t n) {
  std::vector<int> keys(static_cast<size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

// ---- AVL tree beside std::set --------------------------------------------
struct AvlNode : IAvlNode {
  // The element itself, stored after the engine's node part; each cast from IAvlNode in this
  // section assumes the node was allocated by AvlOps::newNode.
  int value;
};
// Casts down without a check, so it is valid only for nodes this section's AvlOps allocated.
int avlValue(const IAvlNode* n) { return static_cast<const AvlNode*>(n)->value; }
// Element operations for the AVL engine over plain ints; the key is the whole element, so the key
// and element comparisons share one code path.
class AvlOps final : public IAvlOps {
 public:
  // Allocates a node holding a copy of the int `e` points at; deleteNode frees it through the same
  // AvlNode type.
  IAvlNode* newNode(const void* e) override {
    auto* n = new AvlNode;
    n->value = *static_cast<const int*>(e);
    return n;
  }
  IAvlNode* copyNode(const IAvlNode* n) override { return newNode(&static_cast<const AvlNode*>(n)->value); }
  void deleteNode(IAvlNode* n) override { delete static_cast<AvlNode*>(n); }
  void* elementOf(IAvlNode* n) override { return &static_cast<AvlNode*>(n)->value; }
  const void* elementOf(const IAvlNode* n) override { return &static_cast<const AvlNode*>(n)->value; }
  // An element is its own key, so the key's address is the element's address.
  const void* keyOf(const IAvlNode* n) override { return elementOf(n); }
  // Builds a three-way result of -1, 0 or 1 from two comparisons rather than a - b, which could
  // overflow for far-apart ints; e.g. a = 3, b = 7 gives 0 - 1 = -1.
  int compareToElement(const IAvlNode* n, const void* e) override {
    int a = avlValue(n), b = *static_cast<const int*>(e);
    return (a > b) - (a < b);
  }
  int compareToKey(const IAvlNode* n, const void* k) override { return compareToElement(n, k); }
  void assignElement(IAvlNode* n, const void* e) override { static_cast<AvlNode*>(n)->value = *static_cast<const int*>(e); }
  // Ignores the user function. It takes the argument as a pointer to a long, adds the node's value
  // to it and returns 1. The Iterate benchmarks hand forEachRead a null function and the address
  // of their long sum.
  IBoolean applyFunction(IUserFunction, IUserArgument a, IAvlNode* n) override {
    *static_cast<long*>(a) += avlValue(n);
    return 1;
  }
  // The read-only counterpart of applyFunction, with the same summing.
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IAvlNode* n) override {
    *static_cast<long*>(a) += avlValue(n);
    return 1;
  }
  IBoolean applyApplicator(IUserApplicator, IAvlNode*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IAvlNode*) override { return 1; }
  int compareNodes(IUserFunction, const IAvlNode*, const IAvlNode*) override { return 0; }
};

// The tree is built inside the timed loop, so each iteration starts empty and times all n
// insertions plus the tree's destruction at the end of the scope. `ops` is declared first, so it
// outlives every tree that points at it.
void AvlInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  AvlOps ops;
  for (auto _ : state) {
    IAvlEngine tree(&ops);
    for (int k : keys) tree.insert(&k);
    // Passing count through DoNotOptimize keeps the insertions from being optimised away.
    benchmark::DoNotOptimize(tree.count);
  }
  // Items are counted per element, so the reported rate is per insertion; e.g. n = 1000 over 500
  // iterations counts 500000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void SetInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  for (auto _ : state) {
    std::set<int> set;
    for (int k : keys) set.insert(k);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The same work as SetInsert, with the set ordered by TwinLess.
void SetIndirectInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  for (auto _ : state) {
    std::set<int, TwinLess> set;
    for (int k : keys) set.insert(k);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The tree is built once, outside the timed loop. Each iteration looks up every key once, in the
// shuffled order, so every lookup hits.
void AvlFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  AvlOps ops;
  IAvlEngine tree(&ops);
  for (int k : keys) tree.insert(&k);
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(tree.containsKey(&k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void SetFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  std::set<int> set(keys.begin(), keys.end());
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(set.count(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void SetIndirectFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  std::set<int, TwinLess> set(keys.begin(), keys.end());
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(set.count(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// PauseTiming and ResumeTiming keep the rebuild out of the measurement, so only the n removals and
// the destruction at the end of the scope are timed.
void AvlRemove(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  AvlOps ops;
  for (auto _ : state) {
    state.PauseTiming();
    IAvlEngine tree(&ops);
    for (int k : keys) tree.insert(&k);
    state.ResumeTiming();
    for (int k : keys) tree.removeByKey(&k);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void SetRemove(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::set<int> set(keys.begin(), keys.end());
    state.ResumeTiming();
    for (int k : keys) set.erase(k);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Built once. Each iteration is one full read-only walk that sums the values through
// AvlOps::applyConstFunction.
void AvlIterate(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  AvlOps ops;
  IAvlEngine tree(&ops);
  for (int k : keys) tree.insert(&k);
  for (auto _ : state) {
    // The sum is kept in a long because for n = 10^6 the values 0..999999 total 499999500000,
    // which needs more than 32 bits.
    long sum = 0;
    tree.forEachRead(nullptr, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void SetIterate(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  std::set<int> set(keys.begin(), keys.end());
  for (auto _ : state) {
    long sum = 0;
    for (int v : set) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- B-tree beside std::set ----------------------------------------------
constexpr uint32_t kOrder = 32;
// A leaf holding one int. Key and element are the same value, so all three equality checks compare
// that int.
class BLeaf final : public IBTreeLeaf {
 public:
  explicit BLeaf(int v) : value(v) {}
  const void* elementOf() const override { return &value; }
  void* elementOf() override { return &value; }
  void assignElement(const void* e) override { value = *static_cast<const int*>(e); }
  IBoolean keyEqualsNode(const IBTreeLeaf* l) const override { return value == static_cast<const BLeaf*>(l)->value; }
  IBoolean keyEqualsElement(const void* e) const override { return value == *static_cast<const int*>(e); }
  IBoolean keyEquals(const void* k) const override { return value == *static_cast<const int*>(k); }
  int value;
};
// Carries its own arrays sized by kOrder = 32: 31 keys and 32 children. The constructor points the
// base's keys and children at these arrays, so the engine writes into this node's own storage.
class BInner final : public IBTreeInner {
 public:
  BInner() {
    keys = keyStore;
    children = childStore;
    count = 0;
  }
  int keyStore[kOrder - 1];
  IBTreeNode* childStore[kOrder];
};
// Casts down without a check, so it is valid only for leaves BOps made.
int leafValue(const IBTreeLeaf* l) { return static_cast<const BLeaf*>(l)->value; }
// Element operations for the B-tree engine over ints. Inner-node keys are ints held in arrays such
// as keyStore and addressed by index.
class BOps final : public IBTreeOps {
 public:
  IBTreeLeaf* newNode(const void* e) override { return new BLeaf(*static_cast<const int*>(e)); }
  IBTreeLeaf* copyNode(const IBTreeLeaf* l) override { return new BLeaf(leafValue(l)); }
  IBTreeInner* newInnerNode() override { return new BInner; }
  // The copy constructor also copies the keys and children pointers, which still point into the
  // source node's arrays. They are re-aimed at the copy's own storage so that editing the copy
  // leaves the original alone.
  IBTreeInner* copyInnerNode(const IBTreeInner* n) override {
    auto* c = new BInner(*static_cast<const BInner*>(n));
    c->keys = c->keyStore;
    c->children = c->childStore;
    return c;
  }
  // A buffer of one int for a single key. storeKeyOf fills it from a leaf and deleteKeyBuffer
  // frees it.
  void* newKeyBuffer() override { return new int(0); }
  void deleteNode(IBTreeLeaf* l) override { delete static_cast<BLeaf*>(l); }
  void deleteInnerNode(IBTreeInner* n) override { delete static_cast<BInner*>(n); }
  void deleteKeyBuffer(void* b) override { delete static_cast<int*>(b); }
  IBoolean keyLess(const void* a, const void* b) override { return *static_cast<const int*>(a) < *static_cast<const int*>(b); }
  // Copies one key from slot si of array s into slot di of array d; both are int arrays.
  void copyKey(void* d, uint32_t di, const void* s, uint32_t si) override {
    static_cast<int*>(d)[di] = static_cast<const int*>(s)[si];
  }
  IBoolean keyLessThanNode(const void* b, const IBTreeLeaf* l) override { return *static_cast<const int*>(b) < leafValue(l); }
  void storeKeyOf(void* b, const IBTreeLeaf* l) override { *static_cast<int*>(b) = leafValue(l); }
  // True when the leaf's value is below key i of array k; e.g. a leaf holding 5 with k[i] = 8
  // gives true.
  IBoolean nodeBelowKeyAt(const void* k, uint32_t i, const IBTreeLeaf* l) override {
    return leafValue(l) < static_cast<const int*>(k)[i];
  }
  IBoolean keyBelowKeyAt(const void* k, uint32_t i, const void* key) override {
    return *static_cast<const int*>(key) < static_cast<const int*>(k)[i];
  }
  // An element is its own key, so the element test is the key test.
  IBoolean elementBelowKeyAt(const void* k, uint32_t i, const void* e) override { return keyBelowKeyAt(k, i, e); }
  // Sums into the long the argument points at, as AvlOps does.
  IBoolean applyFunction(IUserFunction, IUserArgument a, IBTreeLeaf* l) override {
    *static_cast<long*>(a) += leafValue(l);
    return 1;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IBTreeLeaf* l) override {
    *static_cast<long*>(a) += leafValue(l);
    return 1;
  }
  IBoolean applyApplicator(IUserApplicator, IBTreeLeaf*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IBTreeLeaf*) override { return 1; }
  int compareNodes(IUserFunction, const IBTreeLeaf*, const IBTreeLeaf*) override { return 0; }
};

// The same shape as AvlInsert. `leaf` is passed only because insert takes it; this code never
// reads it.
void BTreeInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  BOps ops;
  for (auto _ : state) {
    IBTreeEngine tree(&ops, kOrder);
    IBTreeLeaf* leaf;
    for (int k : keys) tree.insert(&k, leaf);
    benchmark::DoNotOptimize(tree.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Built once, outside the timed loop. Each iteration looks up all n keys, and every lookup hits.
void BTreeFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  BOps ops;
  IBTreeEngine tree(&ops, kOrder);
  IBTreeLeaf* leaf;
  for (int k : keys) tree.insert(&k, leaf);
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(tree.containsKey(&k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Rebuilds with the timer paused, so only the removals and the destruction at the end of the scope
// are timed.
void BTreeRemove(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  BOps ops;
  for (auto _ : state) {
    state.PauseTiming();
    IBTreeEngine tree(&ops, kOrder);
    IBTreeLeaf* leaf;
    for (int k : keys) tree.insert(&k, leaf);
    state.ResumeTiming();
    for (int k : keys) tree.removeByKey(&k);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// One read-only walk per iteration, summed through BOps::applyConstFunction.
void BTreeIterate(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  BOps ops;
  IBTreeEngine tree(&ops, kOrder);
  IBTreeLeaf* leaf;
  for (int k : keys) tree.insert(&k, leaf);
  for (auto _ : state) {
    long sum = 0;
    tree.forEachRead(nullptr, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- Hash table beside std::unordered_set ---------------------------------
struct HNode : IHashNode {
  // The element, stored after the engine's node part, as in AvlNode.
  int value;
};
int hashValue(const IHashNode* n) { return static_cast<const HNode*>(n)->value; }
// Element operations for the hash engine over ints. The engine also obtains its raw memory through
// allocate and deallocate.
class HOps final : public IHashOps {
 public:
  IHashNode* newNode(const void* e) override {
    auto* n = new HNode;
    n->value = *static_cast<const int*>(e);
    return n;
  }
  IHashNode* copyNode(const IHashNode* n) override { return newNode(&static_cast<const HNode*>(n)->value); }
  void deleteNode(IHashNode* n) override { delete static_cast<HNode*>(n); }
  // Raw blocks come from global operator new. deallocate ignores the size because unsized operator
  // delete takes only the pointer.
  void* allocate(size_t bytes) override { return ::operator new(bytes); }
  void deallocate(void* block, size_t) override { ::operator delete(block); }
  // The bucket is the key as unsigned, modulo n; e.g. key 37 with n = 16 lands in bucket 5. n must
  // not be zero.
  uint32_t hash(const void* k, uint32_t n) override { return static_cast<uint32_t>(*static_cast<const int*>(k)) % n; }
  // The interface returns a mutable element from a const node, so the const is cast away.
  void* elementOf(const IHashNode* n) override { return const_cast<int*>(&static_cast<const HNode*>(n)->value); }
  const void* keyOf(const IHashNode* n) override { return &static_cast<const HNode*>(n)->value; }
  IBoolean equalsElement(const IHashNode* n, const void* e) override { return hashValue(n) == *static_cast<const int*>(e); }
  // A key is the whole element, so key equality reuses element equality.
  IBoolean hasKey(const IHashNode* n, const void* k) override { return equalsElement(n, k); }
  void assignElement(IHashNode* n, const void* e) override { static_cast<HNode*>(n)->value = *static_cast<const int*>(e); }
  IBoolean applyFunction(IUserFunction, IUserArgument a, IHashNode* n) override {
    *static_cast<long*>(a) += hashValue(n);
    return 1;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IHashNode* n) override {
    *static_cast<long*>(a) += hashValue(n);
    return 1;
  }
  IBoolean applyApplicator(IUserApplicator, IHashNode*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IHashNode*) override { return 1; }
};
// The bucket index as the collection templates compute it: through the
// element operations' hash.
uint32_t bucketOf(const IHashEngine& t, int k) { return t.ops->hash(&k, t.bucketCount); }

// Each key's bucket is computed from the table's bucketCount at the moment of the call, before
// insertOrFind runs, and the table is rebuilt every iteration.
void HashInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  HOps ops;
  for (auto _ : state) {
    IHashEngine table(16, &ops);
    for (int k : keys) table.insertOrFind(&k, bucketOf(table, k));
    benchmark::DoNotOptimize(table.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void UnorderedInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  for (auto _ : state) {
    std::unordered_set<int> set;
    for (int k : keys) set.insert(k);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void UnorderedIndirectInsert(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  for (auto _ : state) {
    std::unordered_set<int, TwinHash, TwinEqual> set;
    for (int k : keys) set.insert(k);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Built once. Each lookup recomputes its bucket through the virtual hash, so the hash call is part
// of the timed work.
void HashFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  HOps ops;
  IHashEngine table(16, &ops);
  for (int k : keys) table.insertOrFind(&k, bucketOf(table, k));
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(table.containsKeyIn(&k, bucketOf(table, k)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void UnorderedFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  std::unordered_set<int> set(keys.begin(), keys.end());
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(set.count(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void UnorderedIndirectFind(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  std::unordered_set<int, TwinHash, TwinEqual> set(keys.begin(), keys.end());
  for (auto _ : state)
    for (int k : keys) benchmark::DoNotOptimize(set.count(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The rebuild is untimed. Each removal first computes its bucket from the current bucketCount.
void HashRemove(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  HOps ops;
  for (auto _ : state) {
    state.PauseTiming();
    IHashEngine table(16, &ops);
    for (int k : keys) table.insertOrFind(&k, bucketOf(table, k));
    state.ResumeTiming();
    for (int k : keys) table.removeByKey(&k, bucketOf(table, k));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void UnorderedRemove(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_set<int> set(keys.begin(), keys.end());
    state.ResumeTiming();
    for (int k : keys) set.erase(k);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// One read-only walk per iteration, summed through HOps::applyConstFunction.
void HashIterate(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  HOps ops;
  IHashEngine table(16, &ops);
  for (int k : keys) table.insertOrFind(&k, bucketOf(table, k));
  for (auto _ : state) {
    long sum = 0;
    table.forEachRead(nullptr, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void UnorderedIterate(benchmark::State& state) {
  auto keys = shuffled(state.range(0));
  std::unordered_set<int> set(keys.begin(), keys.end());
  for (auto _ : state) {
    long sum = 0;
    for (int v : set) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- Linked list beside std::list -----------------------------------------
struct LNode : IListNode {
  // The element, stored after the engine's node part.
  int value;
};
// Provides no factory for new elements: nodes come from listNode. Because deleteNode casts to
// LNode, every node handed to the engine must be an LNode allocated with new.
class LOps final : public IListOps {
 public:
  // Allocates a fresh LNode that carries over only the value.
  IListNode* copyNode(const IListNode* n) override {
    auto* c = new LNode;
    c->value = static_cast<const LNode*>(n)->value;
    return c;
  }
  void deleteNode(IListNode* n) override { delete static_cast<LNode*>(n); }
  IBoolean applyFunction(IUserFunction, IUserArgument a, IListNode* n) override {
    *static_cast<long*>(a) += static_cast<LNode*>(n)->value;
    return 1;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IListNode* n) override {
    *static_cast<long*>(a) += static_cast<const LNode*>(n)->value;
    return 1;
  }
  IBoolean applyApplicator(IUserApplicator, IListNode*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IListNode*) override { return 1; }
  int compareNodes(IUserFunction, const IListNode*, const IListNode*) override { return 0; }
};
// Allocates the node that insertBack takes; it is freed later through LOps::deleteNode.
IListNode* listNode(int v) {
  auto* n = new LNode;
  n->value = v;
  return n;
}

// Appends the values 0..n-1 in order. No shuffle is needed because only the back end is touched.
void ListInsert(benchmark::State& state) {
  LOps ops;
  for (auto _ : state) {
    IListEngine list(&ops);
    for (int i = 0; i < state.range(0); ++i) list.insertBack(listNode(i));
    benchmark::DoNotOptimize(list.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void StdListInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::list<int> list;
    for (int i = 0; i < state.range(0); ++i) list.push_back(i);
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Builds the list untimed, then removes from the front until count reaches zero.
void ListRemove(benchmark::State& state) {
  LOps ops;
  for (auto _ : state) {
    state.PauseTiming();
    IListEngine list(&ops);
    for (int i = 0; i < state.range(0); ++i) list.insertBack(listNode(i));
    state.ResumeTiming();
    while (list.count) list.removeFront();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void StdListRemove(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::list<int> list;
    for (int i = 0; i < state.range(0); ++i) list.push_back(i);
    state.ResumeTiming();
    while (!list.empty()) list.pop_front();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Built once. Each iteration is a read-only walk summed through LOps::applyConstFunction.
void ListIterate(benchmark::State& state) {
  LOps ops;
  IListEngine list(&ops);
  for (int i = 0; i < state.range(0); ++i) list.insertBack(listNode(i));
  for (auto _ : state) {
    long sum = 0;
    list.forEachRead(nullptr, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void StdListIterate(benchmark::State& state) {
  std::list<int> list;
  for (int i = 0; i < state.range(0); ++i) list.push_back(i);
  for (auto _ : state) {
    long sum = 0;
    for (int v : list) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- Circular array beside std::deque --------------------------------------
// The storage grows as a template's would: a doubled array left
// uninitialised, the live elements copied over in (at most) two runs.
class RStorage final : public IRingStorage {
 public:
  // Starts with 16 slots and the state {0, 15, 0, 16}: first slot 0, last 15, count 0, capacity
  // 16. This matches what ensureCapacity gives an empty ring, with last one slot behind first.
  RStorage() : slots(new int[16]) { state = {0, 15, 0, 16}; }
  // Owns the element array. ensureCapacity swaps in a larger one and the old array is freed when
  // `grown` goes out of scope.
  std::unique_ptr<int[]> slots;
  void swapSlots(uint32_t i, uint32_t j) override { std::swap(slots[i], slots[j]); }
  void putElement(uint32_t i, const void* e) override { slots[i] = *static_cast<const int*>(e); }
  void* elementAt(uint32_t i) override { return &slots[i]; }
  IBoolean applyFunction(IUserFunction, IUserArgument a, uint32_t i) override {
    *static_cast<long*>(a) += slots[i];
    return 1;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, uint32_t i) override {
    *static_cast<long*>(a) += slots[i];
    return 1;
  }
  IBoolean applyApplicator(IUserApplicator, uint32_t) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, uint32_t) override { return 1; }
  int compareElements(IUserFunction, const void* a, const void* b) override {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
  }
  int compareSlots(IUserFunction, uint32_t i, uint32_t j) override { return slots[i] - slots[j]; }
  // Moves n elements starting at d + 1 one slot down, overwriting slot d; e.g. d = 2, n = 3 copies
  // slots 3..5 to 2..4. Indices do not wrap, so d + 1 + n must not exceed capacity.
  void shiftDown(uint32_t d, uint32_t n) override { std::move(&slots[d + 1], &slots[d + 1] + n, &slots[d]); }
  // Moves n elements starting at d - 1 one slot up, copying back to front so overlapping slots are
  // read before they are overwritten; e.g. d = 3, n = 2 moves slots 2..3 to 3..4. d must be at
  // least 1.
  void shiftUp(uint32_t d, uint32_t n) override { std::move_backward(&slots[d - 1], &slots[d - 1] + n, &slots[d] + n); }
  void appendAllFrom(const IRingStorage*, const IRingState&) override {}
  // Grows only when count + added would exceed capacity.
  void ensureCapacity(uint32_t added) override {
    if (state.count + added <= state.capacity) return;
    // The new capacity is double the old one, or exactly what is needed if that is larger; e.g.
    // capacity 16 and count 16 with added 1 gives 32, with added 40 gives 56.
    uint32_t capacity = std::max(state.capacity * 2, state.count + added);
    std::unique_ptr<int[]> grown(new int[capacity]);
    // head is how many live elements run from first to the array's end before the ring wraps; e.g.
    // capacity 16, first 10, count 16 gives head 6.
    uint32_t head = std::min(state.count, state.capacity - state.first);
    std::copy(&slots[state.first], &slots[state.first] + head, &grown[0]);
    // The wrapped rest starts at slot 0 and lands after the head. In the example, slots 0..9 go to
    // 10..15. An unwrapped ring copies nothing here.
    std::copy(&slots[0], &slots[0] + (state.count - head), &grown[head]);
    slots.swap(grown);
    // The grown ring starts at slot 0 with last at count - 1, or at capacity - 1 when empty, which
    // keeps an empty ring's last one behind first. The example ends as {0, 15, 16, 32}.
    state = {0, state.count == 0 ? capacity - 1 : state.count - 1, state.count, capacity};
  }
};

// A fresh storage and engine each iteration, so every run pays for all the growth from 16 slots
// up.
void RingInsert(benchmark::State& state) {
  for (auto _ : state) {
    RStorage storage;
    IRingEngine ring(&storage);
    IRingCursor cursor;
    for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
    benchmark::DoNotOptimize(storage.state.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void DequeInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::deque<int> deque;
    for (int i = 0; i < state.range(0); ++i) deque.push_back(i);
    benchmark::DoNotOptimize(deque.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Each value goes through twinOps.copy before it is stored, adding a call per element that the
// compiler cannot inline.
void DequeIndirectInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::deque<int> deque;
    for (int i = 0; i < state.range(0); ++i) deque.push_back(twinOps.copy(i));
    benchmark::DoNotOptimize(deque.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The positions 0..n-1 are shuffled and passed plus one, so the requested indices run 1..n.
void RingFind(benchmark::State& state) {  // positional access
  RStorage storage;
  IRingEngine ring(&storage);
  IRingCursor cursor;
  for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
  auto positions = shuffled(state.range(0));
  for (auto _ : state)
    for (int p : positions) {
      ring.moveToIndex(static_cast<uint32_t>(p) + 1, cursor);
      // Reads straight from the slot the cursor ended on, so each element costs one positioning
      // and one array load.
      benchmark::DoNotOptimize(storage.slots[cursor.index]);
    }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void DequeFind(benchmark::State& state) {
  std::deque<int> deque;
  for (int i = 0; i < state.range(0); ++i) deque.push_back(i);
  auto positions = shuffled(state.range(0));
  for (auto _ : state)
    for (int p : positions) benchmark::DoNotOptimize(deque[static_cast<size_t>(p)]);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Builds untimed, then removes at the current first slot until count reaches zero.
void RingRemove(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RStorage storage;
    IRingEngine ring(&storage);
    IRingCursor cursor;
    for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
    state.ResumeTiming();
    while (storage.state.count) {
      // first is copied into a local before removeAt changes the state.
      uint32_t first = storage.state.first;
      ring.removeAt(first);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void DequeRemove(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::deque<int> deque;
    for (int i = 0; i < state.range(0); ++i) deque.push_back(i);
    state.ResumeTiming();
    while (!deque.empty()) deque.pop_front();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Built once. Each iteration is a read-only walk summed through RStorage::applyConstFunction.
void RingIterate(benchmark::State& state) {
  RStorage storage;
  IRingEngine ring(&storage);
  IRingCursor cursor;
  for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
  for (auto _ : state) {
    long sum = 0;
    ring.forEachRead(nullptr, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void DequeIterate(benchmark::State& state) {
  std::deque<int> deque;
  for (int i = 0; i < state.range(0); ++i) deque.push_back(i);
  for (auto _ : state) {
    long sum = 0;
    for (int v : deque) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- Diluted array beside std::deque --------------------------------------
// Grows like RStorage, packing the live elements from slot 0.
class DStorage final : public IDilutedStorage {
 public:
  // Every slot starts flagged as removed. putElement clears the flag, so a slot that was never
  // written is never taken for a live element.
  DStorage() : slots(new int[16]), removed(new char[16]) {
    std::fill(&removed[0], &removed[0] + 16, 1);
    state = {0, 15, 0, 16};
  }
  std::unique_ptr<int[]> slots;
  // One flag per slot, parallel to slots: 1 for empty or removed, 0 for live. It is grown and
  // swapped together with slots.
  std::unique_ptr<char[]> removed;
  // The following slot, wrapping at capacity; e.g. with capacity 16, next(15) is 0 and next(3) is
  // 4.
  uint32_t next(uint32_t i) const { return i + 1 == state.capacity ? 0 : i + 1; }
  void swapSlots(uint32_t i, uint32_t j) override { std::swap(slots[i], slots[j]); }
  void putElement(uint32_t i, const void* e) override {
    slots[i] = *static_cast<const int*>(e);
    removed[i] = 0;
  }
  void* elementAt(uint32_t i) override { return &slots[i]; }
  IBoolean isRemoved(uint32_t i) override { return removed[i]; }
  // Flags slot i and lowers count. If that empties the storage, first moves to the slot after i
  // and last to i, the same last-behind-first shape as a fresh storage. If the removed slot was
  // first, first skips forward past flagged slots; e.g. with live slots 3, 4 and 6, removing 3
  // moves first to 4, and then removing 4 moves it to 6.
  IBoolean removeAtSlot(uint32_t i) override {
    removed[i] = 1;
    if (--state.count == 0) {
      state.first = next(i);
      state.last = i;
    } else if (i == state.first) {
      while (removed[state.first]) state.first = next(state.first);
    }
    return 1;
  }
  // Returns 0 at last. Otherwise it moves to the next unflagged slot, wrapping through next; e.g.
  // with slot 5 flagged, a step from 4 lands on 6.
  IBoolean stepForward(uint32_t* i) override {
    if (*i == state.last) return 0;
    do *i = next(*i);
    while (removed[*i]);
    return 1;
  }
  IBoolean stepBack(uint32_t*) override { return 0; }
  IBoolean applyFunction(IUserFunction, IUserArgument a, uint32_t i) override {
    *static_cast<long*>(a) += slots[i];
    return 1;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, uint32_t i) override {
    *static_cast<long*>(a) += slots[i];
    return 1;
  }
  IBoolean applyApplicator(IUserApplicator, uint32_t) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, uint32_t) override { return 1; }
  int compareElements(IUserFunction, const void*, const void*) override { return 0; }
  int compareSlots(IUserFunction, uint32_t, uint32_t) override { return 0; }
  void reserved14() override {}
  void reserved15() override {}
  void appendAllFrom(const IDilutedStorage*, const IRingState&) override {}
  // Grows like RStorage, but it copies only unflagged slots, walking from first to last and
  // packing them into slots 0..n-1. n ends as the number of live elements found.
  void ensureCapacity(uint32_t added) override {
    if (state.count + added <= state.capacity) return;
    uint32_t capacity = std::max(state.capacity * 2, state.count + added);
    std::unique_ptr<int[]> grown(new int[capacity]);
    std::unique_ptr<char[]> grownRemoved(new char[capacity]);
    uint32_t n = 0;
    // An empty storage has last one behind first, so a walk from first to last would cover the
    // whole array; this guard skips the walk.
    if (state.count)
      for (uint32_t i = state.first;; i = next(i)) {
        if (!removed[i]) grown[n++] = slots[i];
        if (i == state.last) break;
      }
    // Packed slots are flagged live and the rest removed, so the new tail reads as empty.
    std::fill(&grownRemoved[0], &grownRemoved[0] + n, 0);
    std::fill(&grownRemoved[0] + n, &grownRemoved[0] + capacity, 1);
    slots.swap(grown);
    removed.swap(grownRemoved);
    // e.g. a full 16-slot storage starting at slot 0 that grows by 1 gets n = 16 and the state {0,
    // 15, 16, 32}.
    state = {0, n == 0 ? capacity - 1 : n - 1, n, capacity};
  }
  void makeRoomAt(uint32_t*) override {}
};

// A fresh storage each iteration, as in RingInsert.
void DilutedInsert(benchmark::State& state) {
  for (auto _ : state) {
    DStorage storage;
    IDilutedEngine ring(&storage);
    IRingCursor cursor;
    for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
    benchmark::DoNotOptimize(storage.state.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Builds untimed. Each step moves the cursor to the first live slot and removes there, until count
// reaches zero.
void DilutedRemove(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    DStorage storage;
    IDilutedEngine ring(&storage);
    IRingCursor cursor;
    for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
    state.ResumeTiming();
    while (storage.state.count) {
      ring.moveToFirst(cursor);
      ring.removeAt(cursor);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Built once. Each iteration is a read-only walk summed through DStorage::applyConstFunction.
void DilutedIterate(benchmark::State& state) {
  DStorage storage;
  IDilutedEngine ring(&storage);
  IRingCursor cursor;
  for (int i = 0; i < state.range(0); ++i) ring.insertBack(&i, cursor);
  for (auto _ : state) {
    long sum = 0;
    ring.forEachRead(nullptr, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Range(1000, 1000000) with RangeMultiplier(10) runs each benchmark at n = 1000, 10000, 100000 and
// 1000000. Each size runs for at least 0.05 s, and times are reported in microseconds.
#define SIZES ->RangeMultiplier(10)->Range(1000, 1000000)->MinTime(0.05)->Unit(benchmark::kMicrosecond)
// The engines are registered first for each operation, followed by their std:: twins, so related
// rows appear together in the report.
BENCHMARK(AvlInsert) SIZES;
BENCHMARK(BTreeInsert) SIZES;
BENCHMARK(SetInsert) SIZES;
BENCHMARK(SetIndirectInsert) SIZES;
BENCHMARK(AvlFind) SIZES;
BENCHMARK(BTreeFind) SIZES;
BENCHMARK(SetFind) SIZES;
BENCHMARK(SetIndirectFind) SIZES;
BENCHMARK(AvlRemove) SIZES;
BENCHMARK(BTreeRemove) SIZES;
BENCHMARK(SetRemove) SIZES;
BENCHMARK(AvlIterate) SIZES;
BENCHMARK(BTreeIterate) SIZES;
BENCHMARK(SetIterate) SIZES;
BENCHMARK(HashInsert) SIZES;
BENCHMARK(UnorderedInsert) SIZES;
BENCHMARK(UnorderedIndirectInsert) SIZES;
BENCHMARK(HashFind) SIZES;
BENCHMARK(UnorderedFind) SIZES;
BENCHMARK(UnorderedIndirectFind) SIZES;
BENCHMARK(HashRemove) SIZES;
BENCHMARK(UnorderedRemove) SIZES;
BENCHMARK(HashIterate) SIZES;
BENCHMARK(UnorderedIterate) SIZES;
BENCHMARK(ListInsert) SIZES;
BENCHMARK(StdListInsert) SIZES;
BENCHMARK(ListRemove) SIZES;
BENCHMARK(StdListRemove) SIZES;
BENCHMARK(ListIterate) SIZES;
BENCHMARK(StdListIterate) SIZES;
BENCHMARK(RingInsert) SIZES;
BENCHMARK(DequeInsert) SIZES;
BENCHMARK(DequeIndirectInsert) SIZES;
BENCHMARK(RingFind) SIZES;
BENCHMARK(DequeFind) SIZES;
BENCHMARK(RingRemove) SIZES;
BENCHMARK(DequeRemove) SIZES;
BENCHMARK(RingIterate) SIZES;
BENCHMARK(DequeIterate) SIZES;
BENCHMARK(DilutedInsert) SIZES;
BENCHMARK(DilutedRemove) SIZES;
BENCHMARK(DilutedIterate) SIZES;

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
