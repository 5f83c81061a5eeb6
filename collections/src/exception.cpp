// The exception tree: locations, the text stack, copying and the classes'
// names. Reports live in report.cpp.
#include <cstring>
#include <exception>

#include "nohandler.h"
#include "qvrncc/iexcept.h"

using qvrncc::copyText;
using qvrncc::NewHandlerOff;

IThrowLocation::IThrowLocation() : file_(nullptr), function_(nullptr), line_(0) {}
// The pointers are stored as given, not copied, so the strings must outlive the location.
IThrowLocation::IThrowLocation(const char* file, const char* function, int32_t line)
    : file_(file), function_(function), line_(line) {}
const char* IThrowLocation::sourceFile() const { return file_; }
// A null function reads as "Unknown".
const char* IThrowLocation::sourceFunction() const { return function_ ? function_ : "Unknown"; }
int32_t IThrowLocation::sourceLine() const { return line_; }

ITextEntry::ITextEntry(const char* text, ITextEntry* next) : text(copyText(text)), next(next) {}

ITextEntry::ITextEntry(const ITextEntry& other) : text(copyText(other.text ? other.text : "")), next(nullptr) {
  // Iterative, so a long chain cannot exhaust the stack.
  NewHandlerOff off;
  ITextEntry* tail = this;
  // Stops when the head copy failed (its text is null) or a later allocation fails, leaving a
  // shorter chain that is still linked to its end.
  for (const ITextEntry* from = other.next; from && tail->text; from = from->next) {
    char* copied = copyText(from->text ? from->text : "");
    if (!copied) break;
    // Each entry is made with null text and filled afterwards, so its constructor does not copy
    // the text a second time.
    ITextEntry* entry = new (std::nothrow) ITextEntry(nullptr, nullptr);
    if (!entry) {
      delete[] copied;
      break;
    }
    entry->text = copied;
    tail->next = entry;
    tail = entry;
  }
}

ITextEntry::~ITextEntry() {
  delete[] text;
  ITextEntry* entry = next;
  // Each entry is unlinked before it is deleted, so its destructor sees no next and does not
  // recurse down the chain.
  while (entry) {
    ITextEntry* older = entry->next;
    entry->next = nullptr;
    delete entry;
    entry = older;
  }
}

void ITextEntry::extend(const char* more) {
  if (!more) return;
  NewHandlerOff off;
  size_t old_length = text ? std::strlen(text) : 0;
  size_t more_length = std::strlen(more);
  // On allocation failure the text stays as it was. A null text counts as empty, and the join
  // includes more's terminator.
  char* joined = new (std::nothrow) char[old_length + more_length + 1];
  if (!joined) return;
  if (old_length) std::memcpy(joined, text, old_length);
  std::memcpy(joined + old_length, more, more_length + 1);
  delete[] text;
  text = joined;
}

IException::IException(const char* text, uint32_t errorId, uint8_t recoverable)
    : recoverable_(recoverable), errorId_(errorId), locationCount_(0), textCount_(0), top_(nullptr) {
  // A null text pushes nothing, and the text count stays 0.
  if (text) pushText(text);
}

IException::IException(const IException& other)
    : recoverable_(other.recoverable_),
      errorId_(other.errorId_),
      locationCount_(other.locationCount_),
      textCount_(0),
      top_(nullptr) {
  for (uint32_t i = 0; i < locationCount_; ++i) locations_[i] = other.locations_[i];
  // Copy the chain entry by entry; where memory runs out the copy keeps the
  // newer entries it has and its count matches them.
  NewHandlerOff off;
  // link points at the slot for the next copy, so the copies keep the source's order, newest
  // first. textCount_ counts only the copies that succeed.
  ITextEntry** link = &top_;
  for (const ITextEntry* from = other.top_; from; from = from->next) {
    char* copied = copyText(from->text ? from->text : "");
    if (!copied) break;
    ITextEntry* entry = new (std::nothrow) ITextEntry(nullptr, nullptr);
    if (!entry) {
      delete[] copied;
      break;
    }
    entry->text = copied;
    *link = entry;
    link = &entry->next;
    ++textCount_;
  }
}

IException::~IException() { delete top_; }

