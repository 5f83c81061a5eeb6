// Hash-table engine beside an exact simulation of its buckets (chain order,
// collision counters, rebuilds), with allocation failures in inserts,
// rebuilds and copies.
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "qvrncc/ihash.h"
#include "support.h"

namespace {
using namespace testside;

// The element sits after the IHashNode header, and its next link starts as null. valueOf casts
// back, which holds only for nodes made by these operations.
template <class T>
struct Node : IHashNode {
  explicit Node(const T& v) : IHashNode{nullptr}, value(v) {}
  T value;
};
template <class T>
const T& valueOf(const IHashNode* n) {
  return static_cast<const Node<T>*>(n)->value;
}

// Used by Ops::hash, by the simulation and by every caller of insertAt, so all three agree on a
// bucket. It takes std::hash modulo the bucket count.
template <class T>
uint32_t hashOf(const T& key, uint32_t buckets) {
  return static_cast<uint32_t>(std::hash<T>()(key) % buckets);
}

template <class T>
class Ops : public IHashOps {
 public:
  // Holding each array's size lets deallocate check that the engine frees a block with the byte
  // count it asked for. An empty map at the end shows that no array was left behind.
  std::map<void*, size_t> blocks;  // live arrays and their sizes
  IHashNode* newNode(const void* e) override { return make<Node<T>>(*static_cast<const T*>(e)); }
  IHashNode* copyNode(const IHashNode* n) override { return make<Node<T>>(valueOf<T>(n)); }
  void deleteNode(IHashNode* n) override { destroy(static_cast<Node<T>*>(n)); }
  void* allocate(size_t bytes) override {
    // The gate is consulted before any memory is taken, so an injected failure leaves no block
    // recorded.
    AllocationGate::pass();
    void* block = ::operator new(bytes);
    blocks[block] = bytes;
    return block;
  }
  void deallocate(void* block, size_t bytes) override {
    auto it = blocks.find(block);
    ASSERT_NE(it, blocks.end());
    EXPECT_EQ(it->second, bytes) << "a block freed with another size than it was allocated";
    blocks.erase(it);
    ::operator delete(block);
  }
  uint32_t hash(const void* k, uint32_t n) override { return hashOf(*static_cast<const T*>(k), n); }
  void* elementOf(const IHashNode* n) override { return const_cast<T*>(&valueOf<T>(n)); }
  const void* keyOf(const IHashNode* n) override { return &valueOf<T>(n); }
  IBoolean equalsElement(const IHashNode* n, const void* e) override {
    return valueOf<T>(n) == *static_cast<const T*>(e);
  }
  // Keys are the elements themselves, so having a key is element equality.
  IBoolean hasKey(const IHashNode* n, const void* k) override { return equalsElement(n, k); }
  void assignElement(IHashNode* n, const void* e) override {
    static_cast<Node<T>*>(n)->value = *static_cast<const T*>(e);
  }
  IBoolean applyFunction(IUserFunction f, IUserArgument a, IHashNode* n) override {
    return reinterpret_cast<IBoolean (*)(T&, void*)>(f)(static_cast<Node<T>*>(n)->value, a);
  }
  IBoolean applyConstFunction(IUserFunction f, IUserArgument a, const IHashNode* n) override {
    return reinterpret_cast<IBoolean (*)(const T&, void*)>(f)(valueOf<T>(n), a);
  }
  // Applicators count their calls in the long that a points to and always return 1, so a walk
  // never stops early.
  IBoolean applyApplicator(IUserApplicator a, IHashNode*) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IHashNode*) override {
    return ++*static_cast<long*>(a), 1;
  }
};

// The table as the engine is meant to keep it: chains head first.
template <class T>
struct Simulation {
  // Zero buckets becomes one bucket. This matches an engine built with 0, which reports one
  // bucket.
  explicit Simulation(uint32_t n) : chains(n ? n : 1), collisions(n ? n : 1, 0) {}
  std::vector<std::deque<T>> chains;
  std::vector<uint32_t> collisions;
  uint32_t count = 0;

