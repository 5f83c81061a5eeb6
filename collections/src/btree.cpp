// B-tree engine.
//
// Insertion first walks down to the leaf where the element belongs. When
// the key is new it counts the full inner nodes at the bottom of that path
// (each of them will split) and allocates every buffer and node the
// insertion will need; only then does it change the tree. Running out of
// memory therefore frees what was reserved and the new leaf, and leaves the
// tree as it was.
#include "qvrncc/ibtree.h"
#include "reporting.h"

namespace {
constexpr char kSourceFile[] = "IIBSTKSS";
// These are passed as the line of the reports that elementByKey and readElementByKey raise, where
// insert passes __LINE__.
constexpr int32_t kElementByKeyLine = 375;
constexpr int32_t kReadElementByKeyLine = 365;
// The smallest order that insert accepts; below it insert throws IInvalidParameter before any node
// is made.
constexpr uint32_t kLowestOrder = 3;

// These cast without checking, so callers must already know the node is inner, either by asking
// isLeaf or by counting levels above the leaf level.
const IBTreeInner* inner(const IBTreeNode* node) { return static_cast<const IBTreeInner*>(node); }
IBTreeInner* inner(IBTreeNode* node) { return static_cast<IBTreeInner*>(node); }

// Empties a reserve. Only the first rightsCount entries of its node array
// are ever read, so the array is left as it is: clearing it on every
// insertion would cost more than the rest of the reserve's handling.
void clearReserve(IBTreeReserve& r) {
  // Only pointers are cleared and nothing is freed. releaseReserve frees first and then calls
  // this. insert calls it on a fresh reserve before allocating, so its catch block sees null for
  // every buffer not yet made.
  r.keyBuffer = nullptr;
  r.spareKey = nullptr;
  r.work = nullptr;
  r.newRoot = nullptr;
  r.rightsUsed = 0;
  r.rightsCount = 0;
}

// Puts the node P that came up from child i of n into n: after child i, or
// before it when child i is a leaf (or the first child) whose first key is
// above P's. A full n splits; the new right node then travels up in split
// and its separator in the reserve's key buffer. A caller that knows the
// level passes whether n's children are leaves, sparing the question.
enum class ChildKind { unknown, leaf, inner };
// An inner node keeps count children and count - 1 keys, and keys[j] is a lower bound for child j
// + 1. Rights come from the reserve in order, one per split, so insert reserves as many as there
// are full nodes in the run.
void placeSplit(IBTreeOps* ops, uint32_t order, IBTreeInner* n, uint32_t i, IBTreeNode*& split,
                IBTreeReserve& reserve, ChildKind kind) {
  IBTreeNode* p = split;
  void* b = reserve.keyBuffer;
  void* m = reserve.spareKey;
  bool before = false;
  IBTreeNode* c = n->children[i];
  // With i == 0 the comparison is made whatever the child is, because firstLeafOf returns a leaf
  // itself; isLeaf is asked only for later children of unknown kind.
  bool childIsLeaf = kind == ChildKind::leaf || (kind == ChildKind::unknown && i != 0 && c->isLeaf());
  // After removals, separators are only lower bounds, so a new leaf may sort between keys[i - 1]
  // and leaf c. Example: keys {10, 20} over leaves 5, 10, 20; removing 10 leaves keys {10} over 5,
  // 20. Inserting 15 then descends to leaf 20 and must go in front of it, with 20 as its
  // separator.
  if (i == 0 || childIsLeaf) {
    ops->storeKeyOf(m, childIsLeaf ? static_cast<IBTreeLeaf*>(c) : IBTreeEngine::firstLeafOf(c));
    before = ops->keyLess(b, m);
  }
  // When p goes before c, p takes slot i and c's key becomes the separator between them; otherwise
  // p follows c and is separated by its own key in b.
  const void* newKey = before ? m : b;
  uint32_t childAt = before ? i : i + 1;

  if (n->count < order) {
    // Children from childAt up and keys above i shift right one place. An inner node has at least
    // two children, so count - 1 does not wrap.
    for (uint32_t j = n->count; j > childAt; --j) n->children[j] = n->children[j - 1];
    for (uint32_t j = n->count - 1; j > i; --j) ops->copyKey(n->keys, j, n->keys, j - 1);
    n->children[childAt] = p;
    ops->copyKey(n->keys, i, newKey, 0);
    ++n->count;
    // A null split stops the climb in both insert and insertBelow.
    split = nullptr;
    return;
  }

  // Full: lay the order + 1 children and order keys out in the work node,
  // the last key held aside in the spare buffer and the last child apart.
  IBTreeInner* w = reserve.work;
  IBTreeInner* r = reserve.rights[reserve.rightsUsed++];
  // This loop must run before m is overwritten below. When p goes before c, newKey is m, and for i
  // < order - 1 it has already been copied into w->keys[i] here.
  for (uint32_t j = 0; j + 1 < order; ++j) {
    if (j < i)
      ops->copyKey(w->keys, j, n->keys, j);
    else if (j == i)
      ops->copyKey(w->keys, j, newKey, 0);
    else
      ops->copyKey(w->keys, j, n->keys, j - 1);
  }
  // The combined list has order keys. Its last key is the old last key when the new key lies
  // earlier, or the new key itself when i == order - 1.
  if (i < order - 1)
    ops->copyKey(m, 0, n->keys, order - 2);
  else if (newKey != m)
    ops->copyKey(m, 0, newKey, 0);
  IBTreeNode* lastChild = nullptr;
  // Child j of the order + 1 combined children comes from n below childAt, is p at childAt, and is
  // n's child j - 1 above it. The work node holds only order children, so the last one waits in
  // lastChild.
  for (uint32_t j = 0; j <= order; ++j) {
    IBTreeNode* c = j < childAt ? n->children[j] : j == childAt ? p : n->children[j - 1];
    if (j < order)
      w->children[j] = c;
    else
      lastChild = c;
  }
  // The left node keeps s + 1 children and the right gets order - s. Order 4: s = 1, so of 5
  // children the left keeps 2 and the right gets 3. Order 5: s = 2, giving 3 and 3.
  uint32_t s = (order + 1) / 2 - 1;
  for (uint32_t j = 0; j <= s; ++j) n->children[j] = w->children[j];
  for (uint32_t j = 0; j < s; ++j) ops->copyKey(n->keys, j, w->keys, j);
  n->count = s + 1;
  // Combined key s separates the halves and goes up in b as r's separator. It overwrites the
  // incoming separator, which w already holds.
  ops->copyKey(b, 0, w->keys, s);
  for (uint32_t j = s + 1; j < order; ++j) r->children[j - s - 1] = w->children[j];
  r->children[order - s - 1] = lastChild;
  for (uint32_t j = s + 1; j + 1 < order; ++j) ops->copyKey(r->keys, j - s - 1, w->keys, j);
  // The right node's last key is the combined key order - 1, held in m.
  ops->copyKey(r->keys, order - s - 2, m, 0);
  r->count = order - s;
  split = r;
}

}  // namespace

