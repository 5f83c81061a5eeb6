// AVL-tree engine. Balances are kept incrementally: insertion needs at most
// one (single or double) rotation below the deepest unbalanced node of its
// path; removal rebalances upward one step per level while the subtree shrank.
// Recursion is over subtree height only, which stays logarithmic.
#include "qvrncc/iavl.h"
#include "reporting.h"

namespace {
// Site identifiers handed to the key-not-contained reports raised by elementByKey and
// readElementByKey.
constexpr char kSourceFile[] = "IIAVLKSS";
constexpr int32_t kElementByKeyLine = 624;
constexpr int32_t kReadElementByKeyLine = 615;

// Child on side -1 (left) or +1 (right).
IAvlNode*& child(IAvlNode* node, int side) { return side < 0 ? node->left : node->right; }
// Accepts a null child so rotations can relink an empty subtree without a separate check.
void setParent(IAvlNode* node, IAvlNode* parent) {
  if (node) node->parent = parent;
}
IAvlNode* leftmost(IAvlNode* node) {
  while (node->left) node = node->left;
  return node;
}
IAvlNode* rightmost(IAvlNode* node) {
  while (node->right) node = node->right;
  return node;
}
}  // namespace

IAvlNode::IAvlNode() : left(nullptr), right(nullptr), parent(nullptr), balance(0) {}

IAvlEngine::IAvlEngine(IAvlOps* ops) : ops(ops), root(nullptr), count(0) {}

// The copy keeps the source's shape and balances, so no rebalancing is needed; count is set only
// once copySubtree has returned.
IAvlEngine::IAvlEngine(const IAvlEngine& source, IAvlOps* ops) : ops(ops), root(nullptr), count(0) {
  if (source.root) {
    root = copySubtree(source.root);
    root->parent = nullptr;
  }
  count = source.count;
}

IAvlEngine& IAvlEngine::operator=(const IAvlEngine& source) {
  if (this == &source) return *this;
  clear();
  // Runs after clear: if copySubtree throws, this tree is left empty with count 0 rather than
  // holding part of the source.
  if (source.root) {
    root = copySubtree(source.root);
    root->parent = nullptr;
  }
  count = source.count;
  return *this;
}

IAvlEngine::~IAvlEngine() { clear(); }

void IAvlEngine::clear() {
  if (root) deleteSubtree(root);
  root = nullptr;
  count = 0;
}

// The link that points at node: its parent's child field, or the root.
IAvlNode*& IAvlEngine::linkTo(IAvlNode* node) {
  IAvlNode* parent = node->parent;
  // Returned as a reference so a rotation can overwrite the parent's field, or root itself, in one
  // assignment; it must be taken before the node's parent changes.
  if (!parent) return root;
  return parent->left == node ? parent->left : parent->right;
}

