// Hash-table engine. Bucket arrays hold node pointers and the collision
// array 32-bit counters; both are sized from their element types. A rebuild
// that cannot get its new arrays leaves the table as it was.
#include <cstring>

#include "qvrncc/ihash.h"
#include "reporting.h"

namespace {
// Tag and two numbers handed to the reporting helper when elementByKey or readElementByKey throws
// for a missing key.
constexpr char kSourceFile[] = "IIHSHKB";
constexpr int32_t kElementByKeyLine = 645;
constexpr int32_t kReadElementByKeyLine = 636;
}  // namespace

// A requested size of zero still gives one bucket, because initBuckets raises n to 1.
IHashEngine::IHashEngine(uint32_t n, IHashOps* ops)
    : ops(ops), bucketCount(0), count(0), buckets(nullptr), collisions(nullptr) {
  initBuckets(n);
}

// The new table gets the source's bucket count, so copyFrom takes its node-for-node path. A
// throwing constructor runs no destructor, so the catch deletes the partial copy and frees both
// arrays before passing the exception on.
IHashEngine::IHashEngine(const IHashEngine& source, IHashOps* ops)
    : ops(ops), bucketCount(0), count(0), buckets(nullptr), collisions(nullptr) {
  initBuckets(source.bucketCount);
  try {
    copyFrom(source);
  } catch (...) {
    clear();
    freeArrays(buckets, collisions, bucketCount);
    throw;
  }
}

IHashEngine& IHashEngine::operator=(const IHashEngine& source) {
  // Without this check, clear would delete the source's nodes before copyFrom reads them.
  if (this == &source) return *this;
  // This table keeps its own bucket count, and copyFrom rehashes every element when the counts
  // differ. On failure the table is left empty, not as it was.
  clear();
  copyFrom(source);
  return *this;
}

IHashEngine::~IHashEngine() {
  clear();
  freeArrays(buckets, collisions, bucketCount);
}

// The sizes given to deallocate are recomputed from the count passed in, so it must be the count
// the arrays were allocated with. Either pointer may be null.
void IHashEngine::freeArrays(IHashNode** oldBuckets, uint32_t* oldCollisions, uint32_t oldBucketCount) {
  if (oldBuckets) ops->deallocate(oldBuckets, oldBucketCount * sizeof(IHashNode*));
  if (oldCollisions) ops->deallocate(oldCollisions, oldBucketCount * sizeof(uint32_t));
}

// Both arrays are obtained before any field changes, and the first is freed if the second fails,
// so a failed allocation leaves the engine untouched. Old arrays and nodes are not released here;
// rebuild keeps the old pointers itself. count is reset, and rebuild relies on pushNode counting
// the moved nodes again.
void IHashEngine::initBuckets(uint32_t n) {
  if (n == 0) n = 1;
  auto* newBuckets = static_cast<IHashNode**>(ops->allocate(n * sizeof(IHashNode*)));
  uint32_t* newCollisions;
  try {
    newCollisions = static_cast<uint32_t*>(ops->allocate(n * sizeof(uint32_t)));
  } catch (...) {
    ops->deallocate(newBuckets, n * sizeof(IHashNode*));
    throw;
  }
  std::memset(newBuckets, 0, n * sizeof(IHashNode*));
  std::memset(newCollisions, 0, n * sizeof(uint32_t));
  bucketCount = n;
  buckets = newBuckets;
  collisions = newCollisions;
  count = 0;
}

uint32_t IHashEngine::numberOfBuckets() const { return bucketCount; }

// Deletes every node but keeps both arrays and the bucket count, so the table stays usable
// afterwards.
void IHashEngine::clear() {
  for (uint32_t i = 0; i < bucketCount; ++i) {
    for (IHashNode* node = buckets[i]; node;) {
      IHashNode* next = node->next;
      ops->deleteNode(node);
      node = next;
    }
    buckets[i] = nullptr;
    collisions[i] = 0;
  }
  count = 0;
}

// Nodes go to the head of the chain. collisions[index] rises only when the bucket already has a
// node, so for a nonempty bucket it is the chain length minus one: three pushes into an empty
// bucket leave it at 2.
void IHashEngine::pushNode(IHashNode* node, uint32_t index) {
  if (buckets[index]) ++collisions[index];
  node->next = buckets[index];
  buckets[index] = node;
  ++count;
}