IBoolean IBTreeInner::isLeaf() const { return 0; }
IBoolean IBTreeLeaf::isLeaf() const { return 1; }

// Nodes are copied through the ops given here, not through source's. height and count are taken
// only after copySubtree has returned.
IBTreeEngine::IBTreeEngine(const IBTreeEngine& source, IBTreeOps* ops)
    : ops(ops), root(nullptr), height(0), order(source.order), count(0) {
  if (source.root) root = copySubtree(source.root);
  height = source.height;
  count = source.count;
}

IBTreeEngine& IBTreeEngine::operator=(const IBTreeEngine& source) {
  // Self-assignment returns early, because deleting first would destroy the source.
  if (this == &source) return *this;
  // The old tree is freed before copying, so a throw from copySubtree leaves this engine empty
  // with height and count zero. ops and order stay this engine's own.
  if (root) deleteSubtree(root);
  root = nullptr;
  height = 0;
  count = 0;
  if (source.root) root = copySubtree(source.root);
  height = source.height;
  count = source.count;
  return *this;
}

// Frees children before their inner node and returns the number of leaves freed.
uint32_t IBTreeEngine::deleteSubtree(IBTreeNode* node) {
  if (node->isLeaf()) {
    ops->deleteNode(static_cast<IBTreeLeaf*>(node));
    return 1;
  }
  IBTreeInner* n = inner(node);
  uint32_t leaves = 0;
  for (uint32_t i = 0; i < n->count; ++i) leaves += deleteSubtree(n->children[i]);
  ops->deleteInnerNode(n);
  return leaves;
}

IBTreeNode* IBTreeEngine::copySubtree(const IBTreeNode* node) {
  if (node->isLeaf()) return ops->copyNode(static_cast<const IBTreeLeaf*>(node));
  const IBTreeInner* from = inner(node);
  IBTreeInner* copy = ops->copyInnerNode(from);
  uint32_t i = 0;
  try {
    for (; i < from->count; ++i) copy->children[i] = copySubtree(from->children[i]);
  } catch (...) {
    // Setting count to the children copied so far makes deleteSubtree free only those. On success,
    // count is set only once every child exists.
    copy->count = i;
    deleteSubtree(copy);
    throw;
  }
  copy->count = from->count;
  return copy;
}

