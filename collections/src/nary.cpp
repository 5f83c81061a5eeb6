// N-ary tree engine. Walks step from node to node through parent and sibling
// links instead of recursing, so their stack use does not grow with height.
#include "qvrncc/inary.h"

namespace {

// A walk over one subtree in either order, calling visit(node) → 0 to stop.
// In post-order the successor is found before the visit, so a visit may free
// the node it is given.
template <class Visit>
IBoolean walkSubtree(const INaryEngine& engine, const INaryNode* subtree, uint32_t order, Visit visit) {
  // The walk never climbs above top and never steps to top's own siblings, so only the given
  // subtree is visited; the const_cast lets the same walk hand mutable nodes to the forEach
  // visitors.
  INaryNode* top = const_cast<INaryNode*>(subtree);
  if (order == kPreorder) {
    INaryNode* node = top;
    for (;;) {
      // A visit returning 0 ends the walk at once with 0; 1 is returned only after every node of
      // the subtree was visited.
      if (!visit(node)) return 0;
      INaryNode* step = node;
      // The probe goes through a copy because moveToFirstChild sets its argument to null when
      // there is no child, and node is still needed to look for siblings.
      if (engine.moveToFirstChild(step)) {
        node = step;
        continue;
      }
      for (;;) {
        // Reaching top while climbing means the subtree is done; this test comes before the
        // sibling probe so top's siblings are never visited.
        if (node == top) return 1;
        step = node;
        if (engine.moveToNextSibling(step)) {
          node = step;
          break;
        }
        // No later sibling: climb one level and look for the parent's next sibling; node is still
        // below top here, so its parent is not null.
        node = node->parent;
      }
    }
  }
  // Any order other than kPreorder takes this post-order path.
  INaryNode* node = top;
  for (INaryNode* c = node; engine.moveToFirstChild(c);) node = c;
  for (;;) {
    INaryNode* following = nullptr;
    // top has no successor inside the subtree, so following stays null, top is visited last and
    // the walk ends. Example: top R with children A and B, and C the only child of B, visits A, C,
    // B, R.
    if (node != top) {
      following = node;
      if (engine.moveToNextSibling(following)) {
        // The successor is the deepest first-child descendant of the next sibling, or that sibling
        // itself when it has no children.
        for (INaryNode* c = following; engine.moveToFirstChild(c);) following = c;
      } else {
        following = node->parent;
      }
    }
    if (!visit(node)) return 0;
    if (!following) return 1;
    node = following;
  }
}

}  // namespace

void INaryEngine::initNode(INaryNode* node, INaryNode* parent) const {
  node->parent = parent;
  for (uint32_t i = 0; i < arity; ++i) node->children()[i] = nullptr;
}

IBoolean INaryEngine::isLeaf(const INaryNode* node) const {
  // A node is a leaf when every one of its arity slots is null.
  for (uint32_t i = 0; i < arity; ++i)
    if (node->children()[i]) return 0;
  return 1;
}

uint32_t INaryEngine::nodeCount(const INaryNode* node) const {
  uint32_t nodes = 0;
  // The visit never stops the walk, so the count includes the given node and all below it.
  walkSubtree(*this, node, kPreorder, [&](const INaryNode*) { return ++nodes, 1; });
  return nodes;
}

uint32_t INaryEngine::leafCount(const INaryNode* node) const {
  uint32_t leaves = 0;
  // isLeaf gives 0 or 1, so adding it counts the leaves.
  walkSubtree(*this, node, kPreorder, [&](const INaryNode* at) { return leaves += isLeaf(at), 1; });
  return leaves;
}

// Returns the 1-based slot the node holds in its parent; a root, and a node not found among its
// parent's slots, both give 1.
uint32_t INaryEngine::positionOf(const INaryNode* node) const {
  if (!node->parent) return 1;
  for (uint32_t i = 0; i < arity; ++i)
    if (node->parent->children()[i] == node) return i + 1;
  return 1;
}

INaryNode* INaryEngine::attachChild(INaryNode* parent, uint32_t position, INaryEngine& source,
                                    INaryNode* node) {
  // The node is detached while node->parent still names its old parent, since positionOf reads
  // that link; a parentless node is taken to be source's root, which is cleared. The target slot,
  // 1-based, is then overwritten.
  if (node->parent)
    node->parent->children()[positionOf(node) - 1] = nullptr;
  else
    source.root = nullptr;
  parent->children()[position - 1] = node;
  node->parent = parent;
  return node;
}

void INaryEngine::makeRoot(INaryEngine& source, INaryNode* node) {
  // Same detach as attachChild; source may be this engine itself.
  if (node->parent)
    node->parent->children()[positionOf(node) - 1] = nullptr;
  else
    source.root = nullptr;
  root = node;
  node->parent = nullptr;
}

IBoolean INaryEngine::moveToParent(INaryNode*& node) const {
  node = node->parent;
  return node != nullptr;
}

IBoolean INaryEngine::moveToFirstChild(INaryNode*& node) const {
  for (uint32_t i = 0; i < arity; ++i)
    if (INaryNode* c = node->children()[i]) {
      node = c;
      return 1;
    }
  // On failure the pointer is nulled rather than left in place, so callers that still need the
  // node probe through a copy.
  node = nullptr;
  return 0;
}

IBoolean INaryEngine::moveToLastChild(INaryNode*& node) const {
  for (uint32_t i = arity; i-- > 0;)
    if (INaryNode* c = node->children()[i]) {
      node = c;
      return 1;
    }
  node = nullptr;
  return 0;
}

