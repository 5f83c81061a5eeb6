// N-ary tree engine beside a reference tree built with recursion on the test
// side: random attachments, both traversal orders stepwise and by walks,
// counts and checks; a very deep tree is walked without deep recursion.
#include <functional>
#include <cstddef>
#include <vector>

#include "qvrncc/inary.h"
#include "support.h"

namespace {
using namespace testside;

// Sets the size of the slot array, so engines are built here with arity up to 4.
constexpr uint32_t kMaxArity = 4;

// Template-side node: the header, its child slots, then the element.
struct Node {
  // The header is the first member, so a header pointer converts back to its Node. The slots
  // follow directly, as the static_assert checks.
  INaryNode header;
  INaryNode* slots[kMaxArity];
  int value;
};
static_assert(offsetof(Node, slots) == sizeof(INaryNode), "child slots follow the header");

Node* nodeOf(INaryNode* n) { return reinterpret_cast<Node*>(n); }
int valueOf(const INaryNode* n) { return reinterpret_cast<const Node*>(n)->value; }

// The engine initialises the header, with the given parent, before the node is used.
Node* newNode(INaryEngine& tree, int value, INaryNode* parent = nullptr) {
  Node* node = make<Node>();
  tree.initNode(&node->header, parent);
  node->value = value;
  return node;
}

// Frees a subtree through the engine's post-order walk, which must tolerate
// the visit freeing the node it is given.
IBoolean freeNode(void*, INaryNode* node) {
  destroy(nodeOf(node));
  return 1;
}
void freeTree(INaryEngine& tree) {
  // Post-order, so each node is freed only after its children, and the walk must not read a node
  // once the visit has returned.
  if (tree.root) tree.forEachApplyBelow(nullptr, kPostorder, &freeNode, tree.root);
  tree.root = nullptr;
}

// Recursive reference: pre-order records the node before its children and post-order after them.
// Children are taken in slot order, with empty slots skipped.
void reference(const INaryNode* node, uint32_t arity, uint32_t order, std::vector<int>& out) {
  if (order == kPreorder) out.push_back(valueOf(node));
  for (uint32_t i = 0; i < arity; ++i)
    if (node->children()[i]) reference(node->children()[i], arity, order, out);
  if (order == kPostorder) out.push_back(valueOf(node));
}

IBoolean collect(void* argument, INaryNode* node) {
  // Returns 1 so the walk continues to the end.
  static_cast<std::vector<int>*>(argument)->push_back(valueOf(node));
  return 1;
}

TEST_F(LeakCheck, NaryRandomTreesMatchTheReference) {
  std::mt19937 random(17);
  for (uint32_t arity : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(arity);
    INaryEngine tree(arity);
    INaryEngine other(arity);
    std::vector<Node*> nodes;
    Node* root = newNode(tree, 0);
    tree.makeRoot(tree, &root->header);
    nodes.push_back(root);
    for (int step = 1; step < 400; ++step) {
      Node* parent = nodes[random() % nodes.size()];
      // Positions are 1-based, from 1 to arity.
      uint32_t position = 1 + random() % arity;
      if (parent->slots[position - 1]) continue;  // the template side checks this
      // A new node is the root of no tree: it comes from a scratch tree.
      INaryEngine scratch(arity);
      Node* child = newNode(scratch, step);
      scratch.makeRoot(scratch, &child->header);
      // The child is the scratch tree's root. Attaching it takes it out of scratch, whose root
      // becomes null.
      tree.attachChild(&parent->header, position, scratch, &child->header);
      EXPECT_EQ(scratch.root, nullptr);
      nodes.push_back(child);

      std::vector<int> expected, stepped, walked;
      for (uint32_t order : {kPreorder, kPostorder}) {
        expected.clear();
        stepped.clear();
        walked.clear();
        reference(tree.root, arity, order, expected);
        INaryNode* at;
        for (IBoolean more = tree.moveToFirst(at, order); more; more = tree.moveToNext(at, order))
          stepped.push_back(valueOf(at));
        EXPECT_EQ(stepped, expected);
        stepped.clear();
        // Stepping back from the last node and inserting each value at the front must rebuild the
        // forward order.
        for (IBoolean more = tree.moveToLast(at, order); more; more = tree.moveToPrevious(at, order))
          stepped.insert(stepped.begin(), valueOf(at));
        EXPECT_EQ(stepped, expected);
        // The read-only walk must visit in the same order as stepping.
        tree.forEachApplyReadBelow(&walked, order, &collect, tree.root);
        EXPECT_EQ(walked, expected);
      }
      EXPECT_EQ(tree.nodeCount(tree.root), nodes.size());
      uint32_t leaves = 0;
      // Adds isLeaf over every node to get the leaf count that leafCount must match.
      for (Node* n : nodes) leaves += tree.isLeaf(&n->header);
      EXPECT_EQ(tree.leafCount(tree.root), leaves);
      EXPECT_EQ(tree.checkInvariants(), 1);
      if (::testing::Test::HasFailure()) break;
    }
    // Move a subtree into another tree, then free both trees by their walks.
    Node* moved = nodes[1 + random() % (nodes.size() - 1)];
    uint32_t movedCount = tree.nodeCount(&moved->header);
    INaryNode* oldParent = moved->header.parent;
    // makeRoot takes the subtree out of tree, clearing its old parent's slot, and makes it the
    // other tree's root.
    other.makeRoot(tree, &moved->header);
    EXPECT_EQ(other.root, &moved->header);
    EXPECT_EQ(tree.ownsNode(&moved->header), 0);
    for (uint32_t i = 0; i < arity; ++i) EXPECT_NE(oldParent->children()[i], &moved->header);
    // The nodes left in tree and the nodes moved add up to every node made.
    EXPECT_EQ(tree.nodeCount(tree.root) + movedCount, nodes.size());
    // The other tree's root goes back under this tree's root.
    uint32_t free = 0;
    while (free < arity && tree.root->children()[free]) ++free;
    // Uses the root's first empty slot. If the root is full, the subtree stays in other and is
    // freed with it.
    if (free < arity) {
      tree.attachChild(tree.root, free + 1, other, other.root);
      EXPECT_EQ(other.root, nullptr);
      EXPECT_EQ(tree.nodeCount(tree.root), nodes.size());
    }
    EXPECT_EQ(tree.checkInvariants(), 1);
    freeTree(other);
    freeTree(tree);
  }
}

TEST_F(LeakCheck, NaryWorkedExample) {
  INaryEngine tree(3);
  // The character codes serve as labels.
  Node* r = newNode(tree, 'R');
  tree.makeRoot(tree, &r->header);
  INaryEngine scratch(3);
  Node* a = newNode(tree, 'A');
  Node* b = newNode(tree, 'B');
  tree.attachChild(&r->header, 1, scratch, &a->header);
  tree.attachChild(&r->header, 3, scratch, &b->header);
  std::vector<int> pre, post;
  tree.forEachApplyBelow(&pre, kPreorder, &collect, tree.root);
  tree.forEachApplyBelow(&post, kPostorder, &collect, tree.root);
  EXPECT_EQ(pre, (std::vector<int>{'R', 'A', 'B'}));
  // The empty second slot is skipped: pre-order gives R A B and post-order gives A B R.
  EXPECT_EQ(post, (std::vector<int>{'A', 'B', 'R'}));
  INaryNode* at = &a->header;
  // From A, the next sibling skips the empty slot 2 and reaches B. From B, the last child, the
  // call returns 0.
  EXPECT_EQ(tree.moveToNextSibling(at), 1);
  EXPECT_EQ(at, &b->header);
  EXPECT_EQ(tree.moveToNextSibling(at), 0);
  // The root reports position 1, and B sits in slot 3.
  EXPECT_EQ(tree.positionOf(&r->header), 1u);
  EXPECT_EQ(tree.positionOf(&b->header), 3u);
  EXPECT_EQ(tree.leafCount(&a->header), 1u);
  EXPECT_EQ(tree.nodeCount(&r->header), 3u);
  std::vector<int> refused;
  EXPECT_EQ(tree.forEachApplyBelow(&refused, kPreorder,
                                   [](void* v, INaryNode* n) {
                                     static_cast<std::vector<int>*>(v)->push_back(valueOf(n));
                                     return 0;
                                   },
                                   tree.root),
            0);
  // The visit returns 0, so the walk stops after the root and itself returns 0.
  EXPECT_EQ(refused, std::vector<int>{'R'});
  r->slots[2] = nullptr;  // break a link by hand: B's parent no longer holds it
  b->header.parent = &a->header;
  a->slots[0] = &b->header;
  // A's parent is null while R still holds A, so the check fails. Restoring the link gives the
  // consistent tree R, A, B again.
  a->header.parent = nullptr;
  EXPECT_EQ(tree.checkInvariants(), 0);
  a->header.parent = &r->header;
  EXPECT_EQ(tree.checkInvariants(), 1);
  INaryEngine empty(3);
  // An empty tree passes the check, and moving to its first node returns 0.
  EXPECT_EQ(empty.checkInvariants(), 1);
  INaryNode* none;
  EXPECT_EQ(empty.moveToFirst(none, kPostorder), 0);
  Node* single = newNode(empty, 1);
  empty.makeRoot(empty, &single->header);
  // A single root is first in post-order.
  EXPECT_EQ(empty.moveToFirst(none, kPostorder), 1);
  EXPECT_EQ(none, &single->header);
  freeTree(empty);
  freeTree(tree);
}

TEST_F(LeakCheck, NaryDeepTreeWalksWithoutRecursion) {
  // 200000 levels: any walk recursing once per level would overflow the stack.
  INaryEngine tree(2);
  Node* root = newNode(tree, 0);
  tree.makeRoot(tree, &root->header);
  INaryNode* tip = &root->header;
  INaryEngine scratch(2);
  for (int depth = 1; depth < 200000; ++depth) {
    Node* child = newNode(tree, depth);
    // Each node goes into slot 2 of the one before it, making a single chain 200000 deep.
    tree.attachChild(tip, 2, scratch, &child->header);
    tip = &child->header;
  }
  EXPECT_EQ(tree.nodeCount(tree.root), 200000u);
  // Only the tip at the bottom of the chain is a leaf.
  EXPECT_EQ(tree.leafCount(tree.root), 1u);
  EXPECT_EQ(tree.checkInvariants(), 1);
  EXPECT_EQ(tree.ownsNode(tip), 1);
  long visits = 0;
  // Counts one visit per node and always continues, so every level is reached.
  tree.forEachReadBelow(&visits, kPreorder, nullptr,
                        [](void* a, void*, INaryNode*) { return ++*static_cast<long*>(a), 1; },
                        tree.root);
  EXPECT_EQ(visits, 200000);
  freeTree(tree);
}

}  // namespace