void IHashEngine::insertAt(const void* element, uint32_t index, IHashCursor& cursor) {
  IHashNode* node = ops->newNode(element);
  pushNode(node, index);
  cursor = {index, node};
  // The growth check runs after the node is linked. With 1 bucket, the third insertion makes count
  // 3 > 2, and rebuild moves to 3 buckets. With 3 buckets, the seventh makes 7 > 6, and the table
  // grows to 7.
  if (count > 2 * bucketCount) {
    try {
      rebuild(node, cursor);
    } catch (...) {
      // Without room for the larger table the insertion is undone, so the
      // collection holds what it held and the failure reaches the caller.
      removeAt(cursor);
      cursor = {index, nullptr};
      throw;
    }
  }
}

void IHashEngine::insertAt(const void* element, uint32_t index) {
  IHashCursor cursor;
  insertAt(element, index, cursor);
}

// index must be below bucketCount; the callers shown compute it with ops->hash(key, bucketCount).
// Returns 1 when an equal element is already present, leaving the table unchanged, and 0 after
// inserting. In both cases the cursor names the node.
IBoolean IHashEngine::insertOrFind(const void* element, uint32_t index, IHashCursor& cursor) {
  if (findElementIn(element, index, cursor)) return 1;
  insertAt(element, index, cursor);
  return 0;
}
IBoolean IHashEngine::insertOrFind(const void* element, uint32_t index) {
  IHashCursor cursor;
  return insertOrFind(element, index, cursor);
}

// The results are the reverse of insertOrFind's: 0 when an equal element was overwritten in place,
// 1 when a new node was added.
IBoolean IHashEngine::insertOrReplace(const void* element, uint32_t index, IHashCursor& cursor) {
  if (findElementIn(element, index, cursor)) {
    ops->assignElement(cursor.node, element);
    return 0;
  }
  insertAt(element, index, cursor);
  return 1;
}
IBoolean IHashEngine::insertOrReplace(const void* element, uint32_t index) {
  IHashCursor cursor;
  return insertOrReplace(element, index, cursor);
}

// On a miss the cursor's node is null, but its bucket still names the searched index.
IBoolean IHashEngine::findElementIn(const void* element, uint32_t index, IHashCursor& cursor) const {
  cursor = {index, buckets[index]};
  while (cursor.node && !ops->equalsElement(cursor.node, element)) cursor.node = cursor.node->next;
  return cursor.node != nullptr;
}

IBoolean IHashEngine::findKeyIn(const void* key, uint32_t index, IHashCursor& cursor) const {
  cursor = {index, buckets[index]};
  while (cursor.node && !ops->hasKey(cursor.node, key)) cursor.node = cursor.node->next;
  return cursor.node != nullptr;
}

// The bucket argument is unused. The search resumes from the cursor's node along the same chain,
// and a null cursor answers 0 without moving.
IBoolean IHashEngine::findNextKey(const void* key, uint32_t, IHashCursor& cursor) const {
  if (!cursor.node) return 0;
  do cursor.node = cursor.node->next;
  while (cursor.node && !ops->hasKey(cursor.node, key));
  return cursor.node != nullptr;
}

IBoolean IHashEngine::containsKeyIn(const void* key, uint32_t index) const {
  IHashCursor cursor;
  return findKeyIn(key, index, cursor);
}

// Counts matching nodes only in the given chain, using findKeyIn for the first and findNextKey for
// the rest.
uint32_t IHashEngine::countKey(const void* key, uint32_t index) const {
  IHashCursor cursor;
  uint32_t found = 0;
  for (IBoolean more = findKeyIn(key, index, cursor); more; more = findNextKey(key, index, cursor))
    ++found;
  return found;
}

// Keys of the other table's nodes are read with this engine's ops and hashed for this table's
// bucket count, since the two sizes may differ. An empty other gives 1.
IBoolean IHashEngine::containsAllKeysOf(const IHashEngine& other) const {
  for (uint32_t i = 0; i < other.bucketCount; ++i)
    for (const IHashNode* node = other.buckets[i]; node; node = node->next) {
      const void* key = ops->keyOf(node);
      if (!containsKeyIn(key, ops->hash(key, bucketCount))) return 0;
    }
  return 1;
}

void IHashEngine::replaceAt(const IHashCursor& cursor, const void* element) {
  ops->assignElement(cursor.node, element);
}

// Matches with equalsElement, and returns 0 without inserting when nothing matches.
IBoolean IHashEngine::replaceByKey(const void* element, uint32_t index, IHashCursor& cursor) {
  if (!findElementIn(element, index, cursor)) return 0;
  ops->assignElement(cursor.node, element);
  return 1;
}
IBoolean IHashEngine::replaceByKey(const void* element, uint32_t index) {
  IHashCursor cursor;
  return replaceByKey(element, index, cursor);
}