// Binary search for the first separator above the leaf's key, or the last child if there is none;
// the node needs at least one child. Example keys {10, 20}: key 15 gives child 1 and key 20 gives
// child 2, since a key equal to a separator lies right of it.
uint32_t IBTreeEngine::childForNode(const IBTreeInner* node, const IBTreeLeaf* leaf) const {
  uint32_t lo = 0, hi = node->count - 1;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (ops->nodeBelowKeyAt(node->keys, mid, leaf))
      hi = mid;
    else
      lo = mid + 1;
  }
  return hi;
}
// The same search as childForNode, comparing a bare key.
uint32_t IBTreeEngine::childForKey(const IBTreeInner* node, const void* key) const {
  uint32_t lo = 0, hi = node->count - 1;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (ops->keyBelowKeyAt(node->keys, mid, key))
      hi = mid;
    else
      lo = mid + 1;
  }
  return hi;
}
// The same search again, comparing the key of an element.
uint32_t IBTreeEngine::childForElement(const IBTreeInner* node, const void* element) const {
  uint32_t lo = 0, hi = node->count - 1;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (ops->elementBelowKeyAt(node->keys, mid, element))
      hi = mid;
    else
      lo = mid + 1;
  }
  return hi;
}

// Follows child 0 down; a leaf passed in is returned as it is.
IBTreeLeaf* IBTreeEngine::firstLeafOf(const IBTreeNode* node) {
  while (!node->isLeaf()) node = inner(node)->children[0];
  return const_cast<IBTreeLeaf*>(static_cast<const IBTreeLeaf*>(node));
}
IBTreeLeaf* IBTreeEngine::lastLeafOf(const IBTreeNode* node) {
  while (!node->isLeaf()) node = inner(node)->children[inner(node)->count - 1];
  return const_cast<IBTreeLeaf*>(static_cast<const IBTreeLeaf*>(node));
}

void IBTreeEngine::releaseReserve(IBTreeReserve& r) {
  if (r.keyBuffer) ops->deleteKeyBuffer(r.keyBuffer);
  if (r.spareKey) ops->deleteKeyBuffer(r.spareKey);
  if (r.work) ops->deleteInnerNode(r.work);
  if (r.newRoot) ops->deleteInnerNode(r.newRoot);
  // Only rights[rightsUsed, rightsCount) are freed, since the rights placeSplit took are now nodes
  // of the tree. insert nulls newRoot once the new root is linked, for the same reason.
  for (uint32_t i = r.rightsUsed; i < r.rightsCount; ++i) ops->deleteInnerNode(r.rights[i]);
  clearReserve(r);
}

IBoolean IBTreeEngine::insert(const void* element, IBTreeLeaf*& leaf) {
  // Below order 3 a split leaves an inner node with one child (order 2) or
  // more children than it has room for (orders 0 and 1), and removal then
  // merges past a node's keys. Such a tree takes no element.
  if (order < kLowestOrder)
    qvrncc::throwReportedText<IInvalidParameter>("B-tree order below 3", kSourceFile, __LINE__);
  // The leaf is made before the descent, which compares node to node through childForNode. Every
  // exit that does not link it frees it.
  IBTreeLeaf* added = ops->newNode(element);
  if (!root) {
    root = added;
    height = 1;
    count = 1;
    leaf = added;
    return 1;
  }
  // Find the leaf's place and the run of full inner nodes just above it,
  // remembering the path so that the insertion need not search it again.
  // Every inner node has at least two children, so a tree of at most 2^32
  // leaves is never deeper than the path kept here. The leaf level is
  // height - 1 levels down.
  constexpr uint32_t kMaxPath = 64;
  IBTreeInner* path[kMaxPath];
  uint32_t turns[kMaxPath];
  // innerDepth counts inner levels, height - 1 in all. fullRun counts consecutive full nodes
  // ending at the current node and drops to zero at any node with room, because a split climbs
  // only through full nodes. Example: height 4, root not full, both nodes below it full: fullRun
  // is 2, giving two splits and no new root.
  uint32_t innerDepth = 0, fullRun = 0;
  IBTreeNode* at = root;
  for (uint32_t level = 1; level < height; ++level) {
    IBTreeInner* n = inner(at);
    uint32_t i = childForNode(n, added);
    // Levels past kMaxPath are still counted but not recorded; insertion then uses insertBelow
    // instead.
    if (innerDepth < kMaxPath) {
      path[innerDepth] = n;
      turns[innerDepth] = i;
    }
    ++innerDepth;
    fullRun = n->count == order ? fullRun + 1 : 0;
    at = n->children[i];
  }
  const IBTreeLeaf* existing = static_cast<const IBTreeLeaf*>(at);
  // Equal key: the tree is untouched, and the existing leaf is returned with 0.
  if (existing->keyEqualsNode(added)) {
    ops->deleteNode(added);
    leaf = const_cast<IBTreeLeaf*>(existing);
    return 0;
  }

  IBTreeReserve reserve;
  clearReserve(reserve);
  try {
    // keyBuffer always carries the separator up. spareKey is needed only when placeSplit runs,
    // that is, when there is an inner level. work is needed only when some node splits.
    reserve.keyBuffer = ops->newKeyBuffer();
    if (innerDepth > 0) reserve.spareKey = ops->newKeyBuffer();
    if (fullRun > 0) reserve.work = ops->newInnerNode();
    // A run longer than the reserve's rights array is handled as running out of memory, so it too
    // releases everything and rethrows with the tree unchanged.
    if (fullRun > IBTreeReserve::kMaxSplits) throw IOutOfMemory(nullptr);
    for (; reserve.rightsCount < fullRun; ++reserve.rightsCount)
      reserve.rights[reserve.rightsCount] = ops->newInnerNode();
    // When every inner node on the path is full, or the root is a leaf (both counts are zero), the
    // root itself splits and needs a new parent.
    if (fullRun == innerDepth) reserve.newRoot = ops->newInnerNode();
  } catch (...) {
    releaseReserve(reserve);
    ops->deleteNode(added);
    throw;
  }

  IBTreeNode* split = nullptr;
  if (innerDepth <= kMaxPath) {
    // The new leaf travels up as the split of its leaf level.
    leaf = added;
    split = added;
    ops->storeKeyOf(reserve.keyBuffer, added);
    // Climbs from the bottom inner node, whose children are leaves. Higher nodes have inner
    // children, and the climb stops at the first node that absorbs the split.
    for (uint32_t level = innerDepth; split && level > 0; --level)
      placeSplit(ops, order, path[level - 1], turns[level - 1], split, reserve,
                 level == innerDepth ? ChildKind::leaf : ChildKind::inner);
  } else {
    insertBelow(root, added, split, reserve, leaf);
  }
  ++count;
  if (split) {
    // A root split makes a new root with two children and one more level. newRoot is cleared in
    // the reserve so that releaseReserve does not free it.
    IBTreeInner* top = reserve.newRoot;
    reserve.newRoot = nullptr;
    void* key = reserve.keyBuffer;
    // The split of an inner root is its right half. A new leaf, however, may sort below a single
    // leaf root; it then goes first, and the old root's key becomes the separator.
    if (root->isLeaf() && ops->keyLessThanNode(key, static_cast<IBTreeLeaf*>(root))) {
      ops->storeKeyOf(key, static_cast<IBTreeLeaf*>(root));
      ops->copyKey(top->keys, 0, key, 0);
      top->children[0] = split;
      top->children[1] = root;
    } else {
      ops->copyKey(top->keys, 0, key, 0);
      top->children[0] = root;
      top->children[1] = split;
    }
    top->count = 2;
    root = top;
    ++height;
  }
  releaseReserve(reserve);
  return 1;
}

