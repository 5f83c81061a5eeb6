// Circular-array sequence engine: elements lie in a storage object's array
// used as a ring between first and last. The engine keeps the counters and
// decides which slots move; the storage object (the template's) stores,
// moves, compares and grows through IRingOps. Cursors are ring indexes.
#pragma once

#include "qvrncc/iengine.h"

struct IRingState {
  uint32_t first;
  uint32_t last;
  uint32_t count;
  uint32_t capacity;
};

class IRingOps {
 public:
  virtual void swapSlots(uint32_t i, uint32_t j) = 0;
  virtual void putElement(uint32_t index, const void* element) = 0;
  virtual void* elementAt(uint32_t index) = 0;
  virtual IBoolean applyFunction(IUserFunction function, IUserArgument argument, uint32_t index) = 0;
  virtual IBoolean applyConstFunction(IUserFunction function, IUserArgument argument, uint32_t index) = 0;
  virtual IBoolean applyApplicator(IUserApplicator applicator, uint32_t index) = 0;
  virtual IBoolean applyConstApplicator(IUserApplicator applicator, uint32_t index) = 0;
  virtual int compareElements(IUserFunction function, const void* element1, const void* element2) = 0;
  virtual int compareSlots(IUserFunction function, uint32_t i, uint32_t j) = 0;
  // Elements of slots d+1 .. d+n move to d .. d+n-1 (never across the array's end).
  virtual void shiftDown(uint32_t destination, uint32_t n) = 0;
  // Elements of slots d-1 .. d+n-2 move to d .. d+n-1 (never across the array's end).
  virtual void shiftUp(uint32_t destination, uint32_t n) = 0;
  // Appends copies of the other storage's elements as `otherState` lists them
  // (a state taken before any growth, so a ring appended to itself copies the
  // elements it held at the call).
  virtual void appendAllFrom(const struct IRingStorage* other, const IRingState& otherState) = 0;
  // Afterwards count + added fits; a replaced array holds the elements from slot 0.
  virtual void ensureCapacity(uint32_t added) = 0;
};

// The template's storage object: its ops and its counters.
struct IRingStorage : IRingOps {
  IRingState state;
};

class IRingEngine {
 public:
  explicit IRingEngine(IRingStorage* storage) : storage(storage) {}

  uint32_t insertFront(const void* element, IRingCursor& cursor);
  uint32_t insertBack(const void* element, IRingCursor& cursor);
  void insertBefore(const void* element, IRingCursor& cursor);
  void insertAfter(const void* element, IRingCursor& cursor);
  void insertAtIndex(uint32_t n, const void* element, IRingCursor& cursor);
  void removeAt(uint32_t& index);
  uint32_t removeIf(IUserFunction function, IUserArgument argument);
  IBoolean moveToFirst(IRingCursor& cursor) const;
  IBoolean moveToLast(IRingCursor& cursor) const;
  IBoolean moveToNext(IRingCursor& cursor) const;
  IBoolean moveToPrevious(IRingCursor& cursor) const;
  void moveToIndex(uint32_t n, IRingCursor& cursor) const;
  IBoolean ownsIndex(uint32_t index) const;
  IBoolean forEach(IUserFunction function, IUserArgument argument);
  IBoolean forEachRead(IUserFunction function, IUserArgument argument) const;
  IBoolean forEachApply(IUserApplicator applicator);
  IBoolean forEachApplyRead(IUserApplicator applicator) const;
  IRingEngine& operator=(const IRingEngine& other);
  void insertAllOf(const IRingEngine& other);
  int compareWith(const IRingEngine& other, IUserFunction function) const;
  void sortWith(IUserFunction function);
  void sortRange(IUserFunction function, uint32_t low, uint32_t high);
  IBoolean checkInvariants() const;

  IRingStorage* storage;

 private:
  uint32_t next(uint32_t i) const;
  uint32_t prev(uint32_t i) const;
  void grow(uint32_t added);
};
