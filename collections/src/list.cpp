// Linked sequence engine.
#include "qvrncc/ilist.h"

IListEngine::IListEngine(IListOps* ops) : first(nullptr), last(nullptr), count(0), ops(ops) {}

IListEngine::IListEngine(const IListEngine& source, IListOps* ops)
    : first(nullptr), last(nullptr), count(0), ops(ops) {
  // A constructor that throws runs no destructor: free the partial copy here.
  try {
    insertAllOf(source);
  } catch (...) {
    clear();
    throw;
  }
}

IListEngine::~IListEngine() { clear(); }

// The next link is read before deleteNode, because the node's memory is gone after that call. The
// list is left empty and usable.
void IListEngine::clear() {
  for (IListNode* node = first; node;) {
    IListNode* next = node->next;
    ops->deleteNode(node);
    node = next;
  }
  first = last = nullptr;
  count = 0;
}

// follower is the node that will come after newNode: node's old next, or the old first when node
// is null. On an empty list, node and last are both null, so newNode becomes both first and last.
IListNode* IListEngine::insertAfter(IListNode* node, IListNode* newNode) {
  IListNode* follower = node ? node->next : first;
  newNode->next = follower;
  newNode->prev = node;
  if (follower) follower->prev = newNode;
  if (node) node->next = newNode;
  if (!node) first = newNode;
  if (node == last) last = newNode;
  ++count;
  return newNode;
}

// node must not be null. At the front, node->prev is null, so this becomes an insert at the front.
IListNode* IListEngine::insertBefore(IListNode* node, IListNode* newNode) {
  return insertAfter(node->prev, newNode);
}
IListNode* IListEngine::insertFront(IListNode* newNode) { return insertAfter(nullptr, newNode); }
IListNode* IListEngine::insertBack(IListNode* newNode) { return insertAfter(last, newNode); }

// For n of 2 or more, the loop walks to node n-1 and inserts after it. For n = 3, the loop runs
// once and reaches the second node, so the new node becomes the third. Nothing checks that n stays
// within 1 .. count+1.
IListNode* IListEngine::insertAtIndex(uint32_t n, IListNode* newNode) {
  if (n == 1) return insertFront(newNode);
  IListNode* node = first;
  for (uint32_t i = 2; i < n; ++i) node = node->next;
  return insertAfter(node, newNode);
}

// node must belong to this list. The ends and the neighbours' links are updated before deleteNode
// frees the node. For a single node, first and last both become null.
IListEngine& IListEngine::removeAt(IListNode* node) {
  if (node == first) first = node->next;
  if (node == last) last = node->prev;
  if (node->next) node->next->prev = node->prev;
  if (node->prev) node->prev->next = node->next;
  ops->deleteNode(node);
  --count;
  return *this;
}

IListEngine& IListEngine::removeFront() { return removeAt(first); }
IListEngine& IListEngine::removeBack() { return removeAt(last); }
// n must lie in 1 .. count.
IListEngine& IListEngine::removeAtIndex(uint32_t n) {
  IListNode* node;
  return removeAt(moveToIndex(n, node));
}

// next is saved before the user function runs, because removeAt deletes the current node. Returns
// how many nodes were removed.
uint32_t IListEngine::removeIf(IUserFunction function, IUserArgument argument) {
  uint32_t removed = 0;
  for (IListNode* node = first; node;) {
    IListNode* next = node->next;
    if (ops->applyFunction(function, argument, node)) {
      removeAt(node);
      ++removed;
    }
    node = next;
  }
  return removed;
}

IBoolean IListEngine::moveToFirst(IListNode*& node) const {
  node = first;
  return node != nullptr;
}
IBoolean IListEngine::moveToLast(IListNode*& node) const {
  node = last;
  return node != nullptr;
}
IBoolean IListEngine::moveToNext(IListNode*& node) const {
  node = node->next;
  return node != nullptr;
}
IBoolean IListEngine::moveToPrevious(IListNode*& node) const {
  node = node->prev;
  return node != nullptr;
}
// Walks n-1 links from first, so both n = 1 and n = 0 give the first node.
IListNode* IListEngine::moveToIndex(uint32_t n, IListNode*& node) const {
  node = first;
  for (uint32_t i = 1; i < n; ++i) node = node->next;
  return node;
}

