// Exception texts: the message file named by KOLTAMSG, the fallbacks with
// their note, and the engines' reporting throw that uses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qvrncc/iavl.h"
#include "qvrncc/iexcept.h"
#include "qvrncc/itext.h"

namespace {

// Path of the library's message file under the build's binary directory; cases that expect a
// loaded text set KOLTAMSG to it.
const std::string kMessageFile = std::string(TOOLSET_BINARY_DIR) + "/bin/QVRNC01E.MSG";
// Text appended to a fallback whenever the lookup could not load the message, so a case that
// expects a failed load compares against its fallback followed by this note.
const std::string kNote =
    " \n IBExceptionText load failure \n The environment variable: KOLTAMSG\n must contain the "
    "name of a valid message file.\n";

// setenv and unsetenv change the whole process's environment. Each test therefore starts with
// KOLTAMSG and DPATH unset, and TearDown clears KOLTAMSG again so a value set in one test cannot
// reach the next.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KOLTAMSG");
    unsetenv("DPATH");
  }
  void TearDown() override { unsetenv("KOLTAMSG"); }
};

// The caller owns what lookupExceptionText returns. The text is copied into the std::string and
// the load flag is read before the delete, so the result never depends on the object after it is
// gone. `loaded` is written only when the caller passes a pointer.
std::string lookup(uint32_t id, int* loaded = nullptr) {
  IBExceptionText* text = lookupExceptionText(id);
  EXPECT_NE(text, nullptr);
  std::string result = text->currentText();
  if (loaded) *loaded = text->isLoaded();
  delete text;
  return result;
}

// Table-driven: each case sets or unsets KOLTAMSG and then looks up one id. A readable file and a
// known id give the plain message with loaded 1. An unset variable, a missing file, or an id the
// file lacks (0, 15) gives the fallback text plus the note, with loaded 0.
TEST_F(TextTest, KoltamsgSetUnsetAndMissing) {
  struct Case {
    const char* name;
    const char* koltamsg;  // null: unset
    uint32_t id;
    std::string text;
    int loaded;
  };
  const Case cases[] = {
      {"unset, file not found", nullptr, 11, "key not contained" + kNote, 0},
      {"missing file", "/nonexistent/QVRNC01E.MSG", 2, "collection is empty" + kNote, 0},
      {"file set", kMessageFile.c_str(), 11, "key not contained", 1},
      {"file set, id 14", kMessageFile.c_str(), 14, "root already exists", 1},
      {"id 0 not in file", kMessageFile.c_str(), 0, "unknown exception text" + kNote, 0},
      {"id 15 not in file", kMessageFile.c_str(), 15, "unknown exception text" + kNote, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.koltamsg)
      setenv("KOLTAMSG", c.koltamsg, 1);
    else
      unsetenv("KOLTAMSG");
    // Starts at -1, which matches neither expected value, so a lookup that never reported its load
    // state cannot pass.
    int loaded = -1;
    EXPECT_EQ(lookup(c.id, &loaded), c.text);
    EXPECT_EQ(loaded, c.loaded);
  }
}

// A text built with a null file reports a fixed message and loaded 0. A loaded text ignores
// fallbacks. Copy construction, assignment and self-assignment carry both the text and the load
// flag.
TEST_F(TextTest, DirectConstructionAndFallbacks) {
  IBExceptionText none(3, nullptr);
  EXPECT_STREQ(none.currentText(), "Unable to load text from message file.");
  EXPECT_EQ(none.isLoaded(), 0);
  // useFallbackText returns the object, so calls chain. The later null offer does not replace
  // "mine", which text() then returns.
  none.useFallbackText("mine").useFallbackText(nullptr);
  EXPECT_STREQ(none.text(), "mine");

  // Id 7 loads from the file; a fallback offered afterwards leaves the loaded text in place.
  IBExceptionText loaded(7, kMessageFile.c_str());
  EXPECT_STREQ(loaded.currentText(), "invalid cursor");
  loaded.useFallbackText("ignored");
  EXPECT_STREQ(loaded.currentText(), "invalid cursor");

  IBExceptionText copy(loaded);
  none = copy;
  EXPECT_STREQ(none.currentText(), "invalid cursor");
  EXPECT_EQ(none.isLoaded(), 1);
  // Self-assignment must leave the text and its load state as they were.
  none = none;
  EXPECT_STREQ(none.currentText(), "invalid cursor");
}

// Test message file: id 1 is expected to read as its first insert alone, and id 2 as its two
// inserts with placeholders "%1%2".
const std::string kTestMessages = std::string(TOOLSET_BINARY_DIR) + "/bin/QVRNCCTST.MSG";