  uint32_t buckets() const { return static_cast<uint32_t>(chains.size()); }
  // A collision is counted each time an element lands in a bucket that is already non-empty. The
  // new element goes to the head of the chain.
  void push(const T& v, uint32_t i) {
    if (!chains[i].empty()) ++collisions[i];
    chains[i].push_front(v);
    ++count;
  }
  void insert(const T& v) {
    push(v, hashOf(v, buckets()));
    // The table is rebuilt once the count exceeds twice the buckets, into 2n+1 buckets. For
    // example, the third element in 1 bucket gives 3 buckets, and the seventh in 3 buckets gives
    // 7. The old chains are walked bucket by bucket from the head, each element is pushed to a new
    // head, and collisions are counted afresh.
    if (count > 2 * buckets()) {
      Simulation grown(2 * buckets() + 1);
      for (auto& chain : chains)
        for (const T& w : chain) grown.push(w, hashOf(w, grown.buckets()));
      *this = grown;
    }
  }
  // Removes only the match nearest the head. The collision counter is decremented but never goes
  // below zero.
  bool removeFirst(const T& v) {
    uint32_t i = hashOf(v, buckets());
    for (auto it = chains[i].begin(); it != chains[i].end(); ++it)
      if (*it == v) {
        chains[i].erase(it);
        --count;
        if (collisions[i] > 0) --collisions[i];
        return true;
      }
    return false;
  }
};

template <class T>
void expectSame(const IHashEngine& table, const Simulation<T>& model) {
  // The bucket count is an assertion, because the loop below indexes by it. Each chain is then
  // compared head to tail, along with its collision counter.
  ASSERT_EQ(table.bucketCount, model.buckets());
  EXPECT_EQ(table.count, model.count);
  for (uint32_t i = 0; i < model.buckets(); ++i) {
    std::deque<T> chain;
    for (const IHashNode* n = table.buckets[i]; n; n = n->next) chain.push_back(valueOf<T>(n));
    EXPECT_EQ(chain, model.chains[i]) << "bucket " << i;
    EXPECT_EQ(table.collisions[i], model.collisions[i]) << "collisions of bucket " << i;
  }
}

template <class T>
class HashTest : public LeakCheck {};
using ElementTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(HashTest, ElementTypes);

TYPED_TEST(HashTest, RandomOperationsMatchTheBucketSimulation) {
  using T = TypeParam;
  Ops<T> ops;
  {
    IHashEngine table(0, &ops);
    Simulation<T> model(0);
    std::mt19937 random(3);
    for (int step = 0; step < 1500; ++step) {
      T v = value<T>(random() % 150);
      // The bucket is taken from the table's bucket count before the operation, because callers
      // must pass the key's current bucket.
      uint32_t index = hashOf(v, table.bucketCount);
      switch (random() % 5) {
        case 0:
        case 1:
          table.insertAt(&v, index);
          model.insert(v);
          break;
        case 2:
          EXPECT_EQ(table.removeByKey(&v, index), model.removeFirst(v) ? 1 : 0);
          break;
        case 3: {
          uint32_t expected = 0;
          // Only v's bucket is searched, since every element equal to v hashes there.
          for (const T& w : model.chains[index]) expected += w == v;
          EXPECT_EQ(table.countKey(&v, index), expected);
          if (random() % 4 == 0) {
            EXPECT_EQ(table.removeAllWithKey(&v, index), expected);
            // removeAllWithKey returns how many it removed. The model drops the same elements one
            // at a time.
            while (model.removeFirst(v)) {
            }
          }
          break;
        }
        case 4: {
          IHashCursor cursor;
          // Returns 1 and points the cursor at the existing node when the key is present.
          // Otherwise it inserts and points at the new node. The cursor's bucket is checked
          // against the bucket count after the call, so an insert that rebuilds must leave the
          // cursor in the new bucket.
          IBoolean present = table.insertOrFind(&v, index, cursor);
          bool had = false;
          for (const T& w : model.chains[index]) had |= w == v;
          EXPECT_EQ(present, had ? 1 : 0);
          if (!had) model.insert(v);
          EXPECT_EQ(valueOf<T>(cursor.node), v);
          EXPECT_EQ(cursor.bucket, hashOf(v, table.bucketCount));
          break;
        }
      }
      expectSame(table, model);
      // Stops at the first mismatch so one error does not repeat for the remaining steps.
      if (::testing::Test::HasFailure()) break;
    }
    // Iteration order is bucket by bucket, each chain from its head.
    std::vector<T> walked, expected;
    IHashCursor cursor;
    for (IBoolean more = table.moveToFirst(cursor); more; more = table.moveToNext(cursor))
      walked.push_back(valueOf<T>(cursor.node));
    for (auto& chain : model.chains) expected.insert(expected.end(), chain.begin(), chain.end());
    EXPECT_EQ(walked, expected);
    // After the walk ends, the cursor rests on the last bucket with a null node.
    EXPECT_EQ(cursor.bucket, table.bucketCount - 1);
    EXPECT_EQ(cursor.node, nullptr);

    // The copy keeps the bucket count and pushes each source node to the head of its chain, which
    // reverses every chain.
    IHashEngine copy(table, &ops);
    // Same bucket count: each chain copied in reverse order.
    for (uint32_t i = 0; i < table.bucketCount; ++i) {
      std::deque<T> chain;
      for (const IHashNode* n = copy.buckets[i]; n; n = n->next) chain.push_front(valueOf<T>(n));
      EXPECT_EQ(chain, model.chains[i]);
    }
    EXPECT_EQ(copy.containsAllKeysOf(table), 1);
    int three = 3;
    // removeIf removes each element for which the function returns true and returns how many it
    // removed.
    uint32_t removed = copy.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<T>), &three);
    uint32_t multiples = 0;
    for (const T& w : expected) multiples += isMultipleOf<T>(w, &three);
    EXPECT_EQ(removed, multiples);
    EXPECT_EQ(copy.count, model.count - multiples);
  }
  // Checked after the scope closes, so both engines' destructors have already returned their
  // arrays.
  EXPECT_TRUE(ops.blocks.empty());
}

