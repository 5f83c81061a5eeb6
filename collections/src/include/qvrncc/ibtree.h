// B-tree engine: a B-tree of fixed order whose leaves are the elements (one
// per leaf) and whose inner nodes hold separator keys and child pointers.
// Keys are opaque: key arrays and one-key buffers are made, copied and
// compared only through IBTreeOps. Cursors are leaf pointers.
#pragma once

#include "qvrncc/iengine.h"

class IBTreeNode {
 public:
  virtual IBoolean isLeaf() const = 0;
};

// Inner node: `count` children in use (2 .. order); keys 0 .. count-2 in use.
// Key j separates child j (all keys below it) from child j+1.
class IBTreeInner : public IBTreeNode {
 public:
  IBoolean isLeaf() const override;
  void* keys;             // key array of order - 1 entries
  IBTreeNode** children;  // order entries
  uint32_t count;
};

// Base of the template's leaf class, which holds one element.
class IBTreeLeaf : public IBTreeNode {
 public:
  IBoolean isLeaf() const override;
  virtual const void* elementOf() const = 0;
  virtual void* elementOf() = 0;
  virtual void assignElement(const void* element) = 0;
  virtual IBoolean keyEqualsNode(const IBTreeLeaf* leaf) const = 0;
  virtual IBoolean keyEqualsElement(const void* element) const = 0;
  virtual IBoolean keyEquals(const void* key) const = 0;
};

class IBTreeOps {
 public:
  virtual IBTreeLeaf* newNode(const void* element) = 0;
  virtual IBTreeLeaf* copyNode(const IBTreeLeaf* leaf) = 0;
  virtual IBTreeInner* newInnerNode() = 0;
  virtual IBTreeInner* copyInnerNode(const IBTreeInner* node) = 0;
  virtual void* newKeyBuffer() = 0;
  virtual void deleteNode(IBTreeLeaf* leaf) = 0;
  virtual void deleteInnerNode(IBTreeInner* node) = 0;
  virtual void deleteKeyBuffer(void* buffer) = 0;
  virtual IBoolean keyLess(const void* buffer1, const void* buffer2) = 0;
  virtual void copyKey(void* destination, uint32_t destinationIndex, const void* source,
                       uint32_t sourceIndex) = 0;
  virtual IBoolean keyLessThanNode(const void* buffer, const IBTreeLeaf* leaf) = 0;
  virtual void storeKeyOf(void* buffer, const IBTreeLeaf* leaf) = 0;
  virtual IBoolean nodeBelowKeyAt(const void* keys, uint32_t index, const IBTreeLeaf* leaf) = 0;
  virtual IBoolean keyBelowKeyAt(const void* keys, uint32_t index, const void* key) = 0;
  virtual IBoolean elementBelowKeyAt(const void* keys, uint32_t index, const void* element) = 0;
  virtual IBoolean applyFunction(IUserFunction function, IUserArgument argument, IBTreeLeaf* leaf) = 0;
  virtual IBoolean applyConstFunction(IUserFunction function, IUserArgument argument,
                                      const IBTreeLeaf* leaf) = 0;
  virtual IBoolean applyApplicator(IUserApplicator applicator, IBTreeLeaf* leaf) = 0;
  virtual IBoolean applyConstApplicator(IUserApplicator applicator, const IBTreeLeaf* leaf) = 0;
  virtual int compareNodes(IUserFunction function, const IBTreeLeaf* leaf1, const IBTreeLeaf* leaf2) = 0;
};

// Everything one insertion may need, allocated before the tree is touched so
// that running out of memory changes nothing.
struct IBTreeReserve {
  static constexpr uint32_t kMaxSplits = 64;
  void* keyBuffer;         // the key travelling up
  void* spareKey;          // the key of a child's first leaf; the held-aside key of a split
  IBTreeInner* work;       // scratch node of a split
  IBTreeInner* newRoot;    // when the root splits
  IBTreeInner* rights[kMaxSplits];  // one new right node per split
  uint32_t rightsUsed;
  uint32_t rightsCount;
};

class IBTreeEngine {
 public:
  // The plain constructor and destructor are the template's; these are
  // provided for convenience. The order is at least 3: a tree of a lower
  // order refuses every insertion with IInvalidParameter.
  IBTreeEngine(IBTreeOps* ops, uint32_t order) : ops(ops), root(nullptr), height(0), order(order), count(0) {}
  ~IBTreeEngine() {
    if (root) deleteSubtree(root);
  }
  IBTreeEngine(const IBTreeEngine& source, IBTreeOps* ops);
  IBTreeEngine& operator=(const IBTreeEngine& source);

