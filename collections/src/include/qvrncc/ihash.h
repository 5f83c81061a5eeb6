// Hash-table engine: buckets of singly linked chains with a collision
// counter per bucket, rebuilt into 2n + 1 buckets whenever the elements
// outnumber twice the buckets. The caller passes, with every keyed
// operation, the key's bucket index for the current bucket count.
#pragma once

#include <cstddef>

#include "qvrncc/iengine.h"

// Link header of a hash node. The engine reaches a node's element and key only through IHashOps,
// handing it this header.
struct IHashNode {
  IHashNode* next;  // next node of the same bucket
};

// A position in the table: a bucket index and a node from that bucket's chain.
struct IHashCursor {
  uint32_t bucket;
  IHashNode* node;  // null: no position
};

// The collection's side of the table. It makes, copies and deletes nodes, gives out and takes back
// raw memory, hashes keys, reads, compares and assigns elements, and runs the user's functions and
// applicators on a node.
class IHashOps {
 public:
  virtual IHashNode* newNode(const void* element) = 0;
  virtual IHashNode* copyNode(const IHashNode* node) = 0;
  virtual void deleteNode(IHashNode* node) = 0;
  virtual void* allocate(size_t bytes) = 0;
  virtual void deallocate(void* block, size_t bytes) = 0;
  // Takes the bucket count as an argument, so the same key can be mapped again for a different
  // count.
  virtual uint32_t hash(const void* key, uint32_t bucketCount) = 0;
  virtual void* elementOf(const IHashNode* node) = 0;
  virtual const void* keyOf(const IHashNode* node) = 0;
  virtual IBoolean equalsElement(const IHashNode* node, const void* element) = 0;
  virtual IBoolean hasKey(const IHashNode* node, const void* key) = 0;
  virtual void assignElement(IHashNode* node, const void* element) = 0;
  virtual IBoolean applyFunction(IUserFunction function, IUserArgument argument, IHashNode* node) = 0;
  virtual IBoolean applyConstFunction(IUserFunction function, IUserArgument argument,
                                      const IHashNode* node) = 0;
  virtual IBoolean applyApplicator(IUserApplicator applicator, IHashNode* node) = 0;
  virtual IBoolean applyConstApplicator(IUserApplicator applicator, const IHashNode* node) = 0;
};

class IHashEngine {
 public:
  IHashEngine(uint32_t bucketCount, IHashOps* ops);
  // The copy makes its nodes through the ops passed here, not through the source's ops.
  IHashEngine(const IHashEngine& source, IHashOps* ops);
  IHashEngine& operator=(const IHashEngine& source);
  ~IHashEngine();

  // Allocates zeroed arrays for n buckets (0 is taken as 1); the engine keeps
  // its old arrays when either allocation fails.
  void initBuckets(uint32_t n);
  uint32_t numberOfBuckets() const;
  void clear();
  // index must be the bucket of the element's key for the current bucketCount. A rebuild changes
  // bucketCount, so an index worked out before a rebuild cannot be passed after it.
  void insertAt(const void* element, uint32_t index, IHashCursor& cursor);
  void insertAt(const void* element, uint32_t index);
  IBoolean insertOrFind(const void* element, uint32_t index, IHashCursor& cursor);
  IBoolean insertOrFind(const void* element, uint32_t index);
  IBoolean insertOrReplace(const void* element, uint32_t index, IHashCursor& cursor);
  IBoolean insertOrReplace(const void* element, uint32_t index);
  IBoolean findElementIn(const void* element, uint32_t index, IHashCursor& cursor) const;
  IBoolean findKeyIn(const void* key, uint32_t index, IHashCursor& cursor) const;
  IBoolean findNextKey(const void* key, uint32_t index, IHashCursor& cursor) const;
  IBoolean containsKeyIn(const void* key, uint32_t index) const;
  uint32_t countKey(const void* key, uint32_t index) const;
  IBoolean containsAllKeysOf(const IHashEngine& other) const;
  void replaceAt(const IHashCursor& cursor, const void* element);
  IBoolean replaceByKey(const void* element, uint32_t index, IHashCursor& cursor);
  IBoolean replaceByKey(const void* element, uint32_t index);
  void* elementAt(const IHashCursor& cursor) const;
  void* elementAt2(const IHashCursor& cursor) const;
  void* frontElement() const;
  void* elementByKey(const void* key, uint32_t index) const;            // throws INotContainsKeyException
  const void* readElementByKey(const void* key, uint32_t index) const;  // throws INotContainsKeyException
  void removeAt(IHashCursor& cursor);
  IBoolean removeByKey(const void* key, uint32_t index);
  uint32_t removeAllWithKey(const void* key, uint32_t index);
  uint32_t removeIf(IUserFunction function, IUserArgument argument);
  IBoolean moveToFirst(IHashCursor& cursor) const;
  IBoolean moveToNext(IHashCursor& cursor) const;
  IBoolean moveToNextWithDifferentKey(IHashCursor& cursor) const;
  uint32_t countDistinctKeys() const;
  IBoolean ownsNode(const IHashCursor& cursor) const;
  IBoolean forEach(IUserFunction function, IUserArgument argument);
  IBoolean forEachRead(IUserFunction function, IUserArgument argument) const;
  IBoolean forEachApply(IUserApplicator applicator);
  IBoolean forEachApplyRead(IUserApplicator applicator) const;
  void copyFrom(const IHashEngine& source);
  void rehashFrom(const IHashEngine& source);
  void rebuild(IHashNode* newNode, IHashCursor& cursor);
  IBoolean checkInvariants() const;
  IBoolean constantQuery1() const;
  IBoolean constantQuery2() const;
  IBoolean constantQuery3() const;

  IHashOps* ops;
  // With 5 buckets, a rebuild is due once count passes 10.
  uint32_t bucketCount;
  uint32_t count;
  // Array of bucketCount chain heads; an empty bucket holds null.
  IHashNode** buckets;
  // One collision counter per bucket, indexed like buckets.
  uint32_t* collisions;

 private:
  void pushNode(IHashNode* node, uint32_t index);
  // Takes the old bucket count as well, because IHashOps::deallocate is given the byte size of
  // each block it frees.
  void freeArrays(IHashNode** oldBuckets, uint32_t* oldCollisions, uint32_t oldBucketCount);
};
