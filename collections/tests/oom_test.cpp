// Exhausted memory while exceptions are built, copied and reported, and
// while texts are looked up: each allocation made during a call (ordinary
// and nothrow alike, the library's own and those of the services it calls)
// is failed in turn through a replaced operator new. Nothing may crash,
// throw a second exception, call the user's new-handler or leak (memory or
// an open file).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>

#include "qvrncc/iavl.h"
#include "qvrncc/ibtree.h"
#include "qvrncc/iexcept.h"
#include "qvrncc/ihash.h"
#include "qvrncc/itext.h"

namespace {
long failCountdown = -1;  // the allocation to fail: 0 = the next one
long allocationCalls = 0;
long liveAllocations = 0;  // allocated and not yet freed
// A failed ordinary allocation does what operator new does when memory runs
// out: it calls the new-handler when one is installed (and then succeeds),
// else throws std::bad_alloc. A failed nothrow allocation gives null.
void* gatedAllocate(size_t n, bool ordinary) {
  ++allocationCalls;
  if (failCountdown == 0) {
    failCountdown = -1;
    if (!ordinary) return nullptr;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  } else if (failCountdown > 0) {
    --failCountdown;
  }
  void* p = std::malloc(n ? n : 1);
  if (!p) {
    if (ordinary) throw std::bad_alloc();
    return nullptr;
  }
  ++liveAllocations;
  return p;
}
void release(void* p) {
  if (p) --liveAllocations;
  std::free(p);
}
}  // namespace