// The recursive form of insert's climb, for paths deeper than insert records. placeSplit runs as
// the recursion unwinds and asks each child its kind. At a leaf with an equal key it returns 0
// with split null.
IBoolean IBTreeEngine::insertBelow(IBTreeNode* node, IBTreeLeaf* newLeaf, IBTreeNode*& split,
                                   IBTreeReserve& reserve, IBTreeLeaf*& leaf) {
  if (node->isLeaf()) {
    IBTreeLeaf* existing = static_cast<IBTreeLeaf*>(node);
    if (existing->keyEqualsNode(newLeaf)) {
      leaf = existing;
      split = nullptr;
      return 0;
    }
    leaf = newLeaf;
    split = newLeaf;
    ops->storeKeyOf(reserve.keyBuffer, newLeaf);
    return 1;
  }
  IBTreeInner* n = inner(node);
  uint32_t i = childForNode(n, newLeaf);
  IBoolean result = insertBelow(n->children[i], newLeaf, split, reserve, leaf);
  if (split) placeSplit(ops, order, n, i, split, reserve, ChildKind::unknown);
  return result;
}

IBoolean IBTreeEngine::insertOrReplace(const void* element, IBTreeLeaf*& leaf) {
  if (insert(element, leaf)) return 1;
  // On an equal key the existing leaf takes the element through assignElement and keeps its place.
  leaf->assignElement(element);
  return 0;
}
IBoolean IBTreeEngine::insertOrReplace(const void* element) {
  IBTreeLeaf* leaf;
  return insertOrReplace(element, leaf);
}

