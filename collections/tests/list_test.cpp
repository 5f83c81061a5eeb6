// Linked sequence engine beside std::list, with a test-side walker of both
// link directions and the ends after every step.
#include <list>

#include "qvrncc/ilist.h"
#include "support.h"

namespace {
using namespace testside;

template <class T>
struct Node : IListNode {
  // The element sits after the header, with both links starting as null. valueOf is valid only for
  // nodes made this way.
  explicit Node(const T& v) : IListNode{nullptr, nullptr}, value(v) {}
  T value;
};
template <class T>
const T& valueOf(const IListNode* n) {
  return static_cast<const Node<T>*>(n)->value;
}

template <class T>
class Ops : public IListOps {
 public:
  // Copies go through make, so the gate can fail them during copies and insertAllOf.
  IListNode* copyNode(const IListNode* n) override { return make<Node<T>>(valueOf<T>(n)); }
  void deleteNode(IListNode* n) override { destroy(static_cast<Node<T>*>(n)); }
  IBoolean applyFunction(IUserFunction f, IUserArgument a, IListNode* n) override {
    return reinterpret_cast<IBoolean (*)(T&, void*)>(f)(static_cast<Node<T>*>(n)->value, a);
  }
  IBoolean applyConstFunction(IUserFunction f, IUserArgument a, const IListNode* n) override {
    return reinterpret_cast<IBoolean (*)(const T&, void*)>(f)(valueOf<T>(n), a);
  }
  // Counts each call in the long that a points to and returns 1 so the walk goes on.
  IBoolean applyApplicator(IUserApplicator a, IListNode*) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IListNode*) override {
    return ++*static_cast<long*>(a), 1;
  }
  // Compares by the value's first character class only when asked to, so
  // stability can be seen: function non-null compares value / 10.
  int compareNodes(IUserFunction f, const IListNode* a, const IListNode* b) override {
    if (f) return reinterpret_cast<int (*)(const T&, const T&)>(f)(valueOf<T>(a), valueOf<T>(b));
    // With no function, the values are compared by the test's general compare.
    return compare(valueOf<T>(a), valueOf<T>(b));
  }
};

template <class T>
void expectSame(const IListEngine& list, const std::list<T>& model) {
  // Walks forward, checking that each prev link names the node before it and that last is the
  // final node. Then it walks back from last, so a broken link in either direction shows as a
  // mismatch.
  std::list<T> forward, backward;
  const IListNode* previous = nullptr;
  for (const IListNode* n = list.first; n; n = n->next) {
    EXPECT_EQ(n->prev, previous);
    forward.push_back(valueOf<T>(n));
    previous = n;
  }
  EXPECT_EQ(list.last, previous);
  for (const IListNode* n = list.last; n; n = n->prev) backward.push_front(valueOf<T>(n));
  EXPECT_EQ(forward, model);
  EXPECT_EQ(backward, model);
  EXPECT_EQ(list.count, model.size());
  // The engine's own check must agree with the links that were walked.
  EXPECT_EQ(list.checkInvariants(), 1);
}

template <class T>
class ListTest : public LeakCheck {};
using ElementTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(ListTest, ElementTypes);

TYPED_TEST(ListTest, RandomOperationsMatchStdList) {
  using T = TypeParam;
  Ops<T> ops;
  IListEngine list(&ops);
  std::list<T> model;
  std::mt19937 random(5);
  for (int step = 0; step < 1500; ++step) {
    T v = value<T>(step);
    uint32_t size = list.count;
    // n is a 1-based index from 1 to size, or 0 on an empty list so index operations are skipped.
    // For example, size 4 gives 1 to 4.
    uint32_t n = size ? 1 + random() % size : 0;
    switch (random() % 9) {
      case 8:
        if (n) {
          list.removeAtIndex(n);
          model.erase(std::next(model.begin(), n - 1));
        }
        break;
      case 0:
        list.insertFront(make<Node<T>>(v));
        model.push_front(v);
        break;
      case 1:
        list.insertBack(make<Node<T>>(v));
        model.push_back(v);
        break;
      case 2: {
        // at ranges from 1 to size+1. At size+1 the value is appended.
        uint32_t at = 1 + random() % (size + 1);
        list.insertAtIndex(at, make<Node<T>>(v));
        model.insert(std::next(model.begin(), at - 1), v);
        break;
      }
      case 3:
        if (n) {
          IListNode* node;
          // moveToIndex sets node to the node at 1-based position n.
          list.moveToIndex(n, node);
          list.insertBefore(node, make<Node<T>>(v));
          model.insert(std::next(model.begin(), n - 1), v);
        }
        break;
      case 4:
        if (n) {
          IListNode* node;
          list.moveToIndex(n, node);
          list.insertAfter(node, make<Node<T>>(v));
          // Inserting after position n puts the value at 0-based index n of the model.
          model.insert(std::next(model.begin(), n), v);
        }
        break;
      case 5:
        if (n) {
          list.removeAtIndex(n);
          model.erase(std::next(model.begin(), n - 1));
        }
        break;
      case 6:
        if (n) {
          if (random() % 2) {
            list.removeFront();
            model.pop_front();
          } else {
            list.removeBack();
            model.pop_back();
          }
        }
        break;
      case 7:
        if (random() % 20 == 0) {
          int seven = 7;
          // std::erase_if on a list returns the number removed, which must equal removeIf's count.
          EXPECT_EQ(list.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<T>), &seven),
                    std::erase_if(model, [&](const T& w) { return isMultipleOf<T>(w, &seven); }));
        }
        break;
    }
    expectSame(list, model);
    if (::testing::Test::HasFailure()) break;
  }
}