// Every form is replaced so that allocation and release always match.
void* operator new(size_t n) { return gatedAllocate(n, true); }
void* operator new[](size_t n) { return gatedAllocate(n, true); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return gatedAllocate(n, false); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return gatedAllocate(n, false); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

class RecordingTrace : public ExceptionTrace {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Runs `body` once per allocation it makes, failing that allocation.
template <class Body>
void failEachAllocation(Body body) {
  failCountdown = -1;
  allocationCalls = 0;
  body();
  long total = allocationCalls;
  ASSERT_GT(total, 0);
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    failCountdown = k;
    body();
    failCountdown = -1;
  }
}

TEST(OutOfMemory, ExceptionBuildingAndCopyingDegradeQuietly) {
  failEachAllocation([] {
    IException e("first");
    e.pushText("second").extendTopText("+more");
    IException copy(e);
    EXPECT_LE(copy.queryTextCount(), e.queryTextCount());
    for (uint32_t i = 0; i < copy.queryTextCount(); ++i) EXPECT_NE(copy.queryText(i), nullptr);
  });
}

TEST(OutOfMemory, ReportWithoutItsBufferGoesToStderr) {
  RecordingTrace trace;
  IException::installTrace(&trace);
  IException e("text", 5);
  ::testing::internal::CaptureStderr();
  failCountdown = 0;
  e.writeReport();
  std::string written = ::testing::internal::GetCapturedStderr();
  IException::installTrace(nullptr);
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(written,
            "\nIException exception thrown.\n   Location information is unavailable.\n"
            "   Error ID is 5\n   Exception text is:\n      text\n");
}

TEST(OutOfMemory, TextLookupDegradesToNullOrFallback) {
  setenv("KOLTAMSG", (std::string(TOOLSET_BINARY_DIR) + "/bin/QVRNC01E.MSG").c_str(), 1);
  failEachAllocation([] {
    IBExceptionText* text = lookupExceptionText(11);
    if (text) {
      // Whatever could be had: the message, the fallback, the last resort or nothing.
      if (text->currentText()) {
        EXPECT_GT(std::strlen(text->currentText()), 0u);
      }
      delete text;
    }
  });
  unsetenv("KOLTAMSG");
}

// ---- Every public call that allocates, every allocation failed in turn ----------

// Engines with nothing in them: the calls walked only look up and fail, so
// their operations are never reached but for the hash table's bucket arrays.
class EmptyAvlOps : public IAvlOps {
 public:
  IAvlNode* newNode(const void*) override { return nullptr; }
  IAvlNode* copyNode(const IAvlNode*) override { return nullptr; }
  void deleteNode(IAvlNode*) override {}
  void* elementOf(IAvlNode*) override { return nullptr; }
  const void* elementOf(const IAvlNode*) override { return nullptr; }
  const void* keyOf(const IAvlNode*) override { return nullptr; }
  int compareToElement(const IAvlNode*, const void*) override { return 0; }
  int compareToKey(const IAvlNode*, const void*) override { return 0; }
  void assignElement(IAvlNode*, const void*) override {}
  IBoolean applyFunction(IUserFunction, IUserArgument, IAvlNode*) override { return 1; }
  IBoolean applyConstFunction(IUserFunction, IUserArgument, const IAvlNode*) override { return 1; }
  IBoolean applyApplicator(IUserApplicator, IAvlNode*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IAvlNode*) override { return 1; }
  int compareNodes(IUserFunction, const IAvlNode*, const IAvlNode*) override { return 0; }
};

class EmptyBTreeOps : public IBTreeOps {
 public:
  IBTreeLeaf* newNode(const void*) override { return nullptr; }
  IBTreeLeaf* copyNode(const IBTreeLeaf*) override { return nullptr; }
  IBTreeInner* newInnerNode() override { return nullptr; }
  IBTreeInner* copyInnerNode(const IBTreeInner*) override { return nullptr; }
  void* newKeyBuffer() override { return nullptr; }
  void deleteNode(IBTreeLeaf*) override {}
  void deleteInnerNode(IBTreeInner*) override {}
  void deleteKeyBuffer(void*) override {}
  IBoolean keyLess(const void*, const void*) override { return 0; }
  void copyKey(void*, uint32_t, const void*, uint32_t) override {}
  IBoolean keyLessThanNode(const void*, const IBTreeLeaf*) override { return 0; }
  void storeKeyOf(void*, const IBTreeLeaf*) override {}
  IBoolean nodeBelowKeyAt(const void*, uint32_t, const IBTreeLeaf*) override { return 0; }
  IBoolean keyBelowKeyAt(const void*, uint32_t, const void*) override { return 0; }
  IBoolean elementBelowKeyAt(const void*, uint32_t, const void*) override { return 0; }
  IBoolean applyFunction(IUserFunction, IUserArgument, IBTreeLeaf*) override { return 1; }
  IBoolean applyConstFunction(IUserFunction, IUserArgument, const IBTreeLeaf*) override { return 1; }
  IBoolean applyApplicator(IUserApplicator, IBTreeLeaf*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IBTreeLeaf*) override { return 1; }
  int compareNodes(IUserFunction, const IBTreeLeaf*, const IBTreeLeaf*) override { return 0; }
};

// The bucket arrays are the template side's, taken from malloc outside the gate.
class EmptyHashOps : public IHashOps {
 public:
  IHashNode* newNode(const void*) override { return nullptr; }
  IHashNode* copyNode(const IHashNode*) override { return nullptr; }
  void deleteNode(IHashNode*) override {}
  void* allocate(size_t bytes) override { return std::calloc(1, bytes ? bytes : 1); }
  void deallocate(void* block, size_t) override { std::free(block); }
  uint32_t hash(const void*, uint32_t) override { return 0; }
  void* elementOf(const IHashNode*) override { return nullptr; }
  const void* keyOf(const IHashNode*) override { return nullptr; }
  IBoolean equalsElement(const IHashNode*, const void*) override { return 0; }
  IBoolean hasKey(const IHashNode*, const void*) override { return 0; }
  void assignElement(IHashNode*, const void*) override {}
  IBoolean applyFunction(IUserFunction, IUserArgument, IHashNode*) override { return 1; }
  IBoolean applyConstFunction(IUserFunction, IUserArgument, const IHashNode*) override { return 1; }
  IBoolean applyApplicator(IUserApplicator, IHashNode*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IHashNode*) override { return 1; }
};

long userHandlerCalls = 0;
void userHandler() { ++userHandlerCalls; }

// A trace that takes the report's lines without allocating: a failed
// allocation of the user's own trace is no fault of the library's.
class CountingTrace : public ExceptionTrace {
 public:
  void writeLine(const char* line) override {
    ++lines;
    if (line == nullptr) ++nullLines;
  }
  long lines = 0, nullLines = 0;
};

// The descriptors open in this process, counted without allocating.
int openDescriptors() {
  int open = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++open;
  return open;
}

// Ends the failure injection; true when the armed failure happened.
bool disarm() {
  const bool happened = failCountdown < 0;
  failCountdown = -1;
  return happened;
}

// What a call let out: nothing (""), a library exception by its class name
// (its texts, each a string, are checked), or something else. `failed`:
// the armed allocation failed during the call.
std::string outcome(const std::function<void()>& call, bool& failed) {
  try {
    call();
    failed = disarm();
    return "";
  } catch (const IException& e) {
    failed = disarm();
    for (uint32_t i = 0; i < e.queryTextCount(); ++i)
      EXPECT_NE(e.queryText(i), nullptr) << "text " << i << " of the exception let out";
    return e.className();
  } catch (const std::bad_alloc&) {
    failed = disarm();
    return "std::bad_alloc";
  } catch (...) {
    failed = disarm();
    return "an unknown exception";
  }
}

struct PublicCall {
  std::string name;
  std::function<void()> call;
  std::string raises;  // the class it raises, "" for none
};

template <class E>
void addExceptionCalls(std::vector<PublicCall>& calls, const char* name, CountingTrace& trace) {
  const std::string n = name;
  calls.push_back({n + " constructor", [] { E e("text", 3, 1); }, ""});
  calls.push_back({n + " copy", [] {
                     E e("text");
                     e.pushText("more");
                     E copy(e);
                   }, ""});
  calls.push_back({n + " pushText and extendTopText", [] {
                     E e(nullptr);
                     e.extendTopText("first").pushText("second").extendTopText("+more");
                   }, ""});
  calls.push_back({n + " writeReport", [&trace] {
                     E e("text", 7);
                     e.recordLocation(IThrowLocation("file.cpp", "fn", 9));
                     IException::installTrace(&trace);
                     e.writeReport();
                     IException::installTrace(nullptr);
                   }, ""});
  calls.push_back({n + " thrown and caught", [] { throw E("thrown"); }, name});
}

std::vector<PublicCall> publicCalls(CountingTrace& trace) {
  std::vector<PublicCall> calls;
#define QVRNCC_EXCEPTION_CALLS(name) addExceptionCalls<name>(calls, #name, trace);
  QVRNCC_EXCEPTION_CALLS(IException)
  QVRNCC_EXCEPTION_CALLS(IAccessError)
  QVRNCC_EXCEPTION_CALLS(IAssertionFailure)
  QVRNCC_EXCEPTION_CALLS(IDeviceError)
  QVRNCC_EXCEPTION_CALLS(IInvalidParameter)
  QVRNCC_EXCEPTION_CALLS(IInvalidRequest)
  QVRNCC_EXCEPTION_CALLS(IResourceExhausted)
  QVRNCC_EXCEPTION_CALLS(IOutOfMemory)
  QVRNCC_EXCEPTION_CALLS(IOutOfSystemResource)
  QVRNCC_EXCEPTION_CALLS(IOutOfWindowResource)
  QVRNCC_EXCEPTION_CALLS(IPreconditionViolation)
  QVRNCC_EXCEPTION_CALLS(IFullException)
  QVRNCC_EXCEPTION_CALLS(IEmptyException)
  QVRNCC_EXCEPTION_CALLS(INotEmptyException)
  QVRNCC_EXCEPTION_CALLS(INotBoundedException)
  QVRNCC_EXCEPTION_CALLS(ICursorInvalidException)
  QVRNCC_EXCEPTION_CALLS(IPositionInvalidException)
  QVRNCC_EXCEPTION_CALLS(INotContainsKeyException)
  QVRNCC_EXCEPTION_CALLS(IKeyAlreadyExistsException)
  QVRNCC_EXCEPTION_CALLS(IRootAlreadyExistsException)
  QVRNCC_EXCEPTION_CALLS(IChildAlreadyExistsException)
  QVRNCC_EXCEPTION_CALLS(IIdenticalCollectionException)
  QVRNCC_EXCEPTION_CALLS(IInvalidReplacementException)
#undef QVRNCC_EXCEPTION_CALLS
  calls.push_back({"throwAssertionFailure", [&trace] {
                     IException::installTrace(&trace);
                     struct Restore {
                       ~Restore() { IException::installTrace(nullptr); }
                     } restore;
                     IException::throwAssertionFailure("assertion", IThrowLocation("a.cpp", nullptr, 1));
                   }, "IAssertionFailure"});
  calls.push_back({"IBExceptionText without a file", [] {
                     IBExceptionText text(11, nullptr);
                     text.useFallbackText("fallback");
                   }, ""});
  calls.push_back({"IBExceptionText from the file, copied and assigned", [] {
                     IBExceptionText text(11, std::getenv("KOLTAMSG"), "one", "two");
                     IBExceptionText copy(text);
                     IBExceptionText other(1, nullptr);
                     other = text;
                   }, ""});
  for (uint32_t id : {0u, 1u, 11u, 13u, 14u, 15u})
    calls.push_back({"lookupExceptionText(" + std::to_string(id) + ")", [id] { delete lookupExceptionText(id); }, ""});
  // The engines' own throws: a key that is not there, a B-tree of order 2.
  calls.push_back({"AVL elementByKey", [] {
                     EmptyAvlOps ops;
                     IAvlEngine tree(&ops);
                     int key = 1;
                     tree.elementByKey(&key);
                   }, "INotContainsKeyException"});
  calls.push_back({"AVL readElementByKey", [] {
                     EmptyAvlOps ops;
                     IAvlEngine tree(&ops);
                     int key = 1;
                     tree.readElementByKey(&key);
                   }, "INotContainsKeyException"});
  calls.push_back({"B-tree elementByKey", [] {
                     EmptyBTreeOps ops;
                     IBTreeEngine tree(&ops, 5);
                     int key = 1;
                     tree.elementByKey(&key);
                   }, "INotContainsKeyException"});
  calls.push_back({"B-tree readElementByKey", [] {
                     EmptyBTreeOps ops;
                     IBTreeEngine tree(&ops, 5);
                     int key = 1;
                     tree.readElementByKey(&key);
                   }, "INotContainsKeyException"});
  calls.push_back({"B-tree of order 2 insert", [] {
                     EmptyBTreeOps ops;
                     IBTreeEngine tree(&ops, 2);
                     int element = 1;
                     IBTreeLeaf* leaf = nullptr;
                     tree.insert(&element, leaf);
                   }, "IInvalidParameter"});
  calls.push_back({"hash elementByKey", [] {
                     EmptyHashOps ops;
                     IHashEngine table(4, &ops);
                     int key = 1;
                     table.elementByKey(&key, 0);
                   }, "INotContainsKeyException"});
  calls.push_back({"hash readElementByKey", [] {
                     EmptyHashOps ops;
                     IHashEngine table(4, &ops);
                     int key = 1;
                     table.readElementByKey(&key, 0);
                   }, "INotContainsKeyException"});
  return calls;
}

// Each public call, first with every allocation granted (its count), then
// with each of its allocations failed in turn, with the user's new-handler
// installed and the message file named: the call lets out exactly what it
// raises with memory to spare (a library exception whose texts are
// whatever could be had), the handler is never called, and everything the
// call allocated is freed and every file it opened closed. The run reports how many cases it walked.
TEST(OutOfMemory, EveryAllocationOfEveryPublicCallFailedInTurn) {
  setenv("KOLTAMSG", (std::string(TOOLSET_BINARY_DIR) + "/bin/QVRNC01E.MSG").c_str(), 1);
  CountingTrace trace;
  IExceptionTraceHolder::currentTrace();  // the default trace object, made once
  // Reports that lost their buffer go to stderr: kept out of the test's output.
  ::testing::internal::CaptureStderr();
  const auto begin = std::chrono::steady_clock::now();
  long cases = 0;
  for (const PublicCall& c : publicCalls(trace)) {
    SCOPED_TRACE(c.name);
    for (long k = -1;; ++k) {
      userHandlerCalls = 0;
      std::string let_out;
      let_out.reserve(64);  // so the class name it receives allocates nothing more
      const long liveBefore = liveAllocations;
      const int descriptorsBefore = openDescriptors();
      std::new_handler saved = std::set_new_handler(userHandler);
      allocationCalls = 0;
      failCountdown = k;
      bool failed = false;
      let_out = outcome(c.call, failed);
      std::set_new_handler(saved);
      const long made = allocationCalls;
      const long liveAfter = liveAllocations;
      const int descriptorsAfter = openDescriptors();
      if (k >= 0 && !failed) break;  // the call makes only k allocations
      ++cases;
      const std::string at = k < 0 ? "with memory to spare" : "failing allocation " + std::to_string(k);
      EXPECT_EQ(let_out, c.raises) << at;
      EXPECT_EQ(userHandlerCalls, 0) << at << ": the user's new-handler was called";
      EXPECT_EQ(liveAfter, liveBefore) << at << ": allocations left behind";
      EXPECT_EQ(descriptorsAfter, descriptorsBefore) << at << ": files left open";
      if (k < 0 && made == 0) break;
    }
  }
  EXPECT_EQ(trace.nullLines, 0);
  ::testing::internal::GetCapturedStderr();
  unsetenv("KOLTAMSG");
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  std::printf("every allocation failed in turn: %ld cases in %lld ms\n", cases, static_cast<long long>(ms));
}

}  // namespace
