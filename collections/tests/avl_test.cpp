// AVL-tree engine beside std::set, with a test-side invariant walker after
// every step and allocation failures injected into inserts and copies.
#include <algorithm>
#include <set>

#include "qvrncc/iavl.h"
#include "support.h"

namespace {
using namespace testside;

// Every node the engine handles here comes from this Ops, which is what the static_casts below
// rely on.
template <class T>
struct Node : IAvlNode {
  explicit Node(const T& v) : value(v) {}
  T value;
};
template <class T>
const T& valueOf(const IAvlNode* n) {
  return static_cast<const Node<T>*>(n)->value;
}

template <class T>
class Ops : public IAvlOps {
 public:
  // Counts newNode calls, so a test can see that inserting a present key allocates nothing.
  long newNodes = 0;
  IAvlNode* newNode(const void* e) override {
    ++newNodes;
    return make<Node<T>>(*static_cast<const T*>(e));
  }
  IAvlNode* copyNode(const IAvlNode* n) override {
    // Node copies pass through CopyGate, so the copy tests can make one fail part way.
    CopyGate::pass();
    return make<Node<T>>(valueOf<T>(n));
  }
  void deleteNode(IAvlNode* n) override { destroy(static_cast<Node<T>*>(n)); }
  void* elementOf(IAvlNode* n) override { return &static_cast<Node<T>*>(n)->value; }
  const void* elementOf(const IAvlNode* n) override { return &valueOf<T>(n); }
  const void* keyOf(const IAvlNode* n) override { return &valueOf<T>(n); }
  int compareToElement(const IAvlNode* n, const void* e) override {
    return compare(valueOf<T>(n), *static_cast<const T*>(e));
  }
  // Elements are their own keys.
  int compareToKey(const IAvlNode* n, const void* k) override { return compareToElement(n, k); }
  void assignElement(IAvlNode* n, const void* e) override {
    static_cast<Node<T>*>(n)->value = *static_cast<const T*>(e);
  }
  IBoolean applyFunction(IUserFunction f, IUserArgument a, IAvlNode* n) override {
    return reinterpret_cast<IBoolean (*)(T&, void*)>(f)(static_cast<Node<T>*>(n)->value, a);
  }
  IBoolean applyConstFunction(IUserFunction f, IUserArgument a, const IAvlNode* n) override {
    return reinterpret_cast<IBoolean (*)(const T&, void*)>(f)(valueOf<T>(n), a);
  }
  // In these tests the applicator argument is a long counter: each call adds one and the walk
  // continues.
  IBoolean applyApplicator(IUserApplicator a, IAvlNode* n) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IAvlNode* n) override {
    return ++*static_cast<long*>(a), 1;
  }
  // The comparison function is ignored; values compare directly.
  int compareNodes(IUserFunction, const IAvlNode* a, const IAvlNode* b) override {
    return compare(valueOf<T>(a), valueOf<T>(b));
  }
};

// Walks the tree on its own: order, parent links, balances, count. Returns height.
template <class T>
int walk(const IAvlNode* node, const IAvlNode* parent, std::vector<T>& out) {
  // Recursive in-order walk with its own checks: each parent link, balance as right height minus
  // left height, and a balance of at most 1 either way; an empty link gives height 0, a leaf 1.
  if (!node) return 0;
  EXPECT_EQ(node->parent, parent);
  int left = walk<T>(node->left, node, out);
  out.push_back(valueOf<T>(node));
  int right = walk<T>(node->right, node, out);
  EXPECT_EQ(node->balance, right - left);
  EXPECT_LE(std::abs(right - left), 1);
  return 1 + std::max(left, right);
}

template <class T>
void expectSame(const IAvlEngine& tree, const std::set<T>& model) {
  std::vector<T> values;
  walk<T>(tree.root, nullptr, values);
  // The in-order values must equal the set's ordered contents.
  EXPECT_TRUE(std::equal(values.begin(), values.end(), model.begin(), model.end()));
  EXPECT_EQ(tree.count, model.size());
  EXPECT_EQ(tree.checkInvariants(), 1);
}

template <class T>
class AvlTest : public LeakCheck {};
using ElementTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(AvlTest, ElementTypes);