// Orders only by tens, so values such as 12 and 17 compare equal. A stable sort must then keep
// their input order.
int byTens(const int& a, const int& b) { return a / 10 - b / 10; }

TEST_F(LeakCheck, ListSortIsStableAndKeepsTheEnds) {
  Ops<int> ops;
  IListEngine list(&ops);
  std::list<int> model;
  std::mt19937 random(9);
  for (int i = 0; i < 200; ++i) {
    int v = static_cast<int>(random() % 1000);
    list.insertBack(make<Node<int>>(v));
    model.push_back(v);
  }
  list.sortWith(reinterpret_cast<IUserFunction>(&byTens));
  std::vector<int> expected(model.begin(), model.end());
  // A stable_sort on the same key defines the only order a stable sort may give.
  std::stable_sort(expected.begin(), expected.end(), [](int a, int b) { return a / 10 < b / 10; });
  expectSame(list, std::list<int>(expected.begin(), expected.end()));

  IListEngine small(&ops);
  for (int v : {3, 1, 2}) small.insertBack(make<Node<int>>(v));
  IListNode* three;
  // Takes the node that holds 3, which is first before the sort.
  small.moveToFirst(three);
  small.sortWith(nullptr);
  // After sorting, that same node is last, so the sort relinks nodes rather than moving values.
  EXPECT_EQ(small.last, three);
  expectSame(small, std::list<int>{1, 2, 3});
  EXPECT_EQ(small.ownsNode(nullptr), 0);
  EXPECT_EQ(small.atFront(nullptr), 0);
  EXPECT_EQ(small.ownsNode(three), 1);

  IListEngine shorter(&ops);
  for (int v : {1, 2}) shorter.insertBack(make<Node<int>>(v));
  // The order is lexicographic. {1,2} is a prefix of {1,2,3}, so the shorter list compares as -1.
  EXPECT_EQ(shorter.compareWith(small, nullptr), -1);
  EXPECT_EQ(small.compareWith(shorter, nullptr), 1);
  IListEngine gap(&ops);
  for (int v : {1, 3}) gap.insertBack(make<Node<int>>(v));
  // {1,3} against {1,2,3}: 3 is greater than 2 at the second place, so the result is 1.
  EXPECT_EQ(gap.compareWith(small, nullptr), 1);
}

TYPED_TEST(ListTest, InsertAllOfItselfAndFailedCopies) {
  using T = TypeParam;
  Ops<T> ops;
  IListEngine list(&ops);
  std::list<T> model;
  for (int i = 0; i < 20; ++i) {
    list.insertBack(make<Node<T>>(value<T>(i)));
    model.push_back(value<T>(i));
  }
  // Inserting a list into itself appends the original 20 values exactly once, without reaching the
  // nodes it has just added.
  list.insertAllOf(list);
  std::list<T> doubled = model;
  doubled.insert(doubled.end(), model.begin(), model.end());
  expectSame(list, doubled);

  // The doubled list has 40 nodes. Each k makes the k+1-th allocation fail.
  for (long k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    AllocationGate::failAfter(k);
    // A failed copy construction must free what it had copied, which LeakCheck verifies.
    EXPECT_THROW(IListEngine copy(list, &ops), IOutOfMemory);
    AllocationGate::never();
    IListEngine target(&ops);
    AllocationGate::failAfter(k);
    EXPECT_THROW(target.insertAllOf(list), IOutOfMemory);
    AllocationGate::never();
    // The nodes copied before the failure stay, in order.
    std::list<T> prefix(doubled.begin(), std::next(doubled.begin(), k));
    expectSame(target, prefix);
  }
  IListEngine copy(list, &ops);
  expectSame(copy, doubled);
  EXPECT_EQ(copy.compareWith(list, nullptr), 0);
  long calls = 0;
  // forEachApply returns 1 when every call returns 1, and calls shows one call per node.
  EXPECT_EQ(copy.forEachApply(&calls), 1);
  EXPECT_EQ(calls, 40);
}

}  // namespace