  uint32_t deleteSubtree(IBTreeNode* node);
  IBTreeNode* copySubtree(const IBTreeNode* node);
  IBoolean insert(const void* element, IBTreeLeaf*& leaf);
  IBoolean insertOrReplace(const void* element, IBTreeLeaf*& leaf);
  IBoolean insertOrReplace(const void* element);
  IBoolean findElement(const void* element, IBTreeLeaf*& leaf) const;
  IBoolean findKey(const void* key, IBTreeLeaf*& leaf) const;
  IBoolean findNode(const IBTreeLeaf* node, IBTreeLeaf*& leaf) const;
  IBoolean containsKey(const void* key) const;
  IBoolean containsKeyOfNode(const IBTreeLeaf* node) const;
  IBoolean containsAllKeysOf(const IBTreeEngine& other) const;
  IBoolean replaceByKeyAt(const void* element, IBTreeLeaf*& leaf);
  IBoolean replaceByKey(const void* element);
  void* elementByKey(const void* key) const;             // throws INotContainsKeyException
  const void* readElementByKey(const void* key) const;   // throws INotContainsKeyException
  void removeAt(IBTreeLeaf* leaf);
  IBoolean removeByKey(const void* key);
  void removeFront();
  void removeBack();
  void removeAtIndex(uint32_t n);
  uint32_t removeIf(IUserFunction function, IUserArgument argument);
  IBoolean moveToFirst(IBTreeLeaf*& leaf) const;
  IBoolean moveToLast(IBTreeLeaf*& leaf) const;
  IBoolean moveToNext(IBTreeLeaf*& leaf) const;
  IBoolean moveToPrevious(IBTreeLeaf*& leaf) const;
  void moveToIndex(uint32_t n, IBTreeLeaf*& leaf) const;
  IBoolean atFront(const IBTreeLeaf* leaf) const;
  IBoolean atBack(const IBTreeLeaf* leaf) const;
  void* elementAtIndex(uint32_t n) const;
  void* backElement() const;
  IBoolean ownsNode(const IBTreeLeaf* leaf) const;
  IBoolean forEach(IUserFunction function, IUserArgument argument);
  IBoolean forEachRead(IUserFunction function, IUserArgument argument) const;
  IBoolean forEachApply(IUserApplicator applicator);
  IBoolean forEachApplyRead(IUserApplicator applicator) const;
  void insertAllOf(const IBTreeNode* node, IBTreeLeaf*& leaf);
  int compareWith(const IBTreeEngine& other, IUserFunction function) const;
  IBoolean checkInvariants() const;
  static IBTreeLeaf* firstLeafOf(const IBTreeNode* node);
  static IBTreeLeaf* lastLeafOf(const IBTreeNode* node);

  // Building blocks.
  IBoolean insertBelow(IBTreeNode* node, IBTreeLeaf* newLeaf, IBTreeNode*& split,
                       IBTreeReserve& reserve, IBTreeLeaf*& leaf);
  void removeBelow(IBTreeInner* node, IBTreeLeaf* leaf);
  void refill(IBTreeInner* node, IBTreeInner* child, uint32_t i);
  void mergeNodes(IBTreeInner* left, IBTreeInner* right, IBTreeInner* node, uint32_t j);
  uint32_t childForNode(const IBTreeInner* node, const IBTreeLeaf* leaf) const;
  uint32_t childForKey(const IBTreeInner* node, const void* key) const;
  uint32_t childForElement(const IBTreeInner* node, const void* element) const;
  IBoolean findNodeBelow(const IBTreeNode* node, const IBTreeLeaf* leaf, IBTreeLeaf*& found) const;
  IBoolean findKeyBelow(const IBTreeNode* node, const void* key, IBTreeLeaf*& found) const;
  IBoolean findKeyBelow2(const IBTreeNode* node, const void* key, IBTreeLeaf*& found) const;
  IBoolean findElementBelow(const IBTreeNode* node, const void* element, IBTreeLeaf*& found) const;
  IBoolean moveToNextBelow(const IBTreeNode* node, IBTreeLeaf*& leaf) const;
  IBoolean moveToPreviousBelow(const IBTreeNode* node, IBTreeLeaf*& leaf) const;
  IBoolean ownsNodeBelow(const IBTreeNode* node, const IBTreeLeaf* leaf) const;
  IBoolean containsAllBelow(const IBTreeNode* node) const;
  IBoolean forEachBelow(IUserFunction function, IUserArgument argument, IBTreeNode* node);
  IBoolean forEachReadBelow(IUserFunction function, IUserArgument argument, const IBTreeNode* node) const;
  IBoolean forEachApplyBelow(IUserApplicator applicator, IBTreeNode* node);
  IBoolean forEachApplyReadBelow(IUserApplicator applicator, const IBTreeNode* node) const;

  IBTreeOps* ops;
  IBTreeNode* root;
  uint32_t height;
  uint32_t order;
  uint32_t count;

 private:
  uint32_t minimumFill() const { return (order + 1) / 2; }
  void releaseReserve(IBTreeReserve& reserve);
};
