// B-tree engine beside std::set for several orders, with a test-side walker
// (leaf depth, fill, separator rule, order, count) after every step and
// allocation failures injected at every allocation of inserts and copies.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "qvrncc/ibtree.h"
#include "support.h"

namespace {
using namespace testside;

// Leaf<T> owns one element of type T. The engine sees elements only through void pointers, so each
// override casts back to T. An element is its own key here, so all three key tests compare the
// stored value with T's operator==.
template <class T>
class Leaf final : public IBTreeLeaf {
 public:
  explicit Leaf(const T& v) : value(v) {}
  const void* elementOf() const override { return &value; }
  void* elementOf() override { return &value; }
  void assignElement(const void* e) override { value = *static_cast<const T*>(e); }
  IBoolean keyEqualsNode(const IBTreeLeaf* leaf) const override {
    return value == static_cast<const Leaf*>(leaf)->value;
  }
  IBoolean keyEqualsElement(const void* e) const override { return value == *static_cast<const T*>(e); }
  IBoolean keyEquals(const void* k) const override { return value == *static_cast<const T*>(k); }
  T value;
};
// Discards the leaf the engine reports through its out parameter and returns only the insert
// result.
IBoolean add(IBTreeEngine& tree, const void* element) {
  IBTreeLeaf* leaf;
  return tree.insert(element, leaf);
}

// The cast is unchecked, so the node must be a Leaf<T>; walk calls it only after isLeaf().
template <class T>
const T& valueOf(const IBTreeNode* n) {
  return static_cast<const Leaf<T>*>(n)->value;
}

// Inner<T> points keys and children into its own vectors: order - 1 separator slots and order
// child slots. For order 3 that is 2 keys and 3 children. The child slots start null.
template <class T>
class Inner final : public IBTreeInner {
 public:
  explicit Inner(uint32_t order) : keyStore(order - 1), childStore(order, nullptr) {
    keys = keyStore.data();
    children = childStore.data();
    count = 0;
  }
  std::vector<T> keyStore;
  std::vector<IBTreeNode*> childStore;
};

// Ops<T> holds the callbacks the engine uses to allocate, free, compare and visit nodes. Every
// allocation goes through make and destroy. copyNode also passes the copy gate, which lets a test
// make element copies throw.
template <class T>
class Ops : public IBTreeOps {
 public:
  explicit Ops(uint32_t order) : order(order) {}
  uint32_t order;
  IBTreeLeaf* newNode(const void* e) override { return make<Leaf<T>>(*static_cast<const T*>(e)); }
  IBTreeLeaf* copyNode(const IBTreeLeaf* l) override {
    CopyGate::pass();
    return make<Leaf<T>>(valueOf<T>(l));
  }
  IBTreeInner* newInnerNode() override { return make<Inner<T>>(order); }
  // Copies only the separator keys and the child count. The new node's child slots stay null for
  // the caller to fill.
  IBTreeInner* copyInnerNode(const IBTreeInner* n) override {
    Inner<T>* copy = make<Inner<T>>(order);
    copy->keyStore = static_cast<const Inner<T>*>(n)->keyStore;
    // Assigning keyStore may replace the buffer the constructor pointed keys at, so keys is
    // re-pointed afterwards.
    copy->keys = copy->keyStore.data();
    copy->count = n->count;
    return copy;
  }
  void* newKeyBuffer() override { return make<T>(); }
  void deleteNode(IBTreeLeaf* l) override { destroy(static_cast<Leaf<T>*>(l)); }
  void deleteInnerNode(IBTreeInner* n) override { destroy(static_cast<Inner<T>*>(n)); }
  void deleteKeyBuffer(void* b) override { destroy(static_cast<T*>(b)); }
  IBoolean keyLess(const void* a, const void* b) override {
    return *static_cast<const T*>(a) < *static_cast<const T*>(b);
  }
  void copyKey(void* d, uint32_t di, const void* s, uint32_t si) override {
    static_cast<T*>(d)[di] = static_cast<const T*>(s)[si];
  }
  IBoolean keyLessThanNode(const void* b, const IBTreeLeaf* l) override {
    return *static_cast<const T*>(b) < valueOf<T>(l);
  }
  void storeKeyOf(void* b, const IBTreeLeaf* l) override { *static_cast<T*>(b) = valueOf<T>(l); }
  // True when the leaf's element is below separator i. For keys {3} and a leaf holding 2, it
  // returns true: 2 belongs left of that separator.
  IBoolean nodeBelowKeyAt(const void* keys, uint32_t i, const IBTreeLeaf* l) override {
    return valueOf<T>(l) < static_cast<const T*>(keys)[i];
  }
  IBoolean keyBelowKeyAt(const void* keys, uint32_t i, const void* k) override {
    return *static_cast<const T*>(k) < static_cast<const T*>(keys)[i];
  }
  IBoolean elementBelowKeyAt(const void* keys, uint32_t i, const void* e) override {
    // An element is its own key, so the element test is the key test.
    return keyBelowKeyAt(keys, i, e);
  }
  // The opaque IUserFunction is cast back to a function taking T& and the argument. Callers must
  // pass a function of exactly that shape, as addOne<T> and isMultipleOf<T> are.
  IBoolean applyFunction(IUserFunction f, IUserArgument a, IBTreeLeaf* l) override {
    return reinterpret_cast<IBoolean (*)(T&, void*)>(f)(static_cast<Leaf<T>*>(l)->value, a);
  }
  IBoolean applyConstFunction(IUserFunction f, IUserArgument a, const IBTreeLeaf* l) override {
    return reinterpret_cast<IBoolean (*)(const T&, void*)>(f)(valueOf<T>(l), a);
  }
  // The applicator is used as a counter: each visit increments the long it points to and returns
  // 1.
  IBoolean applyApplicator(IUserApplicator a, IBTreeLeaf*) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IBTreeLeaf*) override {
    return ++*static_cast<long*>(a), 1;
  }
  // Order comes from compare on the two values; the user function argument is ignored.
  int compareNodes(IUserFunction, const IBTreeLeaf* a, const IBTreeLeaf* b) override {
    return compare(valueOf<T>(a), valueOf<T>(b));
  }
};