// Returns 1 with node set to the new node, or 0 with node at the equal element already present;
// the tree is then left untouched.
IBoolean IAvlEngine::insert(const void* element, IAvlNode*& node) {
  if (!root) {
    root = ops->newNode(element);
    root->parent = nullptr;
    ++count;
    node = root;
    return 1;
  }
  // critical ends as the deepest node on the search path with a nonzero balance, or the root if
  // every node on the path is balanced; only it can end up leaning by two.
  IAvlNode* critical = root;
  IAvlNode* at = root;
  int side = 0;
  for (;;) {
    if (at->balance != 0) critical = at;
    int c = ops->compareToElement(at, element);
    if (c == 0) {
      node = at;
      return 0;
    }
    // A negative compareToElement means the node sorts before the element, so the walk goes right
    // (+1).
    side = c < 0 ? +1 : -1;
    IAvlNode* next = child(at, side);
    if (!next) break;
    at = next;
  }
  IAvlNode* added = ops->newNode(element);
  child(at, side) = added;
  added->parent = at;
  ++count;
  node = added;

  // Nodes strictly below the critical node were balanced; they lean toward the new node.
  IAvlNode* below = added;
  for (IAvlNode* up = at; up != critical; below = up, up = up->parent)
    up->balance = static_cast<int16_t>(up->left == below ? -1 : +1);
  IAvlNode* toward = (critical == at) ? added : below;
  // d is the side of critical whose subtree gained a level; balances are right height minus left
  // height.
  int d = critical->left == toward ? -1 : +1;
  // Only possible when critical is the root of an all-balanced path: the whole tree grows by one
  // level and no rotation is needed.
  if (critical->balance == 0) {
    critical->balance = static_cast<int16_t>(d);
  } else if (critical->balance == -d) {
    critical->balance = 0;
  } else {
    // Critical now leans d by two: a single rotation when r leans the same way, a double rotation
    // through x otherwise; either way the subtree returns to its height before the insertion, so
    // no ancestor needs updating.
    IAvlNode*& link = linkTo(critical);
    IAvlNode* parent = critical->parent;
    IAvlNode* r = child(critical, d);
    if (r->balance == d) {
      link = r;
      r->parent = parent;
      child(critical, d) = child(r, -d);
      setParent(child(critical, d), critical);
      child(r, -d) = critical;
      critical->parent = r;
      critical->balance = 0;
      r->balance = 0;
    } else {
      IAvlNode* x = child(r, -d);
      link = x;
      x->parent = parent;
      child(r, -d) = child(x, d);
      setParent(child(r, -d), r);
      child(critical, d) = child(x, -d);
      setParent(child(critical, d), critical);
      child(x, d) = r;
      r->parent = x;
      child(x, -d) = critical;
      critical->parent = x;
      // x's old lean sets the outer balances: x leaning d gives critical -d, x leaning -d gives r
      // d, and x being the new node itself (balance 0) leaves both at 0.
      critical->balance = static_cast<int16_t>(x->balance == d ? -d : 0);
      r->balance = static_cast<int16_t>(x->balance == -d ? d : 0);
      x->balance = 0;
    }
  }
  return 1;
}

IBoolean IAvlEngine::insert(const void* element) {
  IAvlNode* node;
  return insert(element, node);
}
// Returns 1 when an equal element was already present and nothing was inserted, 0 when the element
// was added.
IBoolean IAvlEngine::insertOrFind(const void* element, IAvlNode*& node) { return !insert(element, node); }
IBoolean IAvlEngine::insertOrFind(const void* element) {
  IAvlNode* node;
  return !insert(element, node);
}
// Returns 1 when added; otherwise the found node's element is overwritten through assignElement
// and 0 is returned.
IBoolean IAvlEngine::insertOrReplace(const void* element, IAvlNode*& node) {
  if (insert(element, node)) return 1;
  ops->assignElement(node, element);
  return 0;
}
IBoolean IAvlEngine::insertOrReplace(const void* element) {
  IAvlNode* node;
  return insertOrReplace(element, node);
}

IBoolean IAvlEngine::findElement(const void* element, IAvlNode*& node) const {
  for (IAvlNode* at = root; at;) {
    int c = ops->compareToElement(at, element);
    if (c == 0) {
      node = at;
      return 1;
    }
    // Same order convention as insert: a negative result means the node sorts before the element,
    // so the search goes right.
    at = c < 0 ? at->right : at->left;
  }
  node = nullptr;
  return 0;
}

IBoolean IAvlEngine::findKey(const void* key, IAvlNode*& node) const {
  for (IAvlNode* at = root; at;) {
    int c = ops->compareToKey(at, key);
    if (c == 0) {
      node = at;
      return 1;
    }
    at = c < 0 ? at->right : at->left;
  }
  node = nullptr;
  return 0;
}

IBoolean IAvlEngine::containsKey(const void* key) const {
  IAvlNode* node;
  return findKey(key, node);
}

IBoolean IAvlEngine::containsAllKeysOf(const IAvlEngine& other) const {
  return other.root ? containsAllBelow(other.root) : 1;
}

