// The collection library's exception tree rooted at IException: source
// locations, the text stack, the report an exception writes about itself and
// the replaceable trace object that receives the report lines.
//
// Every member that builds, extends or reports an exception allocates with
// the new-handler switched off and the nothrow form; memory that cannot be had
// leaves the text, entry or buffer out and never raises a second exception.
#pragma once

#include <cstdint>

using IBoolean = int;

// A source location. The strings are not copied: they are normally literals.
class IThrowLocation {
 public:
  IThrowLocation();
  IThrowLocation(const char* file, const char* function, int32_t line);

  const char* sourceFile() const;
  // The function name, or "Unknown" when none was recorded.
  const char* sourceFunction() const;
  int32_t sourceLine() const;

 private:
  const char* file_;
  const char* function_;
  int32_t line_;
};

// One entry of an exception's text stack; owns its text and every older entry.
class ITextEntry {
 public:
  ITextEntry(const char* text, ITextEntry* next);
  // Copies the text and every entry behind it. Where memory runs out the copy
  // ends early: an entry without its text copy ends the chain before it.
  ITextEntry(const ITextEntry& other);
  ITextEntry& operator=(const ITextEntry&) = delete;
  ~ITextEntry();

  // Replaces the text by the old text followed by text; unchanged without memory.
  void extend(const char* text);

  char* text;        // heap copy, null only when the copy could not be made
  ITextEntry* next;  // next older entry
};

// Receives report lines: zero-terminated, without a trailing newline.
class ExceptionTrace {
 public:
  virtual void writeLine(const char* line) = 0;
};

// The process-wide pair of trace objects. The default one writes each line
// and "\n" to stderr; it is made on first use and deleted at unload.
struct IExceptionTraceHolder {
  ExceptionTrace* defaultTrace;
  ExceptionTrace* userTrace;
  static ExceptionTrace* currentTrace();
};
extern IExceptionTraceHolder traceHolder;

class IException {
 public:
  static constexpr uint32_t kMaxLocations = 5;

  explicit IException(const char* text, uint32_t errorId = 0, uint8_t recoverable = 0);
  IException(const IException& other);
  IException& operator=(const IException&) = delete;
  virtual ~IException();

  // Slots 2 to 6 of every class of the tree.
  virtual IException& recordLocation(const IThrowLocation& location);
  virtual IBoolean canRecover() const;
  virtual const char* className() const;
  virtual void writeReport() const;
  [[noreturn]] virtual void stopProgram() const;

  uint32_t queryLocationCount() const;
  // Location `index` in recording order (0 = first kept); null out of range.
  const IThrowLocation* queryLocation(uint32_t index) const;

  IException& pushText(const char* text);
  IException& extendTopText(const char* text);
  uint32_t queryTextCount() const;
  // Text `index` counted from the top (0 = most recently pushed); null out of range.
  const char* queryText(uint32_t index) const;

  uint32_t queryErrorId() const;
  IException& changeErrorId(uint32_t errorId);
  IException& changeRecoverable(uint8_t recoverable);

  // Builds an IAssertionFailure, reports it and throws it.
  [[noreturn]] static void throwAssertionFailure(const char* text, IThrowLocation location);
  // Installs the user's trace object (null restores the default); returns it.
  static ExceptionTrace* installTrace(ExceptionTrace* trace);

 private:
  uint8_t recoverable_;
  uint32_t errorId_;
  IThrowLocation locations_[kMaxLocations];
  uint32_t locationCount_;
  uint32_t textCount_;
  ITextEntry* top_;
};

// Each class overrides only the destructor and className; none adds a member.
#define QVRNCC_DECLARE_EXCEPTION(name, base)                                   \
  class name : public base {                                                   \
   public:                                                                     \
    explicit name(const char* text, uint32_t errorId = 0, uint8_t recoverable = 0); \
    name(const name& other);                                                   \
    ~name() override;                                                          \
    const char* className() const override;                                    \
  };

QVRNCC_DECLARE_EXCEPTION(IAccessError, IException)
QVRNCC_DECLARE_EXCEPTION(IAssertionFailure, IException)
QVRNCC_DECLARE_EXCEPTION(IDeviceError, IException)
QVRNCC_DECLARE_EXCEPTION(IInvalidParameter, IException)
QVRNCC_DECLARE_EXCEPTION(IInvalidRequest, IException)
QVRNCC_DECLARE_EXCEPTION(IResourceExhausted, IException)
QVRNCC_DECLARE_EXCEPTION(IOutOfMemory, IResourceExhausted)
QVRNCC_DECLARE_EXCEPTION(IOutOfSystemResource, IResourceExhausted)
QVRNCC_DECLARE_EXCEPTION(IOutOfWindowResource, IResourceExhausted)
QVRNCC_DECLARE_EXCEPTION(IPreconditionViolation, IException)
QVRNCC_DECLARE_EXCEPTION(IFullException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IEmptyException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(INotEmptyException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(INotBoundedException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(ICursorInvalidException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IPositionInvalidException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(INotContainsKeyException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IKeyAlreadyExistsException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IRootAlreadyExistsException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IChildAlreadyExistsException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IIdenticalCollectionException, IPreconditionViolation)
QVRNCC_DECLARE_EXCEPTION(IInvalidReplacementException, IPreconditionViolation)

// An abstract class for users' programs to derive from; the library only
// exports it and its destructor.
class IAbstractClass {
 public:
  virtual ~IAbstractClass();
  virtual void slot2() = 0;
  virtual void slot3() = 0;
  virtual void slot4() = 0;
  virtual void slot5() = 0;
};