// Checks one subtree; returns its leaves in order through `out`.
template <class T>
void walk(const IBTreeEngine& tree, const IBTreeNode* node, uint32_t depth, bool isRoot,
          std::vector<T>& out) {
  if (node->isLeaf()) {
    // The root is walked at depth 1, so in a tree of height 2 every leaf hangs directly from the
    // root.
    EXPECT_EQ(depth, tree.height) << "every leaf sits at the same depth";
    out.push_back(valueOf<T>(node));
    return;
  }
  auto* n = static_cast<const IBTreeInner*>(node);
  // Fill rule: at most order children. A non-root inner node needs at least (order + 1) / 2
  // children, which is 2 for orders 3 and 4 and 3 for order 5. The root needs at least 2.
  EXPECT_LE(n->count, tree.order);
  EXPECT_GE(n->count, isRoot ? 2u : (tree.order + 1) / 2);
  const T* keys = static_cast<const T*>(n->keys);
  // Child i may hold only values at or above keys[i - 1] and below keys[i]. The first child has no
  // lower bound and the last child none above. begin marks where this child's leaves start in out,
  // so only those leaves are checked.
  for (uint32_t i = 0; i < n->count; ++i) {
    size_t begin = out.size();
    walk<T>(tree, n->children[i], depth + 1, false, out);
    for (size_t j = begin; j < out.size(); ++j) {
      if (i > 0) {
        EXPECT_FALSE(out[j] < keys[i - 1]) << "key below its left separator";
      }
      if (i + 1 < n->count) {
        EXPECT_TRUE(out[j] < keys[i]) << "key not below its right separator";
      }
    }
  }
}

template <class T>
void expectSame(const IBTreeEngine& tree, const std::set<T>& model) {
  std::vector<T> values;
  if (tree.root) walk<T>(tree, tree.root, 1, true, values);
  EXPECT_TRUE(std::equal(values.begin(), values.end(), model.begin(), model.end()));
  EXPECT_EQ(tree.count, model.size());
  EXPECT_EQ(tree.root == nullptr, tree.height == 0);
}

// Typed fixture over LeakCheck, run once for int and once for std::string.
template <class T>
class BTreeTest : public LeakCheck {};
using ElementTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(BTreeTest, ElementTypes);