void* IHashEngine::elementAt(const IHashCursor& cursor) const { return ops->elementOf(cursor.node); }
void* IHashEngine::elementAt2(const IHashCursor& cursor) const { return ops->elementOf(cursor.node); }

// Takes the head of the lowest-numbered nonempty bucket.
void* IHashEngine::frontElement() const {
  IHashCursor cursor;
  moveToFirst(cursor);
  return ops->elementOf(cursor.node);
}

// Both lookups throw INotContainsKeyException through the reporting helper on a miss. They differ
// only in giving a writable or a read-only pointer.
void* IHashEngine::elementByKey(const void* key, uint32_t index) const {
  IHashCursor cursor;
  if (!findKeyIn(key, index, cursor))
    qvrncc::throwReported<INotContainsKeyException>(qvrncc::kKeyNotContained, kSourceFile,
                                                    kElementByKeyLine);
  return ops->elementOf(cursor.node);
}

const void* IHashEngine::readElementByKey(const void* key, uint32_t index) const {
  IHashCursor cursor;
  if (!findKeyIn(key, index, cursor))
    qvrncc::throwReported<INotContainsKeyException>(qvrncc::kKeyNotContained, kSourceFile,
                                                    kReadElementByKeyLine);
  return ops->elementOf(cursor.node);
}

// Follows link fields from the bucket head until one points at the cursor's node, then bypasses
// it. The walk has no end check, so the cursor must name a node in cursor.bucket. The guard keeps
// the counter at zero when a lone node goes.
void IHashEngine::removeAt(IHashCursor& cursor) {
  IHashNode** link = &buckets[cursor.bucket];
  while (*link != cursor.node) link = &(*link)->next;
  *link = cursor.node->next;
  ops->deleteNode(cursor.node);
  --count;
  if (collisions[cursor.bucket] > 0) --collisions[cursor.bucket];
}

IBoolean IHashEngine::removeByKey(const void* key, uint32_t index) {
  IHashCursor cursor;
  if (!findKeyIn(key, index, cursor)) return 0;
  removeAt(cursor);
  return 1;
}

// next is read before removeAt deletes the node, so the walk survives a removal.
uint32_t IHashEngine::removeAllWithKey(const void* key, uint32_t index) {
  uint32_t removed = 0;
  for (IHashNode* node = buckets[index]; node;) {
    IHashNode* next = node->next;
    if (ops->hasKey(node, key)) {
      IHashCursor cursor = {index, node};
      removeAt(cursor);
      ++removed;
    }
    node = next;
  }
  return removed;
}

// A true answer from applyFunction removes the node. next is saved first, as in removeAllWithKey.
uint32_t IHashEngine::removeIf(IUserFunction function, IUserArgument argument) {
  uint32_t removed = 0;
  for (uint32_t i = 0; i < bucketCount; ++i)
    for (IHashNode* node = buckets[i]; node;) {
      IHashNode* next = node->next;
      if (ops->applyFunction(function, argument, node)) {
        IHashCursor cursor = {i, node};
        removeAt(cursor);
        ++removed;
      }
      node = next;
    }
  return removed;
}

// When count is positive, some bucket holds a node, so the scan stops there. An empty table
// returns at once with a null node.
IBoolean IHashEngine::moveToFirst(IHashCursor& cursor) const {
  cursor = {0, nullptr};
  if (count == 0) return 0;
  while (!buckets[cursor.bucket] && cursor.bucket + 1 < bucketCount) ++cursor.bucket;
  cursor.node = buckets[cursor.bucket];
  return cursor.node != nullptr;
}

// cursor.node must be non-null. After the chain ends, later buckets' heads are tried in order. At
// the end the node is null and the bucket is the last index.
IBoolean IHashEngine::moveToNext(IHashCursor& cursor) const {
  cursor.node = cursor.node->next;
  while (!cursor.node && cursor.bucket + 1 < bucketCount) cursor.node = buckets[++cursor.bucket];
  return cursor.node != nullptr;
}

// Skips nodes whose key equals the starting node's key. It stops on the first different key, or
// returns 0 at the end.
IBoolean IHashEngine::moveToNextWithDifferentKey(IHashCursor& cursor) const {
  const void* key = ops->keyOf(cursor.node);
  while (moveToNext(cursor))
    if (!ops->hasKey(cursor.node, key)) return 1;
  return 0;
}

// Counts runs of consecutive equal keys in iteration order. An empty table gives 0.
uint32_t IHashEngine::countDistinctKeys() const {
  IHashCursor cursor;
  uint32_t runs = 0;
  for (IBoolean more = moveToFirst(cursor); more; more = moveToNextWithDifferentKey(cursor)) ++runs;
  return runs;
}