IBoolean IAvlEngine::containsAllBelow(const IAvlNode* subtree) const {
  // Keys come from the other tree's ops: both trees belong to the same collection type.
  if (!containsKey(ops->keyOf(subtree))) return 0;
  if (subtree->left && !containsAllBelow(subtree->left)) return 0;
  if (subtree->right && !containsAllBelow(subtree->right)) return 0;
  return 1;
}

void* IAvlEngine::elementAt(IAvlNode* node) const { return ops->elementOf(node); }
const void* IAvlEngine::readElementAt(const IAvlNode* node) const { return ops->elementOf(node); }

void* IAvlEngine::elementByKey(const void* key) const {
  IAvlNode* node;
  // A missing key raises INotContainsKeyException through throwReported instead of returning a
  // null element.
  if (!findKey(key, node))
    qvrncc::throwReported<INotContainsKeyException>(qvrncc::kKeyNotContained, kSourceFile,
                                                    kElementByKeyLine);
  return elementAt(node);
}

const void* IAvlEngine::readElementByKey(const void* key) const {
  IAvlNode* node;
  if (!findKey(key, node))
    qvrncc::throwReported<INotContainsKeyException>(qvrncc::kKeyNotContained, kSourceFile,
                                                    kReadElementByKeyLine);
  return readElementAt(node);
}

void IAvlEngine::replaceAt(IAvlNode* node, const void* element) { ops->assignElement(node, element); }

IBoolean IAvlEngine::replaceByKey(const void* element) {
  IAvlNode* node;
  return replaceByKeyAt(element, node);
}

IBoolean IAvlEngine::replaceByKeyAt(const void* element, IAvlNode*& node) {
  // Located by the element's own comparison, so only an element equal to a stored one replaces it;
  // otherwise 0 is returned with node null.
  if (!findElement(element, node)) return 0;
  ops->assignElement(node, element);
  return 1;
}

// Called when the subtree on side s of node has become one level shorter; shrunk reports whether
// node's own subtree is now shorter too.
void IAvlEngine::rebalanceStep(IAvlNode* node, int s, IBoolean& shrunk) {
  // Node leaned toward the shrunk side: it is now balanced but one level shorter, so shrunk stays
  // set.
  if (node->balance == s) {
    node->balance = 0;
    return;
  }
  // A balanced node now leans away by one, its height is unchanged, and the climb stops.
  if (node->balance == 0) {
    node->balance = static_cast<int16_t>(-s);
    shrunk = 0;
    return;
  }
  // Node leaned -s and now leans by two; it is rotated with r, its child on that side.
  IAvlNode*& link = linkTo(node);
  IAvlNode* parent = node->parent;
  IAvlNode* r = child(node, -s);
  // r leans toward s: a double rotation through x, whose result is always one level shorter, so
  // shrunk stays set.
  if (r->balance == s) {
    IAvlNode* x = child(r, s);
    link = x;
    x->parent = parent;
    child(r, s) = child(x, -s);
    setParent(child(r, s), r);
    child(node, -s) = child(x, s);
    setParent(child(node, -s), node);
    child(x, -s) = r;
    r->parent = x;
    child(x, s) = node;
    node->parent = x;
    node->balance = static_cast<int16_t>(x->balance == -s ? s : 0);
    r->balance = static_cast<int16_t>(x->balance == s ? -s : 0);
    x->balance = 0;
  } else {
    link = r;
    r->parent = parent;
    child(node, -s) = child(r, s);
    setParent(child(node, -s), node);
    child(r, s) = node;
    node->parent = r;
    // r leaning -s: the single rotation balances both nodes and loses a level; r balanced: the
    // height is kept, node and r keep a lean, and the climb stops.
    if (r->balance != 0) {
      node->balance = 0;
      r->balance = 0;
    } else {
      node->balance = static_cast<int16_t>(-s);
      r->balance = static_cast<int16_t>(s);
      shrunk = 0;
    }
  }
}