TYPED_TEST(BTreeTest, RandomOperationsMatchStdSet) {
  using T = TypeParam;
  // Orders from the lowest the engine takes up to wide nodes, odd and even.
  for (uint32_t order : {3u, 4u, 5u, 6u, 7u, 8u, 16u, 33u, 64u}) {
    SCOPED_TRACE(order);
    Ops<T> ops(order);
    IBTreeEngine tree(&ops, order);
    std::set<T> model;
    // Seeding with the order makes each order's run reproducible but different from the others.
    std::mt19937 random(order);
    for (int step = 0; step < 1500; ++step) {
      // Drawing values from only 300 makes inserts often hit existing values and removals often
      // find theirs.
      T v = value<T>(random() % 300);
      // Mix: three in seven steps insert. The rest remove by key, test containment, remove by
      // index, or step to neighbours.
      switch (random() % 7) {
        case 0:
        case 1:
        case 2: {
          IBTreeLeaf* leaf;
          // insert returns 1 only for a new element. Either way, leaf must name the leaf that
          // holds v.
          EXPECT_EQ(tree.insert(&v, leaf), model.insert(v).second ? 1 : 0);
          EXPECT_EQ(valueOf<T>(leaf), v);
          break;
        }
        case 3:
          EXPECT_EQ(tree.removeByKey(&v), model.erase(v) ? 1 : 0);
          break;
        case 4:
          EXPECT_EQ(tree.containsKey(&v), model.count(v) ? 1 : 0);
          break;
        case 5:
          if (!model.empty()) {
            // Indices are 1-based. With 4 elements and a draw of 6, n = 1 + 6 % 4 = 3, the third
            // smallest element.
            uint32_t n = 1 + random() % model.size();
            EXPECT_EQ(*static_cast<T*>(tree.elementAtIndex(n)), *std::next(model.begin(), n - 1));
            tree.removeAtIndex(n);
            model.erase(std::next(model.begin(), n - 1));
          }
          break;
        case 6: {
          IBTreeLeaf* leaf;
          // The moves overwrite their cursor, so each works on its own copy of leaf. Each returns
          // 0 at the matching end of the set.
          if (tree.findElement(&v, leaf)) {
            IBTreeLeaf* next = leaf;
            auto it = std::next(model.find(v));
            EXPECT_EQ(tree.moveToNext(next), it != model.end() ? 1 : 0);
            if (it != model.end()) {
              EXPECT_EQ(valueOf<T>(next), *it);
            }
            IBTreeLeaf* previous = leaf;
            auto at = model.find(v);
            EXPECT_EQ(tree.moveToPrevious(previous), at != model.begin() ? 1 : 0);
            if (at != model.begin()) {
              EXPECT_EQ(valueOf<T>(previous), *std::prev(at));
            }
          }
          break;
        }
      }
      expectSame(tree, model);
      // Stops at the first failure, since later steps would only repeat it.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The searches and the insertion from the root descend by level count; the
// exported subtree steps ask every node whether it is a leaf. Both must agree.
TEST_F(LeakCheck, BTreeSubtreeStepsAgreeWithTheRootOperations) {
  for (uint32_t order : {3u, 4u, 8u}) {
    SCOPED_TRACE(order);
    Ops<int> ops(order);
    IBTreeEngine tree(&ops, order);
    std::set<int> model;
    std::vector<int> evens;
    // The even keys 0 to 118 go in shuffled. Probing -1 to 121 then covers absent keys before,
    // between and after them.
    for (int k = 0; k < 120; k += 2) evens.push_back(k);
    std::shuffle(evens.begin(), evens.end(), std::mt19937(order));
    for (int k : evens) {
      add(tree, &k);
      model.insert(k);
    }
    for (int k = -1; k <= 121; ++k) {
      IBTreeLeaf* fromRoot;
      IBTreeLeaf* below;
      IBoolean found = tree.findKey(&k, fromRoot);
      EXPECT_EQ(found, model.count(k) ? 1 : 0) << k;
      // Each search below the root must agree with the root search in both result and leaf.
      EXPECT_EQ(tree.findKeyBelow(tree.root, &k, below), found);
      EXPECT_EQ(below, fromRoot);
      EXPECT_EQ(tree.findElementBelow(tree.root, &k, below), found);
      EXPECT_EQ(below, fromRoot);
      if (found) {
        EXPECT_EQ(tree.findNodeBelow(tree.root, fromRoot, below), 1);
        EXPECT_EQ(below, fromRoot);
      }
    }

    // Odd keys through insertBelow, with every buffer and node it may use
    // reserved beforehand; a split reaching the top gets the new root that
    // insert would give it.
    for (int k = 1; k < 120; k += 2) {
      IBTreeReserve reserve{};
      reserve.keyBuffer = ops.newKeyBuffer();
      reserve.spareKey = ops.newKeyBuffer();
      reserve.work = ops.newInnerNode();
      // One spare inner node per level, since a split can climb every level up to the root.
      for (; reserve.rightsCount < tree.height; ++reserve.rightsCount)
        reserve.rights[reserve.rightsCount] = ops.newInnerNode();
      IBTreeLeaf* added = ops.newNode(&k);
      IBTreeNode* split = nullptr;
      IBTreeLeaf* leaf = nullptr;
      ASSERT_EQ(tree.insertBelow(tree.root, added, split, reserve, leaf), 1);
      EXPECT_EQ(leaf, added);
      // The test updates count itself, and on a returned split builds the new root. That root's
      // only key is the separator left in keyBuffer; the old root and the split part become its
      // two children.
      ++tree.count;
      if (split) {
        IBTreeInner* top = ops.newInnerNode();
        ops.copyKey(top->keys, 0, reserve.keyBuffer, 0);
        top->children[0] = tree.root;
        top->children[1] = split;
        top->count = 2;
        tree.root = top;
        ++tree.height;
      }
      ops.deleteKeyBuffer(reserve.keyBuffer);
      ops.deleteKeyBuffer(reserve.spareKey);
      ops.deleteInnerNode(reserve.work);
      // Nodes before rightsUsed now belong to the tree. Only the rest are freed.
      for (uint32_t i = reserve.rightsUsed; i < reserve.rightsCount; ++i) ops.deleteInnerNode(reserve.rights[i]);
      model.insert(k);
      expectSame(tree, model);
      EXPECT_EQ(tree.containsKey(&k), 1);
      if (HasFailure()) return;
    }
  }
}

TEST_F(LeakCheck, BTreeSplitOfTheWorkedExample) {
  Ops<int> ops(3);
  IBTreeEngine tree(&ops, 3);
  // Order 3: three keys fill the root with three leaves. A fourth splits it into {1, 2} and {3, 4}
  // under a new root with separator 3.
  for (int k = 1; k <= 3; ++k) add(tree, &k);
  ASSERT_EQ(tree.height, 2u);
  EXPECT_EQ(static_cast<IBTreeInner*>(tree.root)->count, 3u);
  int four = 4;
  add(tree, &four);
  ASSERT_EQ(tree.height, 3u);
  auto* top = static_cast<IBTreeInner*>(tree.root);
  EXPECT_EQ(static_cast<int*>(top->keys)[0], 3);
  auto* left = static_cast<IBTreeInner*>(top->children[0]);
  auto* right = static_cast<IBTreeInner*>(top->children[1]);
  EXPECT_EQ(valueOf<int>(left->children[0]), 1);
  EXPECT_EQ(valueOf<int>(left->children[1]), 2);
  EXPECT_EQ(valueOf<int>(right->children[0]), 3);
  EXPECT_EQ(valueOf<int>(right->children[1]), 4);

  IBTreeEngine single(&ops, 3);
  int five = 5, two = 2;
  add(single, &five);
  add(single, &two);
  // With two elements the root has two leaves. Its separator, 5, is the value of the right leaf.
  auto* root = static_cast<IBTreeInner*>(single.root);
  EXPECT_EQ(valueOf<int>(root->children[0]), 2);
  EXPECT_EQ(static_cast<int*>(root->keys)[0], 5);
  IBTreeLeaf* last;
  // At the last leaf, moveToNext returns 0 and leaves the cursor null.
  single.moveToLast(last);
  EXPECT_EQ(single.moveToNext(last), 0);
  EXPECT_EQ(last, nullptr);
}

TYPED_TEST(BTreeTest, AllocationFailureInInsertAndCopy) {
  using T = TypeParam;
  for (uint32_t order : {3u, 4u}) {
    SCOPED_TRACE(order);
    Ops<T> ops(order);
    IBTreeEngine tree(&ops, order);
    std::set<T> model;
    std::mt19937 random(7);
    // Every insertion is first tried with each of its allocations failing.
    for (int i = 0; i < 120; ++i) {
      T v = value<T>(random() % 1000);
      // k is how many allocations may pass before one fails. Starting at 0 and rising until insert
      // completes fails each allocation of this insertion once. After every failure the tree must
      // still match the unchanged model.
      for (long k = 0;; ++k) {
        AllocationGate::failAfter(k);
        IBTreeLeaf* leaf;
        try {
          IBoolean added = tree.insert(&v, leaf);
          // The model changes only on success, so a failed attempt must leave the tree exactly as
          // it was.
          EXPECT_EQ(added, model.insert(v).second ? 1 : 0);
          break;
        } catch (IOutOfMemory&) {
          expectSame(tree, model);
        }
      }
      AllocationGate::never();
    }
    expectSame(tree, model);
    // The tree holds enough elements that a copy makes more than 60 allocations, so every k here
    // must make the copy throw.
    for (long k = 0; k < 60; ++k) {
      AllocationGate::failAfter(k);
      EXPECT_THROW(IBTreeEngine copy(tree, &ops), IOutOfMemory);
      IBTreeEngine target(&ops, order);
      T one = value<T>(1);
      AllocationGate::never();
      // target gets one element with failures off. A failing assignment must then leave target
      // empty: its old content is gone and no partial copy is kept.
      add(target, &one);
      AllocationGate::failAfter(k);
      EXPECT_THROW(target = tree, IOutOfMemory);
      EXPECT_EQ(target.root, nullptr);
      EXPECT_EQ(target.count, 0u);
    }
    AllocationGate::never();
    IBTreeEngine copy(tree, &ops);
    expectSame(copy, model);
    EXPECT_EQ(copy.compareWith(tree, nullptr), 0);
    EXPECT_EQ(copy.containsAllKeysOf(tree), 1);
    IBTreeLeaf* leaf;
    // Re-inserting the copy's own elements finds each one already present, so the contents stay as
    // they were.
    copy.insertAllOf(copy.root, leaf);
    expectSame(copy, model);
    int three = 3;
    uint32_t removed = copy.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<T>), &three);
    // The same predicate and argument, applied to the model, give the expected count and contents.
    size_t expected = std::erase_if(model, [&](const T& v) { return isMultipleOf<T>(v, &three); });
    EXPECT_EQ(removed, expected);
    expectSame(copy, model);
    long calls = 0;
    EXPECT_EQ(copy.forEachRead(reinterpret_cast<IUserFunction>(&addOne<T>), &calls), 1);
    EXPECT_EQ(calls, static_cast<long>(model.size()));
    // One tree must not own another tree's leaf. For an empty copy the test passes null and
    // expects 1.
    EXPECT_EQ(tree.ownsNode(copy.root ? IBTreeEngine::firstLeafOf(copy.root) : nullptr),
              copy.root ? 0 : 1);
  }
}

// Below order 3 the engine's splits and merges do not hold (a split of a
// full node of order 2 leaves a node with one child, which removal cannot
// merge): a tree of such an order takes no element. Every insertion raises
// IInvalidParameter, reported, and the tree stays empty.
TEST_F(LeakCheck, BTreeOfAnOrderBelowThreeTakesNoElement) {
  for (uint32_t order : {0u, 1u, 2u}) {
    SCOPED_TRACE(order);
    Ops<int> ops(3);  // room enough whatever the engine does
    IBTreeEngine tree(&ops, order);
    int one = 1;
    IBTreeLeaf* leaf = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(tree.insert(&one, leaf), IInvalidParameter);
    EXPECT_THROW(tree.insertOrReplace(&one), IInvalidParameter);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("B-tree order below 3"), std::string::npos) << report;
    EXPECT_NE(report.find("   file: IIBSTKSS\n"), std::string::npos) << report;
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.count, 0u);
    EXPECT_EQ(tree.height, 0u);
  }
}