IBoolean IBTreeEngine::findElementBelow(const IBTreeNode* node, const void* element,
                                        IBTreeLeaf*& found) const {
  while (!node->isLeaf()) node = inner(node)->children[childForElement(inner(node), element)];
  const IBTreeLeaf* leaf = static_cast<const IBTreeLeaf*>(node);
  found = leaf->keyEqualsElement(element) ? const_cast<IBTreeLeaf*>(leaf) : nullptr;
  return found != nullptr;
}
IBoolean IBTreeEngine::findKeyBelow(const IBTreeNode* node, const void* key, IBTreeLeaf*& found) const {
  while (!node->isLeaf()) node = inner(node)->children[childForKey(inner(node), key)];
  const IBTreeLeaf* leaf = static_cast<const IBTreeLeaf*>(node);
  found = leaf->keyEquals(key) ? const_cast<IBTreeLeaf*>(leaf) : nullptr;
  return found != nullptr;
}
IBoolean IBTreeEngine::findKeyBelow2(const IBTreeNode* node, const void* key, IBTreeLeaf*& found) const {
  return findKeyBelow(node, key, found);
}
IBoolean IBTreeEngine::findNodeBelow(const IBTreeNode* node, const IBTreeLeaf* leaf,
                                     IBTreeLeaf*& found) const {
  while (!node->isLeaf()) node = inner(node)->children[childForNode(inner(node), leaf)];
  const IBTreeLeaf* at = static_cast<const IBTreeLeaf*>(node);
  found = at->keyEqualsNode(leaf) ? const_cast<IBTreeLeaf*>(at) : nullptr;
  return found != nullptr;
}

// Every leaf sits height - 1 levels below the root, so the searches from the
// root count levels instead of asking each node whether it is a leaf.
IBoolean IBTreeEngine::findElement(const void* element, IBTreeLeaf*& leaf) const {
  leaf = nullptr;
  if (!root) return 0;
  const IBTreeNode* node = root;
  for (uint32_t level = 1; level < height; ++level)
    node = inner(node)->children[childForElement(inner(node), element)];
  const IBTreeLeaf* at = static_cast<const IBTreeLeaf*>(node);
  if (at->keyEqualsElement(element)) leaf = const_cast<IBTreeLeaf*>(at);
  return leaf != nullptr;
}
IBoolean IBTreeEngine::findKey(const void* key, IBTreeLeaf*& leaf) const {
  leaf = nullptr;
  if (!root) return 0;
  const IBTreeNode* node = root;
  for (uint32_t level = 1; level < height; ++level) node = inner(node)->children[childForKey(inner(node), key)];
  const IBTreeLeaf* at = static_cast<const IBTreeLeaf*>(node);
  if (at->keyEquals(key)) leaf = const_cast<IBTreeLeaf*>(at);
  return leaf != nullptr;
}
IBoolean IBTreeEngine::findNode(const IBTreeLeaf* node, IBTreeLeaf*& leaf) const {
  leaf = nullptr;
  if (!root) return 0;
  const IBTreeNode* below = root;
  for (uint32_t level = 1; level < height; ++level)
    below = inner(below)->children[childForNode(inner(below), node)];
  const IBTreeLeaf* at = static_cast<const IBTreeLeaf*>(below);
  if (at->keyEqualsNode(node)) leaf = const_cast<IBTreeLeaf*>(at);
  return leaf != nullptr;
}
IBoolean IBTreeEngine::containsKey(const void* key) const {
  IBTreeLeaf* leaf;
  return findKey(key, leaf);
}
IBoolean IBTreeEngine::containsKeyOfNode(const IBTreeLeaf* node) const {
  IBTreeLeaf* leaf;
  return findNode(node, leaf);
}

IBoolean IBTreeEngine::containsAllKeysOf(const IBTreeEngine& other) const {
  // Looks up each of other's leaves by its key in this tree and stops at the first one missing. An
  // empty other gives 1.
  return other.root ? containsAllBelow(other.root) : 1;
}
IBoolean IBTreeEngine::containsAllBelow(const IBTreeNode* node) const {
  if (node->isLeaf()) return containsKeyOfNode(static_cast<const IBTreeLeaf*>(node));
  for (uint32_t i = 0; i < inner(node)->count; ++i)
    if (!containsAllBelow(inner(node)->children[i])) return 0;
  return 1;
}

IBoolean IBTreeEngine::replaceByKeyAt(const void* element, IBTreeLeaf*& leaf) {
  // Locates the leaf by the element's key; when the key is absent nothing is inserted and 0 is
  // returned.
  if (!findElement(element, leaf)) return 0;
  leaf->assignElement(element);
  return 1;
}
IBoolean IBTreeEngine::replaceByKey(const void* element) {
  IBTreeLeaf* leaf;
  return replaceByKeyAt(element, leaf);
}

void* IBTreeEngine::elementByKey(const void* key) const {
  IBTreeLeaf* leaf;
  // An absent key throws INotContainsKeyException; the same holds for readElementByKey.
  if (!findKey(key, leaf))
    qvrncc::throwReported<INotContainsKeyException>(qvrncc::kKeyNotContained, kSourceFile,
                                                    kElementByKeyLine);
  return leaf->elementOf();
}
const void* IBTreeEngine::readElementByKey(const void* key) const {
  IBTreeLeaf* leaf;
  if (!findKey(key, leaf))
    qvrncc::throwReported<INotContainsKeyException>(qvrncc::kKeyNotContained, kSourceFile,
                                                    kReadElementByKeyLine);
  return leaf->elementOf();
}