// A linear walk over all nodes. Both the bucket and the node must match, so a cursor with a stale
// bucket is rejected.
IBoolean IHashEngine::ownsNode(const IHashCursor& cursor) const {
  if (!cursor.node) return 0;
  IHashCursor at;
  for (IBoolean more = moveToFirst(at); more; more = moveToNext(at))
    if (at.bucket == cursor.bucket && at.node == cursor.node) return 1;
  return 0;
}

// Visits buckets in order, then chain order. It stops and returns 0 at the first callback that
// answers false. The four variants differ only in the ops member used and in constness.
IBoolean IHashEngine::forEach(IUserFunction function, IUserArgument argument) {
  for (uint32_t i = 0; i < bucketCount; ++i)
    for (IHashNode* node = buckets[i]; node; node = node->next)
      if (!ops->applyFunction(function, argument, node)) return 0;
  return 1;
}
IBoolean IHashEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  for (uint32_t i = 0; i < bucketCount; ++i)
    for (const IHashNode* node = buckets[i]; node; node = node->next)
      if (!ops->applyConstFunction(function, argument, node)) return 0;
  return 1;
}
IBoolean IHashEngine::forEachApply(IUserApplicator applicator) {
  for (uint32_t i = 0; i < bucketCount; ++i)
    for (IHashNode* node = buckets[i]; node; node = node->next)
      if (!ops->applyApplicator(applicator, node)) return 0;
  return 1;
}
IBoolean IHashEngine::forEachApplyRead(IUserApplicator applicator) const {
  for (uint32_t i = 0; i < bucketCount; ++i)
    for (const IHashNode* node = buckets[i]; node; node = node->next)
      if (!ops->applyConstApplicator(applicator, node)) return 0;
  return 1;
}

// With equal bucket counts, each node copy goes to the same index without hashing, along with the
// source's collision counter. Pushing at the head reverses each chain's order. A failure clears
// what was copied.
void IHashEngine::copyFrom(const IHashEngine& source) {
  if (source.bucketCount != bucketCount) {
    rehashFrom(source);
    return;
  }
  try {
    for (uint32_t i = 0; i < bucketCount; ++i) {
      collisions[i] = source.collisions[i];
      buckets[i] = nullptr;
      for (const IHashNode* from = source.buckets[i]; from; from = from->next) {
        IHashNode* node = ops->copyNode(from);
        node->next = buckets[i];
        buckets[i] = node;
        ++count;
      }
    }
  } catch (...) {
    clear();
    throw;
  }
  count = source.count;
}

// insertAt makes new nodes and may rebuild as count grows, so the final bucket count can exceed
// the starting one. On failure the table is left empty.
void IHashEngine::rehashFrom(const IHashEngine& source) {
  try {
    // The source's nodes are read through the source's operations; the
    // bucket is this table's.
    for (uint32_t i = 0; i < source.bucketCount; ++i)
      for (const IHashNode* node = source.buckets[i]; node; node = node->next) {
        const void* key = source.ops->keyOf(node);
        insertAt(source.ops->elementOf(node), ops->hash(key, bucketCount));
      }
  } catch (...) {
    clear();
    throw;
  }
}

// Nodes are relinked, not copied, so nothing allocates after initBuckets succeeds. Each old chain
// is emptied by popping its head into its new bucket, and pushNode restores count and the
// collision counters. For example, 3 nodes in 1 bucket move to ops->hash(key, 3).
void IHashEngine::rebuild(IHashNode* newNode, IHashCursor& cursor) {
  IHashNode** oldBuckets = buckets;
  uint32_t* oldCollisions = collisions;
  uint32_t oldBucketCount = bucketCount;
  // New arrays first; on failure initBuckets leaves every field as it was.
  initBuckets(2 * oldBucketCount + 1);
  for (uint32_t i = 0; i < oldBucketCount; ++i) {
    while (IHashNode* node = oldBuckets[i]) {
      oldBuckets[i] = node->next;
      uint32_t j = ops->hash(ops->keyOf(node), bucketCount);
      pushNode(node, j);
      // Only the bucket of the caller's cursor changes; its node pointer stays valid because nodes
      // are moved.
      if (node == newNode) cursor.bucket = j;
    }
  }
  freeArrays(oldBuckets, oldCollisions, oldBucketCount);
}

IBoolean IHashEngine::checkInvariants() const { return 1; }
IBoolean IHashEngine::constantQuery1() const { return 0; }
IBoolean IHashEngine::constantQuery2() const { return 0; }
IBoolean IHashEngine::constantQuery3() const { return 0; }