TYPED_TEST(AvlTest, RandomOperationsMatchStdSet) {
  using T = TypeParam;
  Ops<T> ops;
  IAvlEngine tree(&ops);
  std::set<T> model;
  // A fixed seed gives the same 3000 steps on every run; keys come from 200 values, so inserts,
  // hits and misses all occur.
  std::mt19937 random(1);
  for (int step = 0; step < 3000; ++step) {
    T v = value<T>(random() % 200);
    // Six cases with insert weighted twice, so the tree tends to grow.
    switch (random() % 6) {
      case 0:
      case 1: {
        IAvlNode* node;
        // insert gives 1 only for a new key; node names the key's node either way.
        EXPECT_EQ(tree.insert(&v, node), model.insert(v).second ? 1 : 0);
        EXPECT_EQ(valueOf<T>(node), v);
        break;
      }
      case 2:
        EXPECT_EQ(tree.removeByKey(&v), model.erase(v) ? 1 : 0);
        break;
      case 3:
        EXPECT_EQ(tree.containsKey(&v), model.count(v) ? 1 : 0);
        break;
      case 4:
        if (!model.empty()) {
          // Indexes are 1-based.
          uint32_t n = 1 + random() % model.size();
          EXPECT_EQ(*static_cast<const T*>(tree.elementAtIndex(n)), *std::next(model.begin(), n - 1));
          tree.removeAtIndex(n);
          model.erase(std::next(model.begin(), n - 1));
        }
        break;
      case 5:
        if (!model.empty()) {
          if (random() % 2) {
            tree.removeFront();
            model.erase(model.begin());
          } else {
            tree.removeBack();
            model.erase(std::prev(model.end()));
          }
        }
        break;
    }
    expectSame(tree, model);
    // Stop after the first failing step.
    if (::testing::Test::HasFailure()) break;
  }
}

TYPED_TEST(AvlTest, TraversalRemoveIfAndCompare) {
  using T = TypeParam;
  Ops<T> ops;
  IAvlEngine tree(&ops);
  std::set<T> model;
  for (int i = 1; i <= 30; ++i) {
    // i * 7 % 31 takes each value 1..30 once, since 7 and 31 are coprime; ten of them are
    // multiples of 3.
    T v = value<T>(i * 7 % 31);
    tree.insert(&v);
    model.insert(v);
  }
  IAvlNode* node;
  std::vector<T> forward, backward;
  for (IBoolean more = tree.moveToFirst(node); more; more = tree.moveToNext(node))
    forward.push_back(valueOf<T>(node));
  for (IBoolean more = tree.moveToLast(node); more; more = tree.moveToPrevious(node))
    backward.push_back(valueOf<T>(node));
  EXPECT_TRUE(std::equal(forward.begin(), forward.end(), model.begin(), model.end()));
  EXPECT_TRUE(std::equal(backward.begin(), backward.end(), model.rbegin(), model.rend()));

  IAvlEngine copy(tree, &ops);
  EXPECT_EQ(tree.compareWith(copy, nullptr), 0);
  EXPECT_EQ(tree.containsAllKeysOf(copy), 1);
  int three = 3;
  uint32_t removed = tree.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<T>), &three);
  EXPECT_EQ(removed, 10u);
  std::erase_if(model, [&](const T& v) { return isMultipleOf<T>(v, &three); });
  expectSame(tree, model);
  EXPECT_NE(tree.compareWith(copy, nullptr), 0);
  EXPECT_EQ(tree.containsAllKeysOf(copy), 0);
  long calls = 0;
  EXPECT_EQ(tree.forEach(reinterpret_cast<IUserFunction>(&addOne<T>), &calls), 1);
  // 20 elements remain after removing 10, so forEach counts 20 and forEachApplyRead raises the
  // counter to 40.
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(tree.forEachApplyRead(&calls), 1);
  EXPECT_EQ(calls, 40);

  // insertAllOf of the tree into itself changes nothing.
  tree.insertAllOf(tree);
  expectSame(tree, model);
  tree.insertAllOf(copy);
  // Inserting the copy brings back the removed keys, giving the original 30.
  expectSame(tree, std::set<T>(forward.begin(), forward.end()));
  // The test expects ownsNode to answer 1 for null and 0 for a node of another tree.
  EXPECT_EQ(tree.ownsNode(nullptr), 1);
  IAvlNode* foreign;
  copy.moveToFirst(foreign);
  EXPECT_EQ(tree.ownsNode(foreign), 0);
}