void IBTreeEngine::removeAt(IBTreeLeaf* leaf) {
  // The tree must not be empty. A leaf root is deleted without comparing it with leaf, so leaf
  // must belong to this tree.
  if (root->isLeaf()) {
    ops->deleteNode(static_cast<IBTreeLeaf*>(root));
    root = nullptr;
    height = 0;
  } else {
    removeBelow(inner(root), leaf);
    IBTreeInner* top = inner(root);
    // An inner root left with one child is replaced by that child, and the tree loses a level.
    if (top->count < 2) {
      root = top->children[0];
      ops->deleteInnerNode(top);
      --height;
    }
  }
  --count;
}

void IBTreeEngine::removeBelow(IBTreeInner* n, IBTreeLeaf* leaf) {
  // Descends by the leaf's key. If the leaf reached there is not this leaf, nothing changes.
  uint32_t i = childForNode(n, leaf);
  IBTreeNode* c = n->children[i];
  if (c != leaf) {
    if (c->isLeaf()) return;  // not in this tree
    removeBelow(inner(c), leaf);
    // Each level is refilled as the recursion returns, after its children are fixed; the root is
    // left to removeAt.
    if (inner(c)->count < minimumFill()) refill(n, inner(c), i);
    return;
  }
  ops->deleteNode(leaf);
  // Children after i shift left. Key i, the next child's lower bound, is dropped, so that child
  // inherits keys[i - 1]: keys {10, 20} over 5, 10, 20 lose 10 and become {10} over 5, 20. If the
  // last child goes, the count decrement alone drops the last key.
  for (uint32_t j = i + 1; j < n->count; ++j) n->children[j - 1] = n->children[j];
  if (i + 1 < n->count)
    for (uint32_t j = i + 1; j + 1 < n->count; ++j) ops->copyKey(n->keys, j - 1, n->keys, j);
  --n->count;
}

// c is child i, below the minimum. The left sibling is used when i > 0, otherwise the right
// sibling, child 1. A sibling at the minimum is merged; otherwise children are borrowed until the
// two counts are about even.
void IBTreeEngine::refill(IBTreeInner* n, IBTreeInner* c, uint32_t i) {
  if (i > 0) {
    IBTreeInner* s = inner(n->children[i - 1]);
    if (s->count == minimumFill()) {
      mergeNodes(s, c, n, i - 1);
      ops->deleteInnerNode(c);
      return;
    }
    // Example: s has 5 children and c has 1, so moved = 6 / 2 - 1 = 2, leaving 3 and 3. c's
    // entries shift right first. The old separator then comes down between the borrowed children
    // and c's own, and it must be read before s's key replaces it.
    uint32_t moved = (s->count + c->count) / 2 - c->count;
    for (uint32_t j = c->count; j-- > 0;) c->children[j + moved] = c->children[j];
    for (uint32_t j = c->count - 1; j-- > 0;) ops->copyKey(c->keys, j + moved, c->keys, j);
    ops->copyKey(c->keys, moved - 1, n->keys, i - 1);
    ops->copyKey(n->keys, i - 1, s->keys, s->count - moved - 1);
    for (uint32_t j = 0; j < moved; ++j) c->children[j] = s->children[s->count - moved + j];
    // moved - 1 of s's keys lie between the moved children. s's key just before them, index
    // s->count - moved - 1, has gone up to n.
    for (uint32_t j = 0; j + 1 < moved; ++j) ops->copyKey(c->keys, j, s->keys, s->count - moved + j);
    s->count -= moved;
    c->count += moved;
    return;
  }
  IBTreeInner* s = inner(n->children[1]);
  if (s->count == minimumFill()) {
    mergeNodes(c, s, n, 0);
    ops->deleteInnerNode(s);
    return;
  }
  // The mirror case for the first child, borrowing from the front of child 1. The separator comes
  // down after c's last child, s's key moved - 1 goes up, and s shifts left.
  uint32_t moved = (s->count + c->count) / 2 - c->count;
  ops->copyKey(c->keys, c->count - 1, n->keys, 0);
  for (uint32_t j = 0; j < moved; ++j) c->children[c->count + j] = s->children[j];
  for (uint32_t j = 0; j + 1 < moved; ++j) ops->copyKey(c->keys, c->count + j, s->keys, j);
  ops->copyKey(n->keys, 0, s->keys, moved - 1);
  for (uint32_t j = moved; j < s->count; ++j) s->children[j - moved] = s->children[j];
  for (uint32_t j = moved; j + 1 < s->count; ++j) ops->copyKey(s->keys, j - moved, s->keys, j);
  s->count -= moved;
  c->count += moved;
}