IException& IException::recordLocation(const IThrowLocation& location) {
  // When the array is full, the last slot is overwritten: the first kMaxLocations - 1 locations
  // stay, and the latest is always last.
  if (locationCount_ == kMaxLocations) locationCount_ = kMaxLocations - 1;
  locations_[locationCount_++] = location;
  return *this;
}

IBoolean IException::canRecover() const { return recoverable_ ? 1 : 0; }
const char* IException::className() const { return "IException"; }
void IException::stopProgram() const { std::terminate(); }

uint32_t IException::queryLocationCount() const { return locationCount_; }
const IThrowLocation* IException::queryLocation(uint32_t index) const {
  return index < locationCount_ ? &locations_[index] : nullptr;
}

IException& IException::pushText(const char* text) {
  // A null text or a failed allocation returns the exception unchanged, with no error raised. A
  // new entry goes on top, so index 0 is always the newest text.
  if (!text) return *this;
  NewHandlerOff off;
  char* copied = copyText(text);
  if (!copied) return *this;
  ITextEntry* entry = new (std::nothrow) ITextEntry(nullptr, top_);
  if (!entry) {
    delete[] copied;
    return *this;
  }
  entry->text = copied;
  top_ = entry;
  ++textCount_;
  return *this;
}

IException& IException::extendTopText(const char* text) {
  if (!text) return *this;
  // With no text yet, extending pushes a first entry instead.
  if (!top_) return pushText(text);
  NewHandlerOff off;
  top_->extend(text);
  return *this;
}

uint32_t IException::queryTextCount() const { return textCount_; }
const char* IException::queryText(uint32_t index) const {
  if (index >= textCount_) return nullptr;
  const ITextEntry* entry = top_;
  for (uint32_t i = 0; i < index && entry; ++i) entry = entry->next;
  return entry ? entry->text : nullptr;
}

uint32_t IException::queryErrorId() const { return errorId_; }
IException& IException::changeErrorId(uint32_t errorId) {
  errorId_ = errorId;
  return *this;
}
IException& IException::changeRecoverable(uint8_t recoverable) {
  recoverable_ = recoverable;
  return *this;
}

void IException::throwAssertionFailure(const char* text, IThrowLocation location) {
  IAssertionFailure failure(text, 0, 0);
  failure.recordLocation(location);
  // The report is written here, before the throw.
  failure.writeReport();
  throw failure;
}

// Each class gets constructors that pass their arguments to its base, and className returns the
// stringized macro name, so className reports the most derived class defined here.
#define QVRNCC_DEFINE_EXCEPTION(name, base)                                        \
  name::name(const char* text, uint32_t errorId, uint8_t recoverable)              \
      : base(text, errorId, recoverable) {}                                        \
  name::name(const name& other) : base(other) {}                                   \
  name::~name() {}                                                                 \
  const char* name::className() const { return #name; }

// The second argument is the base class, so a handler for IResourceExhausted or
// IPreconditionViolation also catches the classes listed under it.
QVRNCC_DEFINE_EXCEPTION(IAccessError, IException)
QVRNCC_DEFINE_EXCEPTION(IAssertionFailure, IException)
QVRNCC_DEFINE_EXCEPTION(IDeviceError, IException)
QVRNCC_DEFINE_EXCEPTION(IInvalidParameter, IException)
QVRNCC_DEFINE_EXCEPTION(IInvalidRequest, IException)
QVRNCC_DEFINE_EXCEPTION(IResourceExhausted, IException)
QVRNCC_DEFINE_EXCEPTION(IOutOfMemory, IResourceExhausted)
QVRNCC_DEFINE_EXCEPTION(IOutOfSystemResource, IResourceExhausted)
QVRNCC_DEFINE_EXCEPTION(IOutOfWindowResource, IResourceExhausted)
QVRNCC_DEFINE_EXCEPTION(IPreconditionViolation, IException)
QVRNCC_DEFINE_EXCEPTION(IFullException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IEmptyException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(INotEmptyException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(INotBoundedException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(ICursorInvalidException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IPositionInvalidException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(INotContainsKeyException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IKeyAlreadyExistsException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IRootAlreadyExistsException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IChildAlreadyExistsException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IIdenticalCollectionException, IPreconditionViolation)
QVRNCC_DEFINE_EXCEPTION(IInvalidReplacementException, IPreconditionViolation)

IAbstractClass::~IAbstractClass() {}
