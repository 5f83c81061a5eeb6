// N-ary tree engine: trees whose nodes have `arity` numbered child positions
// (1 .. arity), any of them empty. The engine works on node headers only; the
// template side makes and destroys nodes and checks every precondition.
// Every walk is iterative, so deep trees cannot exhaust the stack.
#pragma once

#include <cstddef>

#include "qvrncc/iengine.h"

// Node header: the parent link, followed directly by `arity` child pointers.
struct INaryNode {
  INaryNode* parent;
  INaryNode** children() { return reinterpret_cast<INaryNode**>(this + 1); }
  INaryNode* const* children() const { return reinterpret_cast<INaryNode* const*>(this + 1); }
};
static_assert(sizeof(INaryNode) == sizeof(INaryNode*), "children follow the parent link");

// Bytes of a node header for a tree of the given arity.
constexpr size_t naryHeaderSize(uint32_t arity) { return sizeof(INaryNode*) * (1 + size_t{arity}); }

enum INaryOrder : uint32_t { kPreorder = 0, kPostorder = 1 };

// The template side's walk functions; non-zero to go on.
using INaryFunction = IBoolean (*)(void* argument, void* secondArgument, INaryNode* node);
using INaryApplyFunction = IBoolean (*)(void* argument, INaryNode* node);

class INaryEngine {
 public:
  INaryEngine(uint32_t arity) : root(nullptr), arity(arity) {}

  void initNode(INaryNode* node, INaryNode* parent) const;
  IBoolean isLeaf(const INaryNode* node) const;
  uint32_t nodeCount(const INaryNode* node) const;
  uint32_t leafCount(const INaryNode* node) const;
  uint32_t positionOf(const INaryNode* node) const;
  INaryNode* attachChild(INaryNode* parent, uint32_t position, INaryEngine& source, INaryNode* node);
  void makeRoot(INaryEngine& source, INaryNode* node);
  IBoolean moveToParent(INaryNode*& node) const;
  IBoolean moveToFirstChild(INaryNode*& node) const;
  IBoolean moveToLastChild(INaryNode*& node) const;
  IBoolean moveToNextSibling(INaryNode*& node) const;
  IBoolean moveToPreviousSibling(INaryNode*& node) const;
  IBoolean moveToFirst(INaryNode*& node, uint32_t order) const;
  IBoolean moveToLast(INaryNode*& node, uint32_t order) const;
  IBoolean moveToNext(INaryNode*& node, uint32_t order) const;
  IBoolean moveToPrevious(INaryNode*& node, uint32_t order) const;
  IBoolean forEachBelow(void* argument, uint32_t order, void* secondArgument, INaryFunction function,
                        INaryNode* node);
  IBoolean forEachReadBelow(void* argument, uint32_t order, void* secondArgument,
                            INaryFunction function, INaryNode* node) const;
  IBoolean forEachApplyBelow(void* argument, uint32_t order, INaryApplyFunction function,
                             INaryNode* node);
  IBoolean forEachApplyReadBelow(void* argument, uint32_t order, INaryApplyFunction function,
                                 INaryNode* node) const;
  IBoolean ownsNodeBelow(const INaryNode* node, const INaryNode* subtree) const;
  IBoolean ownsNode(const INaryNode* node) const;
  IBoolean checkSubtree(const INaryNode* node) const;
  IBoolean checkInvariants() const;

  INaryNode* root;
  uint32_t arity;
};