IBoolean INaryEngine::moveToNextSibling(INaryNode*& node) const {
  INaryNode* parent = node->parent;
  if (parent)
    for (uint32_t i = positionOf(node); i < arity; ++i)
      if (INaryNode* c = parent->children()[i]) {
        node = c;
        return 1;
      }
  node = nullptr;
  return 0;
}

IBoolean INaryEngine::moveToPreviousSibling(INaryNode*& node) const {
  INaryNode* parent = node->parent;
  if (parent)
    for (uint32_t i = positionOf(node) - 1; i-- > 0;)
      if (INaryNode* c = parent->children()[i]) {
        node = c;
        return 1;
      }
  node = nullptr;
  return 0;
}

IBoolean INaryEngine::moveToFirst(INaryNode*& node, uint32_t order) const {
  node = root;
  if (!node) return 0;
  // Pre-order starts at the root; post-order at the end of the first-child chain from the root.
  if (order == kPostorder)
    for (INaryNode* c = node; moveToFirstChild(c);) node = c;
  return 1;
}

IBoolean INaryEngine::moveToLast(INaryNode*& node, uint32_t order) const {
  node = root;
  if (!node) return 0;
  // Post-order ends at the root; pre-order at the end of the last-child chain.
  if (order == kPreorder)
    for (INaryNode* c = node; moveToLastChild(c);) node = c;
  return 1;
}

IBoolean INaryEngine::moveToNext(INaryNode*& node, uint32_t order) const {
  if (order == kPreorder) {
    INaryNode* c = node;
    if (moveToFirstChild(c)) {
      node = c;
      return 1;
    }
    // No child: the pre-order successor is the next sibling of the node or of its nearest ancestor
    // that has one; passing the root ends with null and 0.
    for (INaryNode* at = node; at; at = at->parent) {
      INaryNode* s = at;
      if (moveToNextSibling(s)) {
        node = s;
        return 1;
      }
    }
    node = nullptr;
    return 0;
  }
  // Post-order successor: the next sibling's deepest first-child descendant, else the parent; the
  // root has none.
  INaryNode* s = node;
  if (moveToNextSibling(s)) {
    for (INaryNode* c = s; moveToFirstChild(c);) s = c;
    node = s;
    return 1;
  }
  node = node->parent;
  return node != nullptr;
}

IBoolean INaryEngine::moveToPrevious(INaryNode*& node, uint32_t order) const {
  // Mirror of moveToNext: the post-order predecessor is the last child, else the previous sibling
  // of the node or of its nearest ancestor that has one.
  if (order == kPostorder) {
    INaryNode* c = node;
    if (moveToLastChild(c)) {
      node = c;
      return 1;
    }
    for (INaryNode* at = node; at; at = at->parent) {
      INaryNode* s = at;
      if (moveToPreviousSibling(s)) {
        node = s;
        return 1;
      }
    }
    node = nullptr;
    return 0;
  }
  // Pre-order predecessor: the previous sibling's deepest last-child descendant, else the parent.
  INaryNode* s = node;
  if (moveToPreviousSibling(s)) {
    for (INaryNode* c = s; moveToLastChild(c);) s = c;
    node = s;
    return 1;
  }
  node = node->parent;
  return node != nullptr;
}

IBoolean INaryEngine::forEachBelow(void* argument, uint32_t order, void* secondArgument,
                                   INaryFunction function, INaryNode* node) {
  // All four forEach forms run walkSubtree and stop with 0 the first time the function returns 0.
  return walkSubtree(*this, node, order,
                     [&](INaryNode* at) { return function(argument, secondArgument, at); });
}
IBoolean INaryEngine::forEachReadBelow(void* argument, uint32_t order, void* secondArgument,
                                       INaryFunction function, INaryNode* node) const {
  return walkSubtree(*this, node, order,
                     [&](INaryNode* at) { return function(argument, secondArgument, at); });
}
IBoolean INaryEngine::forEachApplyBelow(void* argument, uint32_t order, INaryApplyFunction function,
                                        INaryNode* node) {
  return walkSubtree(*this, node, order, [&](INaryNode* at) { return function(argument, at); });
}
IBoolean INaryEngine::forEachApplyReadBelow(void* argument, uint32_t order,
                                            INaryApplyFunction function, INaryNode* node) const {
  return walkSubtree(*this, node, order, [&](INaryNode* at) { return function(argument, at); });
}

IBoolean INaryEngine::ownsNodeBelow(const INaryNode* node, const INaryNode* subtree) const {
  bool found = false;
  // found is reset on every visit, so after the walk it is true only when the walk stopped at the
  // match.
  walkSubtree(*this, subtree, kPreorder, [&](const INaryNode* at) {
    found = at == node;
    return found ? 0 : 1;
  });
  return found;
}

IBoolean INaryEngine::ownsNode(const INaryNode* node) const {
  // An empty engine owns no node.
  return root ? ownsNodeBelow(node, root) : 0;
}

IBoolean INaryEngine::checkSubtree(const INaryNode* node) const {
  // Each node's child links are checked before the walk descends through
  // them, so the walk only climbs along links already found sound.
  return walkSubtree(*this, node, kPreorder, [&](const INaryNode* at) {
    for (uint32_t i = 0; i < arity; ++i)
      if (const INaryNode* c = at->children()[i]; c && c->parent != at) return 0;
    return 1;
  });
}

IBoolean INaryEngine::checkInvariants() const {
  if (!root) return 1;
  // The root must also have no parent.
  return !root->parent && checkSubtree(root);
}