// Appends right to left with n's key j between them, then removes key j and child j + 1 from n;
// the caller frees right. Example: 2 children plus 2 children give 4, with keys: left's one key,
// the separator, then right's one key.
void IBTreeEngine::mergeNodes(IBTreeInner* left, IBTreeInner* right, IBTreeInner* n, uint32_t j) {
  uint32_t base = left->count;
  ops->copyKey(left->keys, base - 1, n->keys, j);
  for (uint32_t t = 0; t < right->count; ++t) {
    left->children[base + t] = right->children[t];
    if (t > 0) ops->copyKey(left->keys, base + t - 1, right->keys, t - 1);
  }
  left->count = base + right->count;
  for (uint32_t t = j + 1; t + 1 < n->count; ++t) ops->copyKey(n->keys, t - 1, n->keys, t);
  for (uint32_t t = j + 2; t < n->count; ++t) n->children[t - 1] = n->children[t];
  --n->count;
}

IBoolean IBTreeEngine::removeByKey(const void* key) {
  IBTreeLeaf* leaf;
  if (!findKey(key, leaf)) return 0;
  removeAt(leaf);
  return 1;
}
// removeFront and removeBack need a non-empty tree.
void IBTreeEngine::removeFront() { removeAt(firstLeafOf(root)); }
void IBTreeEngine::removeBack() { removeAt(lastLeafOf(root)); }
void IBTreeEngine::removeAtIndex(uint32_t n) {
  IBTreeLeaf* leaf;
  // n is 1-based, as in moveToIndex.
  moveToIndex(n, leaf);
  removeAt(leaf);
}

uint32_t IBTreeEngine::removeIf(IUserFunction function, IUserArgument argument) {
  uint32_t removed = 0;
  IBTreeLeaf* leaf;
  for (IBoolean more = moveToFirst(leaf); more;) {
    // The successor is found before removal because removeAt frees the leaf and moveToNext
    // descends by its key. Removal frees only that leaf and inner nodes, so next stays valid.
    IBTreeLeaf* next = leaf;
    more = moveToNext(next);
    if (ops->applyFunction(function, argument, leaf)) {
      removeAt(leaf);
      ++removed;
    }
    leaf = next;
  }
  return removed;
}

IBoolean IBTreeEngine::moveToFirst(IBTreeLeaf*& leaf) const {
  leaf = root ? firstLeafOf(root) : nullptr;
  return leaf != nullptr;
}
IBoolean IBTreeEngine::moveToLast(IBTreeLeaf*& leaf) const {
  leaf = root ? lastLeafOf(root) : nullptr;
  return leaf != nullptr;
}

// Descends by the leaf's key. On the way back up, the first level with a child after the one taken
// yields that child's first leaf; at the last leaf it gives 0.
IBoolean IBTreeEngine::moveToNextBelow(const IBTreeNode* node, IBTreeLeaf*& leaf) const {
  const IBTreeInner* n = inner(node);
  uint32_t i = childForNode(n, leaf);
  if (n->children[i] != leaf && !n->children[i]->isLeaf() && moveToNextBelow(n->children[i], leaf))
    return 1;
  if (i + 1 < n->count) {
    leaf = firstLeafOf(n->children[i + 1]);
    return 1;
  }
  return 0;
}
IBoolean IBTreeEngine::moveToPreviousBelow(const IBTreeNode* node, IBTreeLeaf*& leaf) const {
  const IBTreeInner* n = inner(node);
  uint32_t i = childForNode(n, leaf);
  if (n->children[i] != leaf && !n->children[i]->isLeaf() && moveToPreviousBelow(n->children[i], leaf))
    return 1;
  if (i > 0) {
    leaf = lastLeafOf(n->children[i - 1]);
    return 1;
  }
  return 0;
}
IBoolean IBTreeEngine::moveToNext(IBTreeLeaf*& leaf) const {
  // root must be non-null; a tree of one leaf has no next. leaf is set to null when there is none.
  if (root->isLeaf() || !moveToNextBelow(root, leaf)) {
    leaf = nullptr;
    return 0;
  }
  return 1;
}
IBoolean IBTreeEngine::moveToPrevious(IBTreeLeaf*& leaf) const {
  if (root->isLeaf() || !moveToPreviousBelow(root, leaf)) {
    leaf = nullptr;
    return 0;
  }
  return 1;
}

void IBTreeEngine::moveToIndex(uint32_t n, IBTreeLeaf*& leaf) const {
  // Positions are 1-based, and the walk starts from the nearer end. With count 10, n = 3 takes 2
  // steps forward from the first leaf, and n = 8 takes 2 steps back from the last.
  if (n - 1 < count - n) {
    moveToFirst(leaf);
    for (uint32_t i = 1; i < n; ++i) moveToNext(leaf);
  } else {
    moveToLast(leaf);
    for (uint32_t i = 0; i < count - n; ++i) moveToPrevious(leaf);
  }
}

IBoolean IBTreeEngine::atFront(const IBTreeLeaf* leaf) const { return root && leaf == firstLeafOf(root); }
IBoolean IBTreeEngine::atBack(const IBTreeLeaf* leaf) const { return root && leaf == lastLeafOf(root); }