// sizes[i] is the bucket count after i+1 inserts. The worked counts are: 3 elements exceed 2 and
// give 3 buckets, 7 exceed 6 and give 7, 15 give 15, and 31 give 31.
TEST_F(LeakCheck, HashRebuildsAtTheWorkedCounts) {
  Ops<int> ops;
  IHashEngine table(0, &ops);
  EXPECT_EQ(table.numberOfBuckets(), 1u);
  std::vector<uint32_t> sizes;
  for (int i = 1; i <= 31; ++i) {
    table.insertAt(&i, hashOf(i, table.bucketCount));
    sizes.push_back(table.bucketCount);
  }
  EXPECT_EQ(sizes[1], 1u);
  EXPECT_EQ(sizes[2], 3u);
  EXPECT_EQ(sizes[6], 7u);
  EXPECT_EQ(sizes[14], 15u);
  EXPECT_EQ(sizes[30], 31u);
  IHashCursor none = {0, nullptr};
  // A cursor with a null node is not owned by the table.
  EXPECT_EQ(table.ownsNode(none), 0);
}

TYPED_TEST(HashTest, FailedRebuildKeepsTheOldTable) {
  using T = TypeParam;
  Ops<T> ops;
  IHashEngine table(2, &ops);
  Simulation<T> model(2);
  for (int i = 0; i < 4; ++i) {
    T v = value<T>(i);
    table.insertAt(&v, hashOf(v, table.bucketCount));
    model.insert(v);
  }
  T v = value<T>(4);  // the fifth element makes count 5 > 4: a rebuild
  for (long k : {1, 2}) {  // the bucket array, then the collision array fails
    AllocationGate::failAfter(k);
    IHashCursor cursor;
    // Whichever allocation fails, the buckets, counts and collision counters must still equal the
    // four-element model. The insert is all or nothing, with no half-linked node and no half-built
    // array.
    EXPECT_THROW(table.insertAt(&v, hashOf(v, table.bucketCount), cursor), IOutOfMemory);
    expectSame(table, model);
  }
  AllocationGate::never();
  table.insertAt(&v, hashOf(v, table.bucketCount));
  model.insert(v);
  expectSame(table, model);
}