// Takes node out of the links and frees it; shrunk tells whether the subtree now at node's link is
// one level shorter, and rebalancing above that link is left to the caller.
void IAvlEngine::unlinkNode(IAvlNode* node, IBoolean& shrunk) {
  IAvlNode*& link = linkTo(node);
  IAvlNode* parent = node->parent;
  shrunk = 1;
  // With at most one child, that child (or null) takes node's place and the link's subtree loses
  // exactly one level.
  if (!node->right) {
    link = node->left;
    setParent(node->left, parent);
  } else if (!node->left) {
    link = node->right;
    setParent(node->right, parent);
  } else {
    // Two children: q, the rightmost node of the left subtree, has no right child and takes node's
    // place with node's balance.
    IAvlNode* q = rightmost(node->left);
    IAvlNode* qParent = q->parent;
    // When q lies deeper than node->left, q's left subtree moves to its old parent's right and q
    // adopts node's whole left subtree.
    if (q != node->left) {
      qParent->right = q->left;
      setParent(q->left, qParent);
      q->left = node->left;
      q->left->parent = q;
    }
    link = q;
    q->parent = parent;
    q->right = node->right;
    q->right->parent = q;
    q->balance = node->balance;
    if (qParent != node) {
      // Q's old parent lost its right subtree's node; climb right links up to Q.
      for (IAvlNode* at = qParent; shrunk && at != q;) {
        // The parent is read before rebalanceStep, which may rotate at and change its parent link.
        IAvlNode* up = at->parent;
        rebalanceStep(at, +1, shrunk);
        at = up;
      }
    }
    // The shortening reaches q from its left, hence side -1; when q was node->left this step runs
    // directly, since q's left subtree is q's old subtree minus q.
    if (shrunk) rebalanceStep(q, -1, shrunk);
  }
  ops->deleteNode(node);
}

void IAvlEngine::removeAt(IAvlNode* node) {
  IAvlNode* parent = node->parent;
  // The side is read before unlinkNode frees node; the climb then rebalances each ancestor on the
  // side it came from while shrunk stays set.
  int side = parent ? (parent->left == node ? -1 : +1) : 0;
  IBoolean shrunk;
  unlinkNode(node, shrunk);
  while (shrunk && parent) {
    IAvlNode* up = parent->parent;
    // upSide is read before rebalanceStep, since a rotation at parent replaces it under up.
    int upSide = up ? (up->left == parent ? -1 : +1) : 0;
    rebalanceStep(parent, side, shrunk);
    parent = up;
    side = upSide;
  }
  --count;
}

IBoolean IAvlEngine::removeByKey(const void* key) {
  IAvlNode* node;
  if (!findKey(key, node)) return 0;
  removeAt(node);
  return 1;
}

// Needs a non-empty tree: leftmost dereferences root.
void IAvlEngine::removeFront() { removeAt(leftmost(root)); }
void IAvlEngine::removeBack() { removeAt(rightmost(root)); }
void IAvlEngine::removeAtIndex(uint32_t n) {
  IAvlNode* node;
  moveToIndex(n, node);
  removeAt(node);
}

uint32_t IAvlEngine::removeIf(IUserFunction function, IUserArgument argument) {
  uint32_t removed = 0;
  IAvlNode* node;
  moveToFirst(node);
  while (node) {
    // next is taken first because removeAt frees node; removeAt only relinks the other nodes, so
    // next stays valid.
    IAvlNode* next = node;
    moveToNext(next);
    if (ops->applyFunction(function, argument, node)) {
      removeAt(node);
      ++removed;
    }
    node = next;
  }
  return removed;
}

IBoolean IAvlEngine::moveToFirst(IAvlNode*& node) const {
  node = root ? leftmost(root) : nullptr;
  return node != nullptr;
}
IBoolean IAvlEngine::moveToLast(IAvlNode*& node) const {
  node = root ? rightmost(root) : nullptr;
  return node != nullptr;
}

IBoolean IAvlEngine::moveToNext(IAvlNode*& node) const {
  if (node->right) {
    node = leftmost(node->right);
    return 1;
  }
  while (node->parent && node->parent->right == node) node = node->parent;
  node = node->parent;
  return node != nullptr;
}