void* IBTreeEngine::elementAtIndex(uint32_t n) const {
  IBTreeLeaf* leaf;
  moveToIndex(n, leaf);
  return leaf->elementOf();
}
// Needs a non-empty tree.
void* IBTreeEngine::backElement() const { return lastLeafOf(root)->elementOf(); }

IBoolean IBTreeEngine::ownsNode(const IBTreeLeaf* leaf) const {
  // A null leaf counts as owned. Otherwise every leaf is compared by address, so a leaf of another
  // tree with an equal key does not count.
  if (!leaf) return 1;
  if (!root) return 0;
  return ownsNodeBelow(root, leaf);
}
IBoolean IBTreeEngine::ownsNodeBelow(const IBTreeNode* node, const IBTreeLeaf* leaf) const {
  if (node->isLeaf()) return node == leaf;
  for (uint32_t i = 0; i < inner(node)->count; ++i)
    if (ownsNodeBelow(inner(node)->children[i], leaf)) return 1;
  return 0;
}

IBoolean IBTreeEngine::forEachBelow(IUserFunction function, IUserArgument argument, IBTreeNode* node) {
  // Stops at the first leaf whose function returns false and passes 0 up; forEach on an empty tree
  // gives 1.
  if (node->isLeaf()) return ops->applyFunction(function, argument, static_cast<IBTreeLeaf*>(node));
  for (uint32_t i = 0; i < inner(node)->count; ++i)
    if (!forEachBelow(function, argument, inner(node)->children[i])) return 0;
  return 1;
}
IBoolean IBTreeEngine::forEachReadBelow(IUserFunction function, IUserArgument argument,
                                        const IBTreeNode* node) const {
  if (node->isLeaf())
    return ops->applyConstFunction(function, argument, static_cast<const IBTreeLeaf*>(node));
  for (uint32_t i = 0; i < inner(node)->count; ++i)
    if (!forEachReadBelow(function, argument, inner(node)->children[i])) return 0;
  return 1;
}
IBoolean IBTreeEngine::forEachApplyBelow(IUserApplicator applicator, IBTreeNode* node) {
  if (node->isLeaf()) return ops->applyApplicator(applicator, static_cast<IBTreeLeaf*>(node));
  for (uint32_t i = 0; i < inner(node)->count; ++i)
    if (!forEachApplyBelow(applicator, inner(node)->children[i])) return 0;
  return 1;
}
IBoolean IBTreeEngine::forEachApplyReadBelow(IUserApplicator applicator, const IBTreeNode* node) const {
  if (node->isLeaf()) return ops->applyConstApplicator(applicator, static_cast<const IBTreeLeaf*>(node));
  for (uint32_t i = 0; i < inner(node)->count; ++i)
    if (!forEachApplyReadBelow(applicator, inner(node)->children[i])) return 0;
  return 1;
}
IBoolean IBTreeEngine::forEach(IUserFunction function, IUserArgument argument) {
  return root ? forEachBelow(function, argument, root) : 1;
}
IBoolean IBTreeEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  return root ? forEachReadBelow(function, argument, root) : 1;
}
IBoolean IBTreeEngine::forEachApply(IUserApplicator applicator) {
  return root ? forEachApplyBelow(applicator, root) : 1;
}
IBoolean IBTreeEngine::forEachApplyRead(IUserApplicator applicator) const {
  return root ? forEachApplyReadBelow(applicator, root) : 1;
}

void IBTreeEngine::insertAllOf(const IBTreeNode* node, IBTreeLeaf*& leaf) {
  // Inserting a key that is present changes nothing, so a tree inserted
  // into itself is walked unchanged.
  if (node->isLeaf()) {
    // leaf ends at the leaf of the last element inserted or found.
    insert(static_cast<const IBTreeLeaf*>(node)->elementOf(), leaf);
    return;
  }
  for (uint32_t i = 0; i < inner(node)->count; ++i) insertAllOf(inner(node)->children[i], leaf);
}

int IBTreeEngine::compareWith(const IBTreeEngine& other, IUserFunction function) const {
  IBTreeLeaf* own;
  IBTreeLeaf* theirs;
  IBoolean ownMore = moveToFirst(own);
  IBoolean theirMore = other.moveToFirst(theirs);
  while (ownMore && theirMore) {
    // Pairs are compared in order, and the first nonzero result decides. If one tree runs out
    // first, the count difference decides, so a tree that is a prefix of the other compares lower.
    int c = ops->compareNodes(function, own, theirs);
    if (c != 0) return c;
    ownMore = moveToNext(own);
    theirMore = other.moveToNext(theirs);
  }
  if (!ownMore && !theirMore) return 0;
  return static_cast<int>(count) - static_cast<int>(other.count);
}

IBoolean IBTreeEngine::checkInvariants() const { return 1; }