// Only a CR LF at the very end is removed; an inner CR LF or a lone final LF stays. A
// 600-character insert comes back cut to its first 512 characters.
TEST_F(TextTest, FinalCrLfIsDroppedAndLongMessagesAreCut) {
  struct Case {
    const char* name;
    std::string insert;
    std::string text;
  };
  const Case cases[] = {
      {"final CR LF dropped", "line\r\n", "line"},
      {"inner CR LF kept", "a\r\nb", "a\r\nb"},
      {"lone LF kept", "line\n", "line\n"},
      {"only CR LF", "\r\n", ""},
      {"longer than the buffer", std::string(600, 'x'), std::string(512, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's insert is the only insert argument, so the expected text is the insert after
    // trimming and cutting.
    IBExceptionText text(1, kTestMessages.c_str(), c.insert.c_str());
    EXPECT_EQ(text.isLoaded(), 1);
    EXPECT_EQ(std::string(text.currentText()), c.text);
  }
  // Two inserts, the second ignored after a null first.
  IBExceptionText both(2, kTestMessages.c_str(), "A", "B");
  EXPECT_STREQ(both.currentText(), "AB");
  // Inserts stop at the first null, so "B" is never used and the message comes back with its
  // placeholders unfilled.
  IBExceptionText cut(2, kTestMessages.c_str(), nullptr, "B");
  EXPECT_STREQ(cut.currentText(), "%1%2");
}

// Id 11's message is expected with no inserts applied, whatever follows the null.
TEST_F(TextTest, InsertsStopAtTheFirstNull) {
  IBExceptionText text(11, kMessageFile.c_str(), "one", nullptr, "three");
  EXPECT_STREQ(text.currentText(), "key not contained");
}

// Keeps every line the exception report writes, in order, so a test can compare the whole report.
class RecordingTrace : public ExceptionTrace {
 public:
  void writeLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The smallest element node the AVL engine accepts: the node header followed by one int.
struct IntNode : IAvlNode {
  int value;
};
// IAvlOps adapter for ints. Comparisons subtract the two values, which is enough for the small
// keys used here. The apply and compareNodes members are stubs because this test only inserts and
// reads by key.
class IntOps : public IAvlOps {
 public:
  IAvlNode* newNode(const void* e) override { return new IntNode{{}, *static_cast<const int*>(e)}; }
  IAvlNode* copyNode(const IAvlNode* n) override {
    return new IntNode{{}, static_cast<const IntNode*>(n)->value};
  }
  void deleteNode(IAvlNode* n) override { delete static_cast<IntNode*>(n); }
  void* elementOf(IAvlNode* n) override { return &static_cast<IntNode*>(n)->value; }
  const void* elementOf(const IAvlNode* n) override { return &static_cast<const IntNode*>(n)->value; }
  const void* keyOf(const IAvlNode* n) override { return elementOf(n); }
  int compareToElement(const IAvlNode* n, const void* e) override {
    return static_cast<const IntNode*>(n)->value - *static_cast<const int*>(e);
  }
  int compareToKey(const IAvlNode* n, const void* k) override { return compareToElement(n, k); }
  void assignElement(IAvlNode* n, const void* e) override {
    static_cast<IntNode*>(n)->value = *static_cast<const int*>(e);
  }
  IBoolean applyFunction(IUserFunction, IUserArgument, IAvlNode*) override { return 1; }
  IBoolean applyConstFunction(IUserFunction, IUserArgument, const IAvlNode*) override { return 1; }
  IBoolean applyApplicator(IUserApplicator, IAvlNode*) override { return 1; }
  IBoolean applyConstApplicator(IUserApplicator, const IAvlNode*) override { return 1; }
  int compareNodes(IUserFunction, const IAvlNode*, const IAvlNode*) override { return 0; }
};

// A missing key read through the engine must throw INotContainsKeyException that cannot be
// recovered and that carries the loaded text. Before the throw, the four report lines, including
// the engine's own source location, must already have reached the installed trace.
TEST_F(TextTest, EngineReportsBeforeItThrows) {
  RecordingTrace trace;
  IException::installTrace(&trace);
  setenv("KOLTAMSG", kMessageFile.c_str(), 1);
  IntOps ops;
  IAvlEngine tree(&ops);
  int key = 5;
  tree.insert(&key);
  int missing = 6;
  try {
    tree.readElementByKey(&missing);
    FAIL();
  } catch (INotContainsKeyException& e) {
    EXPECT_STREQ(e.queryText(0), "key not contained");
    EXPECT_EQ(e.canRecover(), 0);
  }
  // The trace is a local object, so it is uninstalled before the test returns. Otherwise the
  // library would keep a pointer to a destroyed trace.
  IException::installTrace(nullptr);
  const std::vector<std::string> expected = {
      "INotContainsKeyException exception thrown.\n   function: Unknown\n   file: IIAVLKSS\n   line: 615.",
      "   Error ID is unavailable.", "   Exception text is:", "      key not contained"};
  EXPECT_EQ(trace.lines, expected);
}

// The new-handler is the process's: threads that look texts up and build
// exceptions at the same time each switch it off and on again, and the
// user's handler must be in place once they are done, whatever their
// interleaving (each kind of call on its own and the two mixed).
void usersHandler() { throw std::bad_alloc(); }

// Four threads run at once, each doing only lookups, only exception construction, or both. Once
// they are joined, the process's new-handler must again be the one installed before they started.
TEST_F(TextTest, ThreadsAtOnceKeepTheUsersNewHandler) {
  setenv("KOLTAMSG", kMessageFile.c_str(), 1);
  struct Case {
    const char* what;
    int lookups, exceptions;  // per thread
  };
  const Case cases[] = {{"text lookups", 300, 0}, {"exceptions built", 0, 20000}, {"both", 150, 10000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // set_new_handler returns the previous handler; it is restored at the end of each case so
    // later tests see the handler they had.
    const std::new_handler before = std::set_new_handler(usersHandler);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&k] {
        // Runs max(lookups, exceptions) rounds, and each round does whichever kinds of call still
        // have turns left. With 150 lookups and 10000 exceptions, the first 150 rounds do both.
        for (int i = 0; i < k.lookups || i < k.exceptions; ++i) {
          if (i < k.lookups) delete lookupExceptionText(11);
          if (i < k.exceptions) {
            IException e("text");
            e.pushText("more");
          }
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::get_new_handler(), usersHandler);
    std::set_new_handler(before);
  }
}

}  // namespace