IBoolean IAvlEngine::moveToPrevious(IAvlNode*& node) const {
  if (node->left) {
    node = rightmost(node->left);
    return 1;
  }
  while (node->parent && node->parent->left == node) node = node->parent;
  node = node->parent;
  return node != nullptr;
}

void IAvlEngine::moveToIndex(uint32_t n, IAvlNode*& node) const {
  // n counts from 1: both branches reach the node with n-1 nodes before it, walking from the
  // nearer end; with count 10, n 3 takes the first node and 2 steps forward, n 7 the last node and
  // 3 steps back, the seventh.
  if (n < count / 2) {
    moveToFirst(node);
    for (uint32_t i = 1; i < n; ++i) moveToNext(node);
  } else {
    moveToLast(node);
    for (uint32_t i = 0; i < count - n; ++i) moveToPrevious(node);
  }
}

// Each call walks the spine from the root, so its cost grows with the tree height.
IBoolean IAvlEngine::atFront(const IAvlNode* node) const { return root && node == leftmost(root); }
IBoolean IAvlEngine::atBack(const IAvlNode* node) const { return root && node == rightmost(root); }

const void* IAvlEngine::elementAtIndex(uint32_t n) const {
  IAvlNode* node;
  moveToIndex(n, node);
  return readElementAt(node);
}
const void* IAvlEngine::frontElement() const { return readElementAt(leftmost(root)); }
const void* IAvlEngine::backElement() const { return readElementAt(rightmost(root)); }

IBoolean IAvlEngine::ownsNode(const IAvlNode* node) const {
  // A null node counts as owned; otherwise the whole tree is searched, linear in the node count.
  if (!node) return 1;
  if (!root) return 0;
  return ownsNodeBelow(node, root);
}

IBoolean IAvlEngine::ownsNodeBelow(const IAvlNode* node, const IAvlNode* subtree) const {
  if (subtree == node) return 1;
  if (subtree->left && ownsNodeBelow(node, subtree->left)) return 1;
  return subtree->right && ownsNodeBelow(node, subtree->right);
}

IBoolean IAvlEngine::forEach(IUserFunction function, IUserArgument argument) {
  // In-order walks: the first call that returns 0 stops the walk and 0 is returned; an empty tree
  // gives 1.
  return root ? forEachBelow(function, argument, root) : 1;
}
IBoolean IAvlEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  return root ? forEachReadBelow(function, argument, root) : 1;
}
IBoolean IAvlEngine::forEachApply(IUserApplicator applicator) {
  return root ? forEachApplyBelow(applicator, root) : 1;
}
IBoolean IAvlEngine::forEachApplyRead(IUserApplicator applicator) const {
  return root ? forEachApplyReadBelow(applicator, root) : 1;
}

IBoolean IAvlEngine::forEachBelow(IUserFunction function, IUserArgument argument, IAvlNode* subtree) {
  if (subtree->left && !forEachBelow(function, argument, subtree->left)) return 0;
  if (!ops->applyFunction(function, argument, subtree)) return 0;
  return subtree->right ? forEachBelow(function, argument, subtree->right) : 1;
}
IBoolean IAvlEngine::forEachReadBelow(IUserFunction function, IUserArgument argument,
                                      const IAvlNode* subtree) const {
  if (subtree->left && !forEachReadBelow(function, argument, subtree->left)) return 0;
  if (!ops->applyConstFunction(function, argument, subtree)) return 0;
  return subtree->right ? forEachReadBelow(function, argument, subtree->right) : 1;
}
IBoolean IAvlEngine::forEachApplyBelow(IUserApplicator applicator, IAvlNode* subtree) {
  if (subtree->left && !forEachApplyBelow(applicator, subtree->left)) return 0;
  if (!ops->applyApplicator(applicator, subtree)) return 0;
  return subtree->right ? forEachApplyBelow(applicator, subtree->right) : 1;
}
IBoolean IAvlEngine::forEachApplyReadBelow(IUserApplicator applicator, const IAvlNode* subtree) const {
  if (subtree->left && !forEachApplyReadBelow(applicator, subtree->left)) return 0;
  if (!ops->applyConstApplicator(applicator, subtree)) return 0;
  return subtree->right ? forEachApplyReadBelow(applicator, subtree->right) : 1;
}