// A copy stopped by any exception of the element's own, not only by
// IOutOfMemory, frees the part already copied and passes the exception on:
// nothing of the copy is left, and nothing is freed twice.
TYPED_TEST(BTreeTest, OtherExceptionsInACopyFreeThePartialCopy) {
  using T = TypeParam;
  for (uint32_t order : {3u, 4u}) {
    SCOPED_TRACE(order);
    Ops<T> ops(order);
    IBTreeEngine tree(&ops, order);
    std::set<T> model;
    for (int i = 0; i < 40; ++i) {
      T v = value<T>(i * 13 % 41);
      add(tree, &v);
      model.insert(v);
    }
    // Snapshot of live objects. Each failed copy must return exactly to it.
    const long live = Live::objects;
    for (long k = 0; k < 40; ++k) {
      SCOPED_TRACE(k);
      // k stays below the tree's 40 distinct values (13 and 41 share no factor), so every copy
      // attempt is expected to throw.
      CopyGate::failAfter(k);
      EXPECT_THROW(IBTreeEngine copy(tree, &ops), ElementCopyFailure);
      EXPECT_EQ(Live::objects, live) << "the partial copy is freed";
      IBTreeEngine target(&ops, order);
      T one = value<T>(1);
      // insert uses newNode, which does not pass the copy gate, so target can be filled while the
      // gate is armed.
      add(target, &one);
      CopyGate::failAfter(k);
      EXPECT_THROW(target = tree, ElementCopyFailure);
      EXPECT_EQ(target.root, nullptr);
      EXPECT_EQ(target.count, 0u);
      EXPECT_EQ(Live::objects, live);
    }
    CopyGate::never();
    expectSame(tree, model);
  }
}

