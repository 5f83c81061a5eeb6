// Linked sequence engine: a doubly linked list of template-made nodes. The
// engine owns links, ends and count; it checks no precondition and throws
// nothing itself. Cursors are node pointers.
#pragma once

#include "qvrncc/iengine.h"

// Header that the template's nodes begin with. next is null on the last node and prev is null on
// the first.
struct IListNode {
  IListNode* next;
  IListNode* prev;
};

// The engine never makes a node itself. Insertions take a node the template has made, and copies
// and deletions go through copyNode and deleteNode.
class IListOps {
 public:
  virtual IListNode* copyNode(const IListNode* node) = 0;
  virtual void deleteNode(IListNode* node) = 0;
  virtual IBoolean applyFunction(IUserFunction function, IUserArgument argument, IListNode* node) = 0;
  virtual IBoolean applyConstFunction(IUserFunction function, IUserArgument argument,
                                      const IListNode* node) = 0;
  virtual IBoolean applyApplicator(IUserApplicator applicator, IListNode* node) = 0;
  virtual IBoolean applyConstApplicator(IUserApplicator applicator, const IListNode* node) = 0;
  virtual int compareNodes(IUserFunction function, const IListNode* node1, const IListNode* node2) = 0;
};

class IListEngine {
 public:
  explicit IListEngine(IListOps* ops);
  // An exception from copyNode frees the partial copy and passes on.
  IListEngine(const IListEngine& source, IListOps* ops);
  // Copying needs an ops object, so a copy is made only through the two-argument constructor.
  IListEngine& operator=(const IListEngine&) = delete;
  ~IListEngine();

  void clear();
  // A null node inserts at the front. Each insert links newNode in, counts it and returns it.
  IListNode* insertAfter(IListNode* node, IListNode* newNode);
  IListNode* insertBefore(IListNode* node, IListNode* newNode);
  IListNode* insertFront(IListNode* newNode);
  IListNode* insertBack(IListNode* newNode);
  // n counts from 1 and may be count + 1 to append at the back.
  IListNode* insertAtIndex(uint32_t n, IListNode* newNode);
  IListEngine& removeAt(IListNode* node);
  IListEngine& removeFront();
  IListEngine& removeBack();
  IListEngine& removeAtIndex(uint32_t n);
  uint32_t removeIf(IUserFunction function, IUserArgument argument);
  IBoolean moveToFirst(IListNode*& node) const;
  IBoolean moveToLast(IListNode*& node) const;
  IBoolean moveToNext(IListNode*& node) const;
  IBoolean moveToPrevious(IListNode*& node) const;
  // Stores the node found in node and also returns it.
  IListNode* moveToIndex(uint32_t n, IListNode*& node) const;
  IBoolean atFront(const IListNode* node) const;
  IBoolean atBack(const IListNode* node) const;
  IBoolean ownsNode(const IListNode* node) const;
  IBoolean isEmpty() const;
  uint32_t elementCount() const;
  // Always returns 0.
  IBoolean constantQuery() const;
  IBoolean forEach(IUserFunction function, IUserArgument argument);
  IBoolean forEachRead(IUserFunction function, IUserArgument argument) const;
  IBoolean forEachApply(IUserApplicator applicator);
  IBoolean forEachApplyRead(IUserApplicator applicator) const;
  void insertAllOf(const IListEngine& other);
  int compareWith(const IListEngine& other, IUserFunction function) const;
  IListEngine& sortWith(IUserFunction function);
  IBoolean checkInvariants() const;

  // first and last are both null exactly when the list is empty.
  IListNode* first;
  IListNode* last;
  // Every insert and removal updates this, so elementCount and isEmpty answer without walking the
  // list.
  uint32_t count;
  IListOps* ops;
};