void IAvlEngine::insertAllOf(const IAvlEngine& other) {
  if (other.root) insertAllBelow(other.root);
}

void IAvlEngine::insertAllBelow(const IAvlNode* subtree) {
  // Inserting an existing key changes nothing, so a tree inserted into
  // itself is walked unchanged.
  insert(ops->elementOf(subtree));
  if (subtree->left) insertAllBelow(subtree->left);
  if (subtree->right) insertAllBelow(subtree->right);
}

// Walks both trees in order side by side; the first nonzero compareNodes result decides, else the
// count difference does: {1,2} against {1,2,3} gives 2 - 3 = -1.
int IAvlEngine::compareWith(const IAvlEngine& other, IUserFunction function) const {
  IAvlNode* own;
  IAvlNode* theirs;
  moveToFirst(own);
  other.moveToFirst(theirs);
  while (own && theirs) {
    int c = ops->compareNodes(function, own, theirs);
    if (c != 0) return c;
    moveToNext(own);
    other.moveToNext(theirs);
  }
  if (!own && !theirs) return 0;
  return static_cast<int>(count) - static_cast<int>(other.count);
}

IBoolean IAvlEngine::constantQuery1() const { return 0; }
IBoolean IAvlEngine::constantQuery2() const { return 0; }

IBoolean IAvlEngine::checkInvariants() const {
  // The root must have no parent and the node total found by checkSubtree must equal count.
  if (root && root->parent) return 0;
  uint32_t height, nodes;
  if (!checkSubtree(root, height, nodes)) return 0;
  return nodes == count;
}

// Checks parent links and that each balance equals right height minus left height, returning
// height and node count through the references: null gives 0 and 0, a leaf height 1, count 1,
// balance 0.
IBoolean IAvlEngine::checkSubtree(const IAvlNode* node, uint32_t& height, uint32_t& nodes) const {
  height = 0;
  nodes = 0;
  if (!node) return 1;
  if (node->left && node->left->parent != node) return 0;
  if (node->right && node->right->parent != node) return 0;
  uint32_t leftHeight, leftCount, rightHeight, rightCount;
  if (!checkSubtree(node->left, leftHeight, leftCount)) return 0;
  if (!checkSubtree(node->right, rightHeight, rightCount)) return 0;
  if (static_cast<int>(rightHeight) - static_cast<int>(leftHeight) != node->balance) return 0;
  height = 1 + (leftHeight > rightHeight ? leftHeight : rightHeight);
  nodes = leftCount + rightCount + 1;
  return 1;
}

// Copies the node and its balance, then recurses; on any exception the partly built copy is freed
// and the exception rethrown.
IAvlNode* IAvlEngine::copySubtree(const IAvlNode* node) {
  IAvlNode* copy = ops->copyNode(node);
  copy->balance = node->balance;
  try {
    if (node->left) {
      copy->left = copySubtree(node->left);
      copy->left->parent = copy;
    }
    if (node->right) {
      copy->right = copySubtree(node->right);
      copy->right->parent = copy;
    }
  } catch (...) {
    // Whatever stops the copy, the partial subtree is freed.
    deleteSubtree(copy);
    throw;
  }
  // The caller links the result: recursive calls set the child's parent, the constructors leave
  // the root's at null.
  copy->parent = nullptr;
  return copy;
}

// Postorder: both children go through deleteNode before their parent does.
void IAvlEngine::deleteSubtree(IAvlNode* node) {
  if (node->left) deleteSubtree(node->left);
  if (node->right) deleteSubtree(node->right);
  ops->deleteNode(node);
}