TEST_F(LeakCheck, BTreeElementByKeyThrows) {
  Ops<int> ops(4);
  IBTreeEngine tree(&ops, 4);
  int one = 1, two = 2;
  add(tree, &one);
  ::testing::internal::CaptureStderr();
  // A missing key raises INotContainsKeyException and writes a report to stderr.
  EXPECT_THROW(tree.readElementByKey(&two), INotContainsKeyException);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("   file: IIBSTKSS\n   line: 365."),
            std::string::npos);
}

// Every order of inserting keys 1 to n, each followed by every order of
// removing them, with a cursor recorded on every element after the
// insertions and read after each removal: the leaf still holds its element
// and steps to its neighbours. Orders 3 and 4; n up to 5 in `make test`, up
// to 6 with QVRNCC_WALK=whole (`make walk-qvrncc`).
TEST_F(LeakCheck, BTreeEveryInsertionAndRemovalOrder) {
  const char* walk = std::getenv("QVRNCC_WALK");
  bool whole = walk && std::strcmp(walk, "whole") == 0;
  int maxKeys = whole ? 6 : 5;
  long cases = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t order : {3u, 4u}) {
    Ops<int> ops(order);
    for (int n = 1; n <= maxKeys; ++n) {
      std::vector<int> inserts(n);
      for (int k = 0; k < n; ++k) inserts[k] = k + 1;
      // inserts starts sorted, and removals is re-sorted for each insertion order, so
      // next_permutation visits all n! orders of each. For n = 5 that is 120 × 120 = 14400 cases
      // per tree order.
      do {
        std::vector<int> removals(inserts);
        std::sort(removals.begin(), removals.end());
        do {
          ++cases;
          IBTreeEngine tree(&ops, order);
          std::set<int> model;
          std::map<int, IBTreeLeaf*> cursors;
          for (int k : inserts) {
            IBTreeLeaf* leaf = nullptr;
            ASSERT_EQ(tree.insert(&k, leaf), 1);
            model.insert(k);
            cursors[k] = leaf;
            expectSame(tree, model);
          }
          for (int k : removals) {
            ASSERT_EQ(tree.removeByKey(&k), 1);
            model.erase(k);
            // The removed key's leaf is freed, so its cursor is dropped before the others are
            // checked.
            cursors.erase(k);
            expectSame(tree, model);
            for (auto& [key, leaf] : cursors) {
              EXPECT_EQ(valueOf<int>(leaf), key) << "a recorded cursor names another element";
              auto at = model.find(key);
              IBTreeLeaf* step = leaf;
              EXPECT_EQ(tree.moveToNext(step), std::next(at) != model.end() ? 1 : 0);
              if (std::next(at) != model.end()) {
                EXPECT_EQ(valueOf<int>(step), *std::next(at));
              }
              step = leaf;
              EXPECT_EQ(tree.moveToPrevious(step), at != model.begin() ? 1 : 0);
              if (at != model.begin()) {
                EXPECT_EQ(valueOf<int>(step), *std::prev(at));
              }
            }
            if (::testing::Test::HasFailure()) {
              ADD_FAILURE() << "order " << order << ", keys " << n;
              return;
            }
          }
        } while (std::next_permutation(removals.begin(), removals.end()));
      } while (std::next_permutation(inserts.begin(), inserts.end()));
    }
  }
  // Reports the number of cases and the elapsed time, so slice and whole runs can be compared.
  std::printf("walk B-tree insertion and removal orders: %ld cases (%s) in %.2f s\n", cases,
              whole ? "whole" : "slice",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