TYPED_TEST(HashTest, FailedCopiesLeaveTheTargetEmpty) {
  using T = TypeParam;
  Ops<T> ops;
  IHashEngine source(5, &ops);
  for (int i = 0; i < 10; ++i) {
    T v = value<T>(i);
    source.insertAt(&v, hashOf(v, source.bucketCount));
  }
  // Per the comment below, a copy needs twelve allocations. For k below 12, copy construction must
  // fail; at 12 and 13 it succeeds.
  for (long k = 0; k < 14; ++k) {
    SCOPED_TRACE(k);
    AllocationGate::failAfter(k);
    if (k < 12) {  // two arrays and ten nodes
      EXPECT_THROW(IHashEngine copy(source, &ops), IOutOfMemory);
    }
    // A 5-bucket target receives a copy, and a 2-bucket target receives a rehash. Either the
    // target ends with all ten elements, or it ends empty with at least one bucket, never partly
    // filled.
    for (uint32_t buckets : {5u, 2u}) {  // copy and rehash
      AllocationGate::never();
      IHashEngine target(buckets, &ops);
      AllocationGate::failAfter(k);
      try {
        target = source;
        EXPECT_EQ(target.count, 10u);
      } catch (IOutOfMemory&) {
        EXPECT_EQ(target.count, 0u);
        EXPECT_GE(target.bucketCount, 1u);
      }
      AllocationGate::never();
    }
  }
  IHashEngine target(2, &ops);
  target = source;
  EXPECT_EQ(target.count, 10u);
  EXPECT_EQ(target.containsAllKeysOf(source), 1);
}

// Each table's nodes are read through that table's own operations: an
// assignment between tables of different bucket counts (a rehash) asks the
// source's operations for the key and element of each source node, and the
// target's only about its own nodes.
template <class T>
class WatchingOps : public Ops<T> {
 public:
  // Set membership only records whether a node was read, not how many times.
  std::set<const IHashNode*> asked;  // the nodes these operations were asked to read
  void* elementOf(const IHashNode* n) override {
    asked.insert(n);
    return Ops<T>::elementOf(n);
  }
  const void* keyOf(const IHashNode* n) override {
    asked.insert(n);
    return Ops<T>::keyOf(n);
  }
};

TYPED_TEST(HashTest, ARehashReadsTheSourceThroughItsOwnOperations) {
  using T = TypeParam;
  WatchingOps<T> sourceOps, targetOps;
  IHashEngine source(5, &sourceOps);
  std::set<const IHashNode*> sourceNodes;
  for (int i = 0; i < 9; ++i) {
    T v = value<T>(i);
    IHashCursor cursor;
    source.insertAt(&v, hashOf(v, source.bucketCount), cursor);
  }
  for (uint32_t b = 0; b < source.bucketCount; ++b)
    for (const IHashNode* n = source.buckets[b]; n; n = n->next) sourceNodes.insert(n);
  ASSERT_EQ(sourceNodes.size(), 9u);
  // Cleared after the inserts, so only reads made during the assignment are counted.
  sourceOps.asked.clear();
  IHashEngine target(3, &targetOps);
  target = source;
  for (const IHashNode* n : sourceNodes) {
    // A set count is 0 or 1, so this requires at least one read through the source's operations.
    EXPECT_EQ(sourceOps.asked.count(n), 1u) << "a source node not read through the source's operations";
    EXPECT_EQ(targetOps.asked.count(n), 0u) << "a source node read through the target's operations";
  }
  EXPECT_EQ(target.count, 9u);
  EXPECT_EQ(target.containsAllKeysOf(source), 1);
}

TEST_F(LeakCheck, HashElementByKeyThrows) {
  Ops<int> ops;
  IHashEngine table(3, &ops);
  int one = 1, two = 2;
  table.insertAt(&one, hashOf(one, 3));
  ::testing::internal::CaptureStderr();
  // A missing key throws, and the report written to standard error carries the location that the
  // engine records at the throw.
  EXPECT_THROW(table.elementByKey(&two, hashOf(two, 3)), INotContainsKeyException);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("   file: IIHSHKB\n   line: 645."),
            std::string::npos);
  // A present key yields a pointer to the stored element.
  EXPECT_EQ(*static_cast<int*>(table.elementByKey(&one, hashOf(one, 3))), 1);
}

}  // namespace