IBoolean IListEngine::atFront(const IListNode* node) const { return node && node == first; }
IBoolean IListEngine::atBack(const IListNode* node) const { return node && node == last; }

// Linear walk; finds only nodes reachable from first.
IBoolean IListEngine::ownsNode(const IListNode* node) const {
  if (!node) return 0;
  for (const IListNode* at = first; at; at = at->next)
    if (at == node) return 1;
  return 0;
}

IBoolean IListEngine::isEmpty() const { return count == 0; }
uint32_t IListEngine::elementCount() const { return count; }
IBoolean IListEngine::constantQuery() const { return 0; }

// Stops at the first node whose call returns 0 and returns 0. It returns 1 only when every node
// returned non-zero, which includes the empty list.
IBoolean IListEngine::forEach(IUserFunction function, IUserArgument argument) {
  for (IListNode* node = first; node; node = node->next)
    if (!ops->applyFunction(function, argument, node)) return 0;
  return 1;
}
IBoolean IListEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  for (const IListNode* node = first; node; node = node->next)
    if (!ops->applyConstFunction(function, argument, node)) return 0;
  return 1;
}
IBoolean IListEngine::forEachApply(IUserApplicator applicator) {
  for (IListNode* node = first; node; node = node->next)
    if (!ops->applyApplicator(applicator, node)) return 0;
  return 1;
}
IBoolean IListEngine::forEachApplyRead(IUserApplicator applicator) const {
  for (const IListNode* node = first; node; node = node->next)
    if (!ops->applyConstApplicator(applicator, node)) return 0;
  return 1;
}

void IListEngine::insertAllOf(const IListEngine& other) {
  // Copy exactly the nodes the other list holds now: a list inserted into
  // itself must not meet its own copies.
  uint32_t remaining = other.count;
  for (const IListNode* node = other.first; node && remaining; node = node->next, --remaining)
    insertBack(ops->copyNode(node));
}

// Compares node pairs in order, and the first non-zero result decides. When one list is a prefix
// of the other, the shorter list is smaller: (1,2) against (1,2,3) gives -1.
int IListEngine::compareWith(const IListEngine& other, IUserFunction function) const {
  const IListNode* own = first;
  const IListNode* theirs = other.first;
  while (own && theirs) {
    int c = ops->compareNodes(function, own, theirs);
    if (c != 0) return c;
    own = own->next;
    theirs = theirs->next;
  }
  if (own) return 1;
  if (theirs) return -1;
  return 0;
}

// Bubble sort that relinks nodes rather than moving elements, so every node pointer stays with its
// element. Only a result above 0 causes a swap, so equal elements keep their order. end marks the
// last node of the unsorted part.
IListEngine& IListEngine::sortWith(IUserFunction function) {
  if (!first) return *this;
  IListNode* end = last;
  while (first != end) {
    IListNode* n = first;
    while (n != end) {
      IListNode* m = n->next;
      if (ops->compareNodes(function, n, m) > 0) {
        // Swap n and m in the chain; n moves one place on.
        IListNode* before = n->prev;
        IListNode* after = m->next;
        n->next = after;
        m->prev = before;
        if (after) after->prev = n;
        if (before) before->next = m;
        n->prev = m;
        m->next = n;
        // After the swap, n sits where end was, so end follows it and the pass ends.
        if (m == end) end = n;
        if (m == last) last = n;
        if (n == first) first = m;
      } else {
        n = m;
      }
    }
    // The largest element of the pass now sits at end, so the unsorted part shrinks by one node.
    // Sorting stops when end reaches first.
    end = end->prev;
  }
  return *this;
}

// Checks that first has no prev, that every back link matches, and that the node count equals
// count. Stopping once the walk passes count keeps a cyclic chain from looping forever. last is
// not checked.
IBoolean IListEngine::checkInvariants() const {
  if (first && first->prev) return 0;
  uint32_t nodes = 0;
  for (const IListNode* node = first; node; node = node->next) {
    if (node->next && node->next->prev != node) return 0;
    if (++nodes > count) return 0;
  }
  return nodes == count;
}