TEST_F(LeakCheck, AvlShapesOfTheWorkedExamples) {
  Ops<int> ops;
  // Keys 1,2,3 and 3,1,2 both need a rebalance and end with 2 at the root over 1 and 3.
  for (auto keys : {std::vector<int>{1, 2, 3}, std::vector<int>{3, 1, 2}}) {
    IAvlEngine tree(&ops);
    for (int k : keys) tree.insert(&k);
    EXPECT_EQ(valueOf<int>(tree.root), 2);
    EXPECT_EQ(tree.root->balance, 0);
    EXPECT_EQ(valueOf<int>(tree.root->left), 1);
    EXPECT_EQ(valueOf<int>(tree.root->right), 3);
  }
  IAvlEngine tree(&ops);
  int one = 1, two = 2;
  tree.insert(&one);
  long before = ops.newNodes;
  IAvlNode* node;
  EXPECT_EQ(tree.insert(&one, node), 0);
  EXPECT_EQ(ops.newNodes, before);  // no new node for a present key
  tree.insert(&two);
  IAvlEngine bigger(&ops);
  for (int k : {1, 2, 3}) bigger.insert(&k);
  // {1, 2} against {1, 2, 3}: the shorter tree compares lower.
  EXPECT_EQ(tree.compareWith(bigger, nullptr), -1);
  // With 2 inserted after 1, the root 1 has only a right child, so its balance is +1.
  ASSERT_EQ(tree.root->balance, 1);
  tree.root->balance = -1;  // spoil a balance by hand
  EXPECT_EQ(tree.checkInvariants(), 0);
  // The balance is put back before the tree is destroyed.
  tree.root->balance = 1;
}

TEST_F(LeakCheck, AvlElementByKeyThrowsAndLeavesTheTree) {
  Ops<int> ops;
  IAvlEngine tree(&ops);
  int one = 1, two = 2;
  tree.insert(&one);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(tree.elementByKey(&two), INotContainsKeyException);
  // The report written to stderr names the engine's throw line.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("line: 624."), std::string::npos);
  // The failed lookup leaves the tree as it was.
  EXPECT_EQ(*static_cast<int*>(tree.elementByKey(&one)), 1);
  EXPECT_EQ(tree.count, 1u);
}

TYPED_TEST(AvlTest, AllocationFailureInCopyAndInsert) {
  using T = TypeParam;
  Ops<T> ops;
  IAvlEngine source(&ops);
  std::set<T> model;
  for (int i = 0; i < 40; ++i) {
    T v = value<T>(i * 13 % 41);
    source.insert(&v);
    model.insert(v);
  }
  for (long k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    AllocationGate::failAfter(k);
    EXPECT_THROW(IAvlEngine copy(source, &ops), IOutOfMemory);
    IAvlEngine target(&ops);
    T v = value<T>(999);
    target.insert(&v);
    AllocationGate::failAfter(k);
    EXPECT_THROW(target = source, IOutOfMemory);
    // An assignment stopped by IOutOfMemory leaves the target empty, not holding its old element.
    EXPECT_EQ(target.root, nullptr);
    EXPECT_EQ(target.count, 0u);
    AllocationGate::failAfter(0);
    // With failAfter(0) the insert of a new key fails, and the source must stay as it was.
    EXPECT_THROW(source.insert(&v), IOutOfMemory);
    expectSame(source, model);
  }
  AllocationGate::never();
  IAvlEngine copy(source, &ops);
  expectSame(copy, model);
}

// A copy stopped by any exception of the element's own, not only by
// IOutOfMemory, frees the part already copied and passes the exception on:
// nothing of the copy is left, and nothing is freed twice (the fixture counts).
TYPED_TEST(AvlTest, OtherExceptionsInACopyFreeThePartialCopy) {
  using T = TypeParam;
  Ops<T> ops;
  IAvlEngine source(&ops);
  std::set<T> model;
  for (int i = 0; i < 40; ++i) {
    T v = value<T>(i * 13 % 41);
    source.insert(&v);
    model.insert(v);
  }
  // Each failed copy must bring the live-object count back to this value.
  const long live = Live::objects;
  for (long k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    CopyGate::failAfter(k);
    EXPECT_THROW(IAvlEngine copy(source, &ops), ElementCopyFailure);
    EXPECT_EQ(Live::objects, live) << "the partial copy is freed";
    IAvlEngine target(&ops);
    T v = value<T>(999);
    target.insert(&v);
    CopyGate::failAfter(k);
    EXPECT_THROW(target = source, ElementCopyFailure);
    EXPECT_EQ(target.root, nullptr);
    EXPECT_EQ(target.count, 0u);
    EXPECT_EQ(Live::objects, live);
  }
  CopyGate::never();
  // None of the failed copies changed the source.
  expectSame(source, model);
}

}  // namespace
