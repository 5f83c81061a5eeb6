// Diluted sequence engine: like the circular-array engine, but a removed
// element leaves a hole, so removal moves nothing and cursors on the other
// elements stay valid. The storage object records the holes and implements
// IDilutedOps; the engine keeps the counters right around its calls.
#pragma once

#include "qvrncc/iengine.h"
#include "qvrncc/iring.h"

class IDilutedOps {
 public:
  virtual void swapSlots(uint32_t i, uint32_t j) = 0;
  virtual void putElement(uint32_t index, const void* element) = 0;
  virtual void* elementAt(uint32_t index) = 0;
  virtual IBoolean isRemoved(uint32_t index) = 0;
  // Makes the slot a hole; keeps count, first and last right.
  virtual IBoolean removeAtSlot(uint32_t index) = 0;
  // Moves the index to the next / previous live slot of the span; 0 when none.
  virtual IBoolean stepForward(uint32_t* index) = 0;
  virtual IBoolean stepBack(uint32_t* index) = 0;
  virtual IBoolean applyFunction(IUserFunction function, IUserArgument argument, uint32_t index) = 0;
  virtual IBoolean applyConstFunction(IUserFunction function, IUserArgument argument, uint32_t index) = 0;
  virtual IBoolean applyApplicator(IUserApplicator applicator, uint32_t index) = 0;
  virtual IBoolean applyConstApplicator(IUserApplicator applicator, uint32_t index) = 0;
  virtual int compareElements(IUserFunction function, const void* element1, const void* element2) = 0;
  virtual int compareSlots(IUserFunction function, uint32_t i, uint32_t j) = 0;
  virtual void reserved14() = 0;  // not called by the engine
  virtual void reserved15() = 0;  // not called by the engine
  // Appends copies of the other storage's live elements as `otherState` lists
  // them (taken before any growth).
  virtual void appendAllFrom(const struct IDilutedStorage* other, const IRingState& otherState) = 0;
  // A replaced array holds the live elements from slot 0 on.
  virtual void ensureCapacity(uint32_t added) = 0;
  // Sets the index to a free slot in front of the element at the index.
  virtual void makeRoomAt(uint32_t* index) = 0;
};

struct IDilutedStorage : IDilutedOps {
  IRingState state;
};

class IDilutedEngine {
 public:
  explicit IDilutedEngine(IDilutedStorage* storage) : storage(storage) {}

  void insertBefore(const void* element, IRingCursor& cursor);
  void insertBack(const void* element, IRingCursor& cursor);
  void insertFront(const void* element, IRingCursor& cursor);
  void insertAfter(const void* element, IRingCursor& cursor);
  void insertAtIndex(uint32_t n, const void* element, IRingCursor& cursor);
  IBoolean removeAt(IRingCursor& cursor);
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
  IDilutedEngine& operator=(const IDilutedEngine& other);
  void insertAllOf(const IDilutedEngine& other);
  int compareWith(const IDilutedEngine& other, IUserFunction function) const;
  void sortWith(IUserFunction function);
  IBoolean checkInvariants() const;

  IDilutedStorage* storage;

 private:
  uint32_t next(uint32_t i) const;
  void grow(uint32_t added);
};
