// AVL-tree engine: a height-balanced binary search tree ordered by key. The
// engine owns links, balances and the count; everything about elements goes
// through the collection's IAvlOps. Cursors are node pointers.
#pragma once

#include "qvrncc/iengine.h"

// Header at the start of every node of the template's node type.
struct IAvlNode {
  IAvlNode();
  IAvlNode* left;
  IAvlNode* right;
  IAvlNode* parent;
  int16_t balance;  // height(right) - height(left): -1, 0 or +1
};

// Every member is pure virtual, so a collection must implement all of them. elementOf has a
// writable and a const form to serve the engine's mutating and read-only calls.
class IAvlOps {
 public:
  virtual IAvlNode* newNode(const void* element) = 0;
  virtual IAvlNode* copyNode(const IAvlNode* node) = 0;
  virtual void deleteNode(IAvlNode* node) = 0;
  virtual void* elementOf(IAvlNode* node) = 0;
  virtual const void* elementOf(const IAvlNode* node) = 0;
  virtual const void* keyOf(const IAvlNode* node) = 0;
  // Unlike the IBoolean answers elsewhere, these int results can tell below, equal and above apart
  // in one call.
  virtual int compareToElement(const IAvlNode* node, const void* element) = 0;
  virtual int compareToKey(const IAvlNode* node, const void* key) = 0;
  virtual void assignElement(IAvlNode* node, const void* element) = 0;
  virtual IBoolean applyFunction(IUserFunction function, IUserArgument argument, IAvlNode* node) = 0;
  virtual IBoolean applyConstFunction(IUserFunction function, IUserArgument argument,
                                      const IAvlNode* node) = 0;
  virtual IBoolean applyApplicator(IUserApplicator applicator, IAvlNode* node) = 0;
  virtual IBoolean applyConstApplicator(IUserApplicator applicator, const IAvlNode* node) = 0;
  // Receives the same IUserFunction that compareWith takes, so the collection decides how two
  // elements compare.
  virtual int compareNodes(IUserFunction function, const IAvlNode* node1, const IAvlNode* node2) = 0;
};

// All fields and building blocks are public, so code holding an engine can reach root, count and
// the subtree helpers directly.
class IAvlEngine {
 public:
  // Explicit, so an IAvlOps pointer never converts to an engine implicitly.
  explicit IAvlEngine(IAvlOps* ops);
  // Deep copy; IOutOfMemory frees the partial copy and passes on.
  IAvlEngine(const IAvlEngine& source, IAvlOps* ops);
  // IOutOfMemory leaves this engine empty and passes on.
  IAvlEngine& operator=(const IAvlEngine& source);
  virtual ~IAvlEngine();

  void clear();
  // Each of these operations has one form that also returns the affected node through a reference
  // and one form without it.
  IBoolean insert(const void* element, IAvlNode*& node);
  IBoolean insert(const void* element);
  IBoolean insertOrFind(const void* element, IAvlNode*& node);
  IBoolean insertOrFind(const void* element);
  IBoolean insertOrReplace(const void* element, IAvlNode*& node);
  IBoolean insertOrReplace(const void* element);
  IBoolean findElement(const void* element, IAvlNode*& node) const;
  IBoolean findKey(const void* key, IAvlNode*& node) const;
  IBoolean containsKey(const void* key) const;
  IBoolean containsAllKeysOf(const IAvlEngine& other) const;
  void* elementAt(IAvlNode* node) const;
  const void* readElementAt(const IAvlNode* node) const;
  void* elementByKey(const void* key) const;             // throws INotContainsKeyException
  const void* readElementByKey(const void* key) const;   // throws INotContainsKeyException
  void replaceAt(IAvlNode* node, const void* element);
  IBoolean replaceByKey(const void* element);
  IBoolean replaceByKeyAt(const void* element, IAvlNode*& node);
  void removeAt(IAvlNode* node);
  IBoolean removeByKey(const void* key);
  void removeFront();
  void removeBack();
  // removeAtIndex, moveToIndex and elementAtIndex address a node by its position n rather than by
  // key.
  void removeAtIndex(uint32_t n);
  uint32_t removeIf(IUserFunction function, IUserArgument argument);
  IBoolean moveToFirst(IAvlNode*& node) const;
  IBoolean moveToLast(IAvlNode*& node) const;
  IBoolean moveToNext(IAvlNode*& node) const;
  IBoolean moveToPrevious(IAvlNode*& node) const;
  void moveToIndex(uint32_t n, IAvlNode*& node) const;
  IBoolean atFront(const IAvlNode* node) const;
  IBoolean atBack(const IAvlNode* node) const;
  const void* elementAtIndex(uint32_t n) const;
  const void* frontElement() const;
  const void* backElement() const;
  IBoolean ownsNode(const IAvlNode* node) const;
  IBoolean forEach(IUserFunction function, IUserArgument argument);
  IBoolean forEachRead(IUserFunction function, IUserArgument argument) const;
  IBoolean forEachApply(IUserApplicator applicator);
  IBoolean forEachApplyRead(IUserApplicator applicator) const;
  void insertAllOf(const IAvlEngine& other);
  int compareWith(const IAvlEngine& other, IUserFunction function) const;
  IBoolean constantQuery1() const;
  IBoolean constantQuery2() const;
  IBoolean checkInvariants() const;
  // Besides its IBoolean result, it reports through height and count by reference, so a caller can
  // combine the figures of two subtrees.
  IBoolean checkSubtree(const IAvlNode* node, uint32_t& height, uint32_t& count) const;

  // Building blocks.
  IAvlNode* copySubtree(const IAvlNode* node);
  void deleteSubtree(IAvlNode* node);
  // The IBoolean passed by reference lets unlinkNode and rebalanceStep hand a flag from step to
  // step.
  void unlinkNode(IAvlNode* node, IBoolean& shrunk);
  void rebalanceStep(IAvlNode* node, int side, IBoolean& shrunk);
  // Each of these helpers takes the same arguments as its public namesake plus a subtree, and
  // works on that subtree alone.
  IBoolean ownsNodeBelow(const IAvlNode* node, const IAvlNode* subtree) const;
  IBoolean containsAllBelow(const IAvlNode* subtree) const;
  void insertAllBelow(const IAvlNode* subtree);
  IBoolean forEachBelow(IUserFunction function, IUserArgument argument, IAvlNode* subtree);
  IBoolean forEachReadBelow(IUserFunction function, IUserArgument argument,
                            const IAvlNode* subtree) const;
  IBoolean forEachApplyBelow(IUserApplicator applicator, IAvlNode* subtree);
  IBoolean forEachApplyReadBelow(IUserApplicator applicator, const IAvlNode* subtree) const;

  IAvlOps* ops;
  IAvlNode* root;
  // Stored, so the element count is read without walking the tree.
  uint32_t count;

 private:
  // Returns a reference to a stored node pointer, so the caller can change that link in place by
  // assigning through it.
  IAvlNode*& linkTo(IAvlNode* node);
};
