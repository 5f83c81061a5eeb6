// Bounded walks of the exceptions and the engines against models written
// apart from the library: every sequence of up to three operations over
// small collections, with cursors recorded before a change and read after it,
// every value class at every position, and each result compared with the
// model. `make test` walks a slice (sequences of one or two operations over
// the smallest collections); QVRNCC_WALK=whole walks them all and each walk
// prints how many cases it ran and how long it took.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qvrncc/iavl.h"
#include "qvrncc/idilut.h"
#include "qvrncc/iexcept.h"
#include "qvrncc/ihash.h"
#include "qvrncc/ilist.h"
#include "qvrncc/inary.h"
#include "qvrncc/iring.h"
#include "qvrncc/itext.h"
#include "diluted_storage.h"
#include "ring_storage.h"
#include "support.h"

namespace {
using namespace testside;

// True only when QVRNCC_WALK is exactly "whole"; unset or any other value selects the slice.
bool whole() {
  const char* walk = std::getenv("QVRNCC_WALK");
  return walk && std::strcmp(walk, "whole") == 0;
}

// Prints the walk's figures when it ends.
class Figures {
 public:
  // The start time is taken here, so the printed duration covers the whole walk.
  explicit Figures(const char* name) : name_(name), start_(std::chrono::steady_clock::now()) {}
  // Runs when the walk's scope ends, including after a fatal assertion returns early. It prints
  // the case count with the mode in force.
  ~Figures() {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("walk %s: %ld cases (%s) in %.2f s\n", name_, cases, whole() ? "whole" : "slice",
                seconds);
  }
  // Raised by each walk's callback, once per case run.
  long cases = 0;

 private:
  const char* name_;
  std::chrono::steady_clock::time_point start_;
};

// Every sequence of up to `length` choices out of `choices`, the empty one first.
void eachSequence(int choices, int length, const std::function<void(const std::vector<int>&)>& visit) {
  // Depth-first: each sequence is visited before it is extended, so the empty sequence comes first
  // and every prefix precedes its extensions. With 3 choices and length 2 there are 1 + 3 + 9 = 13
  // visits.
  std::vector<int> sequence;
  std::function<void()> extend = [&] {
    visit(sequence);
    // Stops extending once the sequence has `length` choices.
    if (static_cast<int>(sequence.size()) == length) return;
    for (int c = 0; c < choices; ++c) {
      sequence.push_back(c);
      extend();
      sequence.pop_back();
    }
  };
  extend();
}

// ---------------------------------------------------------------------------
// Exceptions and their reports.

// Collects the lines handed to the trace.
struct Lines : ExceptionTrace {
  std::vector<std::string> lines;
  void writeLine(const char* line) override { lines.emplace_back(line); }
};

// The report as the exception's data says it must read.
struct ReportModel {
  // Class name expected on the report's first line.
  std::string className;
  // Zero makes the report say the id is unavailable.
  int32_t errorId = 0;
  std::vector<IThrowLocation> locations;  // as kept: first four and the most recent
  std::vector<std::string> texts;         // oldest first

  void record(const IThrowLocation& location) {
    if (locations.size() == 5) locations.pop_back();
    locations.push_back(location);
  }
  // A null text adds nothing, the same as for the constructor's text.
  void push(const char* text) {
    if (text) texts.emplace_back(text);
  }
  // Appends to the newest text, or starts the list when it is empty; null is ignored.
  void extend(const char* text) {
    if (!text) return;
    if (texts.empty())
      texts.emplace_back(text);
    else
      texts.back() += text;
  }
  // Builds the expected report. The first line names the most recent location (the back of the
  // list), or says location information is unavailable, with a leading newline. Then comes the
  // error id line, then the texts oldest first, each indented six spaces.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // snprintf cuts a longer line to the buffer, so every model line stays within 511 characters.
    char line[512];
    if (!locations.empty()) {
      const IThrowLocation& at = locations.back();
      std::snprintf(line, sizeof line, "%s exception thrown.\n   function: %s\n   file: %s\n   line: %d.",
                    className.c_str(), at.sourceFunction(), at.sourceFile(), at.sourceLine());
    } else {
      std::snprintf(line, sizeof line, "\n%s exception thrown.\n   Location information is unavailable.",
                    className.c_str());
    }
    out.emplace_back(line);
    if (errorId != 0) {
      std::snprintf(line, sizeof line, "   Error ID is %d", errorId);
      out.emplace_back(line);
    } else {
      out.emplace_back("   Error ID is unavailable.");
    }
    if (texts.empty()) {
      out.emplace_back("   Exception text is unavailable.");
    } else {
      out.emplace_back("   Exception text is:");
      for (const std::string& text : texts) out.push_back("      " + text);
    }
    return out;
  }
};

using Maker = std::function<IException*(const char*, uint32_t, uint8_t)>;
// One exception class under test, with two factories that take the same (text, id, recoverable)
// arguments.
struct ExceptionClass {
  const char* name;
  Maker make;
  // Builds a local object and returns a copy of it, so each class's copy constructor is what
  // produces the object under test.
  Maker copy;  // a copy of a fresh object, made through the class's own copy constructor
};
// #cls turns the class's name into the string its className() must return.
#define QVRNCC_WALK_CLASS(cls)                                                        \
  ExceptionClass {                                                                    \
    #cls, [](const char* t, uint32_t id, uint8_t r) -> IException* { return new cls(t, id, r); }, \
        [](const char* t, uint32_t id, uint8_t r) -> IException* {                    \
          cls source(t, id, r);                                                       \
          return new cls(source);                                                     \
        }                                                                             \
  }

std::vector<ExceptionClass> exceptionClasses() {
  return {QVRNCC_WALK_CLASS(IException),
          QVRNCC_WALK_CLASS(IAccessError),
          QVRNCC_WALK_CLASS(IAssertionFailure),
          QVRNCC_WALK_CLASS(IDeviceError),
          QVRNCC_WALK_CLASS(IInvalidParameter),
          QVRNCC_WALK_CLASS(IInvalidRequest),
          QVRNCC_WALK_CLASS(IResourceExhausted),
          QVRNCC_WALK_CLASS(IOutOfMemory),
          QVRNCC_WALK_CLASS(IOutOfSystemResource),
          QVRNCC_WALK_CLASS(IOutOfWindowResource),
          QVRNCC_WALK_CLASS(IPreconditionViolation),
          QVRNCC_WALK_CLASS(IFullException),
          QVRNCC_WALK_CLASS(IEmptyException),
          QVRNCC_WALK_CLASS(INotEmptyException),
          QVRNCC_WALK_CLASS(INotBoundedException),
          QVRNCC_WALK_CLASS(ICursorInvalidException),
          QVRNCC_WALK_CLASS(IPositionInvalidException),
          QVRNCC_WALK_CLASS(INotContainsKeyException),
          QVRNCC_WALK_CLASS(IKeyAlreadyExistsException),
          QVRNCC_WALK_CLASS(IRootAlreadyExistsException),
          QVRNCC_WALK_CLASS(IChildAlreadyExistsException),
          QVRNCC_WALK_CLASS(IIdenticalCollectionException),
          QVRNCC_WALK_CLASS(IInvalidReplacementException)};
}

// Every class, constructor text, error id and recoverable byte; then every
// sequence of operations on the texts and locations, with a copy taken
// before the last operation and read after the original is gone.
TEST(Walk, ExceptionReportsMatchTheirModel) {
  // Every report the walk produces goes to `trace`, which is cleared before each check.
  Figures figures("exception reports");
  Lines trace;
  IException::installTrace(&trace);
  const char* texts[] = {nullptr, "", "alpha", "text with %d and %s in it"};
  const uint32_t ids[] = {0, 7, 0xFFFFFFFDu};
  const uint8_t flags[] = {0, 1, 2, 0xFF};
  const char* functions[] = {nullptr, "f()"};
  // Operations: push a text, extend the top text, record a location.
  const int kOperations = 2 * 4 + 2 * 2 + 1;
  // Sequences of up to three operations in the whole walk, one in the slice.
  int length = whole() ? 3 : 1;
  auto classes = exceptionClasses();
  for (const ExceptionClass& cls : classes) {
    // made 0 takes the object from the constructor, made 1 from the class's copy constructor.
    for (int made = 0; made < 2; ++made)
      for (const char* text : texts)
        for (uint32_t id : ids)
          for (uint8_t flag : flags) {
            // The slice: one text with and one without, ids 0 and 7, flags 0 and 2.
            if (!whole() && (flag == 0xFF || flag == 1 || id == 0xFFFFFFFDu || (text && !*text) ||
                             (text && text[0] == 't')))
              continue;
            // Choices 12 to 17 all reach the branch that records six locations at once.
            eachSequence(kOperations + 5, length, [&](const std::vector<int>& sequence) {
              ++figures.cases;
              // Each sequence starts from a fresh object, so no sequence sees another's state.
              std::unique_ptr<IException> e((made ? cls.copy : cls.make)(text, id, flag));
              // The model starts like the object: the constructor's text, when there is one, is
              // the first pushed text.
              ReportModel model{cls.name, static_cast<int32_t>(id), {}, {}};
              model.push(text);
              std::unique_ptr<IException> copy;
              ReportModel copyModel;
              int line = 0;
              for (size_t step = 0; step < sequence.size(); ++step) {
                // For sequences of two or more operations, a copy is taken just before the last
                // one. The copy is checked after the original is destroyed, so it must reflect the
                // state before that last operation and must not depend on the original.
                if (step + 1 == sequence.size() && sequence.size() > 1) {
                  copy.reset(new IException(*e));
                  copyModel = model;
                }
                int op = sequence[step];
                if (op < 4) {
                  // Ops 0 to 3 push one of the four texts, null included. The object and the model
                  // change by the same step.
                  e->pushText(texts[op]), model.push(texts[op]);
                } else if (op < 8) {
                  e->extendTopText(texts[op - 4]), model.extend(texts[op - 4]);
                } else if (op < 12) {
                  // Each location gets the next line number, so line numbers tell recorded
                  // locations apart in the check. The function alternates between null and "f()"
                  // with the op's parity.
                  e->recordLocation(IThrowLocation("file.cpp", functions[op % 2], ++line));
                  model.record(IThrowLocation("file.cpp", functions[op % 2], line));
                } else {
                  // Six locations at once: the fifth slot keeps the latest.
                  for (int k = 0; k < 6; ++k) {
                    e->recordLocation(IThrowLocation("f6.cpp", nullptr, ++line));
                    model.record(IThrowLocation("f6.cpp", nullptr, line));
                  }
                }
              }
              // Compares an exception with its model. Any nonzero flag byte (2, 0xFF) must read as
              // recoverable. Texts are read newest first, and one index past the last text or
              // location must give null. The whole report must match the model line for line.
              auto check = [&](const IException& x, const ReportModel& m, const char* which) {
                SCOPED_TRACE(std::string(which) + " " + cls.name);
                EXPECT_STREQ(x.className(), m.className.c_str());
                EXPECT_EQ(x.queryErrorId(), static_cast<uint32_t>(m.errorId));
                EXPECT_EQ(x.canRecover(), flag != 0 ? 1 : 0);
                ASSERT_EQ(x.queryTextCount(), m.texts.size());
                for (size_t k = 0; k < m.texts.size(); ++k)
                  EXPECT_STREQ(x.queryText(static_cast<uint32_t>(k)), m.texts[m.texts.size() - 1 - k].c_str());
                EXPECT_EQ(x.queryText(static_cast<uint32_t>(m.texts.size())), nullptr);
                ASSERT_EQ(x.queryLocationCount(), m.locations.size());
                for (size_t k = 0; k < m.locations.size(); ++k) {
                  const IThrowLocation* at = x.queryLocation(static_cast<uint32_t>(k));
                  ASSERT_NE(at, nullptr);
                  EXPECT_EQ(at->sourceLine(), m.locations[k].sourceLine());
                  EXPECT_STREQ(at->sourceFunction(), m.locations[k].sourceFunction());
                }
                EXPECT_EQ(x.queryLocation(static_cast<uint32_t>(m.locations.size())), nullptr);
                // The trace is cleared before writeReport so only this report's lines are
                // compared.
                trace.lines.clear();
                x.writeReport();
                EXPECT_EQ(trace.lines, m.lines());
              };
              if (copy) {
                // The copy was made by IException's copy constructor, so it reports "IException"
                // whatever class the original was.
                copyModel.className = "IException";
                e.reset();
                check(*copy, copyModel, "copy");
              } else {
                check(*e, model, "object");
              }
            });
          }
  }
  // Uninstalls the trace before the local it points to goes away.
  IException::installTrace(nullptr);
}

// ---------------------------------------------------------------------------
// AVL tree against a recursive height-balanced tree written from the rules:
// insertion rebalances at the deepest unbalanced node, removal of a node with
// two children puts its in-order predecessor in its place.

struct ModelNode {
  // Key of the model node; the model holds each key once.
  int key;
  std::unique_ptr<ModelNode> left, right;
  // Height of the subtree rooted here; a leaf has height 1.
  int height = 1;
};
using ModelTree = std::unique_ptr<ModelNode>;

// An empty subtree has height 0, so a leaf's children contribute nothing.
int heightOf(const ModelTree& n) { return n ? n->height : 0; }
// Right height minus left height. The engine's balance field is printed in the same place by the
// other shapeOf, so the two signs must agree.
int balanceOf(const ModelTree& n) { return heightOf(n->right) - heightOf(n->left); }
// Recomputes the height from the children; the children must already be correct.
void fix(ModelTree& n) { n->height = 1 + std::max(heightOf(n->left), heightOf(n->right)); }
// The right child becomes the subtree's root and its left subtree moves under the old root's
// right. Heights are fixed bottom-up: the old root, now the lower node, comes first.
void rotateLeft(ModelTree& n) {
  ModelTree r = std::move(n->right);
  n->right = std::move(r->left);
  fix(n);
  r->left = std::move(n);
  fix(r);
  n = std::move(r);
}
// Mirror of rotateLeft.
void rotateRight(ModelTree& n) {
  ModelTree l = std::move(n->left);
  n->left = std::move(l->right);
  fix(n);
  l->right = std::move(n);
  fix(l);
  n = std::move(l);
}
// Recomputes the height, then rotates when the balance reaches ±2. A double rotation is used when
// the heavy child leans the other way. Inserting 1, 3, 2 gives balance 2 at 1 with child 3 at -1,
// so 3 rotates right, then 1 rotates left, and 2 becomes the root.
void rebalance(ModelTree& n) {
  fix(n);
  if (balanceOf(n) == 2) {
    if (balanceOf(n->right) < 0) rotateRight(n->right);
    rotateLeft(n);
  } else if (balanceOf(n) == -2) {
    if (balanceOf(n->left) > 0) rotateLeft(n->left);
    rotateRight(n);
  }
}
// Returns false for a key already present. Every ancestor on the path back up is rebalanced, so
// the deepest unbalanced node is fixed first.
bool modelInsert(ModelTree& n, int key) {
  if (!n) {
    n.reset(new ModelNode{key, nullptr, nullptr});
    return true;
  }
  if (key == n->key) return false;
  bool added = modelInsert(key < n->key ? n->left : n->right, key);
  rebalance(n);
  return added;
}
// Takes the largest key out of a subtree and returns it. Its node is replaced by its left subtree,
// and each node passed on the way down is rebalanced on the way back.
int removeMax(ModelTree& n) {
  if (n->right) {
    int key = removeMax(n->right);
    rebalance(n);
    return key;
  }
  int key = n->key;
  n = std::move(n->left);
  return key;
}
// A node with one child or none is replaced by that child, or by nothing. A node with two children
// takes its in-order predecessor's key, and that key is removed from the left subtree. Returns
// false when the key is absent.
bool modelRemove(ModelTree& n, int key) {
  if (!n) return false;
  bool removed;
  if (key < n->key) {
    removed = modelRemove(n->left, key);
  } else if (key > n->key) {
    removed = modelRemove(n->right, key);
  } else {
    // These early returns skip rebalancing the replaced node itself; its ancestors still rebalance
    // as the recursion unwinds.
    if (!n->right) {
      n = std::move(n->left);
      return true;
    }
    if (!n->left) {
      n = std::move(n->right);
      return true;
    }
    n->key = removeMax(n->left);
    removed = true;
  }
  rebalance(n);
  return removed;
}
// Keys in ascending order.
void inorder(const ModelTree& n, std::vector<int>& out) {
  if (!n) return;
  inorder(n->left, out);
  out.push_back(n->key);
  inorder(n->right, out);
}
// Prints "(left key:balance right)" with "." for an empty subtree; a single node 1 prints "(. 1:0
// .)". Equal strings mean the same structure, keys and balance factors.
std::string shapeOf(const ModelTree& n) {
  if (!n) return ".";
  return "(" + shapeOf(n->left) + " " + std::to_string(n->key) + ":" + std::to_string(balanceOf(n)) + " " +
         shapeOf(n->right) + ")";
}

// The tag marks which insertion made the element, so a replace or a cursor that lands on the wrong
// element shows up.
struct AvlElement : IAvlNode {
  AvlElement(int key, int tag) : key(key), tag(tag) {}
  int key, tag;
};
// Casts an engine node back to the test's element; every node here is made by AvlOps.
const AvlElement& avl(const IAvlNode* n) { return *static_cast<const AvlElement*>(n); }
// The element the engine is handed by insert and friends, and that newNode and assignElement read.
struct AvlPair {
  int key, tag;
};

// Nodes are made and destroyed through make and destroy, so every node passes the allocation gate
// and is counted in Live. The apply members ignore the user function: they test the key against
// the int argument, so removeIf(nullptr, &two) removes the even keys. The applicators count into a
// long.
class AvlOps : public IAvlOps {
 public:
  IAvlNode* newNode(const void* e) override {
    auto p = static_cast<const AvlPair*>(e);
    return make<AvlElement>(p->key, p->tag);
  }
  // A copy keeps the tag, so copies can be compared with their source element for element.
  IAvlNode* copyNode(const IAvlNode* n) override { return make<AvlElement>(avl(n).key, avl(n).tag); }
  void deleteNode(IAvlNode* n) override { destroy(static_cast<AvlElement*>(n)); }
  // The element is the (key, tag) pair that newNode takes.
  void* elementOf(IAvlNode* n) override { return &static_cast<AvlElement*>(n)->key; }
  const void* elementOf(const IAvlNode* n) override { return &avl(n).key; }
  // The key is the element's first int, which compareToKey reads as a plain int.
  const void* keyOf(const IAvlNode* n) override { return &avl(n).key; }
  // Only keys are compared; elements with the same key and different tags are equal to the engine.
  int compareToElement(const IAvlNode* n, const void* e) override {
    return compare(avl(n).key, static_cast<const AvlPair*>(e)->key);
  }
  int compareToKey(const IAvlNode* n, const void* k) override {
    return compare(avl(n).key, *static_cast<const int*>(k));
  }
  // Only the tag is assigned. The engine calls this for an element whose key already matches,
  // which lets insertOrReplace be seen as a tag change on the same node.
  void assignElement(IAvlNode* n, const void* e) override {
    static_cast<AvlElement*>(n)->tag = static_cast<const AvlPair*>(e)->tag;
  }
  // Nonzero when the key is a multiple of the int argument.
  IBoolean applyFunction(IUserFunction, IUserArgument a, IAvlNode* n) override {
    return avl(n).key % *static_cast<int*>(a) == 0;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IAvlNode* n) override {
    return avl(n).key % *static_cast<int*>(a) == 0;
  }
  // Counts each visit into the long argument and asks to continue.
  IBoolean applyApplicator(IUserApplicator a, IAvlNode*) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IAvlNode*) override {
    return ++*static_cast<long*>(a), 1;
  }
  // Orders nodes by key alone, for compareWith.
  int compareNodes(IUserFunction, const IAvlNode* a, const IAvlNode* b) override {
    return compare(avl(a).key, avl(b).key);
  }
};

// Prints the engine's tree in the model's format, reading the node's own balance field.
std::string shapeOf(const IAvlNode* n) {
  if (!n) return ".";
  return "(" + shapeOf(n->left) + " " + std::to_string(avl(n).key) + ":" + std::to_string(n->balance) + " " +
         shapeOf(n->right) + ")";
}

// Operations of the AVL walk: insert, insertOrReplace, removeByKey of each
// key class (below all, each present key, between, above all), removeFront,
// removeBack, removeAtIndex of each position, removeIf of the even keys.
TEST(Walk, AvlTreeMatchesItsModel) {
  // Each start tree runs every operation sequence. Live::objects is compared before and after each
  // case.
  Figures figures("AVL tree");
  // Trees of up to five keys and three operations in the whole walk; three keys and two operations
  // in the slice.
  int maxSize = whole() ? 5 : 3;
  int length = whole() ? 3 : 2;
  // Stored keys are 1, 3, 5, 7 and 9, so the even keys fall below, between and above them, and 10
  // and 11 lie above the largest.
  const int keys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // stored keys are odd
  const int kKeys = 12;
  // 44 choices: 0–11 insert, 12–23 insertOrReplace, 24–35 removeByKey, 36 removeFront, 37
  // removeBack, 38–42 removeAtIndex 1 to 5, 43 removeIf.
  const int kOperations = 3 * kKeys + 2 + 5 + 1;
  // Different insertion orders can build the same tree; only the first order of each shape is
  // walked.
  std::set<std::string> starts;
  AvlOps ops;
  for (int size = 0; size <= maxSize; ++size) {
    std::vector<int> order;
    // The odd keys 1, 3, … in ascending order, the first permutation.
    for (int k = 0; k < size; ++k) order.push_back(2 * k + 1);
    // next_permutation starts from the sorted order, so every order of the keys is tried once.
    do {
      ModelTree start;
      for (int k : order) modelInsert(start, k);
      // continue in a do-while jumps to the condition, so a repeated shape still moves on to the
      // next permutation.
      if (!starts.insert(shapeOf(start)).second) continue;
      eachSequence(kOperations, length, [&](const std::vector<int>& sequence) {
        ++figures.cases;
        long liveAtStart = Live::objects;
        {
          IAvlEngine tree(&ops);
          ModelTree model;
          // Tag each key's element should carry now, kept as inserts and replaces happen.
          std::map<int, int> tags;  // key → tag of its element
          int nextTag = 0;
          for (int k : order) {
            AvlPair p{k, nextTag};
            IAvlNode* node = nullptr;
            // Building the start through the engine must add every key, returning 1 each time.
            ASSERT_EQ(tree.insert(&p, node), 1);
            modelInsert(model, k);
            tags[k] = nextTag++;
          }
          // Record a cursor on every element.
          std::map<int, IAvlNode*> cursors;
          // moveToFirst on the first pass, then moveToNext until it returns 0, records one cursor
          // per key.
          for (IAvlNode* n = nullptr; n ? tree.moveToNext(n) : tree.moveToFirst(n);) cursors[avl(n).key] = n;
          for (int op : sequence) {
            // Keys as they were before this step; the position-based and removeIf branches need
            // them.
            std::vector<int> present;
            inorder(model, present);
            SCOPED_TRACE("start " + shapeOf(start) + " op " + std::to_string(op));
            // A duplicate insert must return 0 and still hand back the existing node with its old
            // tag. A new key's node becomes its recorded cursor.
            if (op < kKeys) {
              AvlPair p{keys[op], nextTag++};
              IAvlNode* node = nullptr;
              IBoolean added = tree.insert(&p, node);
              bool expected = modelInsert(model, keys[op]);
              EXPECT_EQ(added, expected ? 1 : 0);
              ASSERT_NE(node, nullptr);
              EXPECT_EQ(avl(node).key, keys[op]);
              if (expected) tags[keys[op]] = p.tag, cursors[keys[op]] = node;
              EXPECT_EQ(avl(node).tag, tags[keys[op]]);
            } else if (op < 2 * kKeys) {
              // Returns 1 only when the key is new. When the key exists, its node keeps its place
              // and takes the new tag, so the node returned must be the cursor already recorded.
              int k = keys[op - kKeys];
              AvlPair p{k, nextTag++};
              IAvlNode* node = nullptr;
              IBoolean added = tree.insertOrReplace(&p, node);
              bool expected = modelInsert(model, k);
              EXPECT_EQ(added, expected ? 1 : 0);
              tags[k] = p.tag;
              if (expected) cursors[k] = node;
              EXPECT_EQ(node, cursors[k]);
            } else if (op < 3 * kKeys) {
              int k = keys[op - 2 * kKeys];
              // The engine's result must match the model's. Erasing an absent key from the maps
              // does nothing.
              EXPECT_EQ(tree.removeByKey(&k), modelRemove(model, k) ? 1 : 0);
              cursors.erase(k), tags.erase(k);
            } else if (op == 3 * kKeys || op == 3 * kKeys + 1) {
              // An empty tree cannot give up an end element; the step and its reads are skipped.
              if (present.empty()) continue;  // the template side refuses an empty tree
              int k = op == 3 * kKeys ? present.front() : present.back();
              if (op == 3 * kKeys)
                tree.removeFront();
              else
                tree.removeBack();
              modelRemove(model, k), cursors.erase(k), tags.erase(k);
            } else if (op < 3 * kKeys + 7) {
              // Maps ops 38 to 42 to positions 1 to 5; a position past the count is skipped.
              uint32_t n = op - (3 * kKeys + 2) + 1;
              if (n > present.size()) continue;  // a position out of range is the template's
              int k = present[n - 1];
              tree.removeAtIndex(n);
              modelRemove(model, k), cursors.erase(k), tags.erase(k);
            } else {
              // The expected count comes from the keys before this step; only keys the walk
              // inserted can be even.
              int two = 2;
              // Stored keys are odd unless inserted by the walk; removes the even ones.
              uint32_t expected = 0;
              for (int k : present)
                if (k % 2 == 0) modelRemove(model, k), cursors.erase(k), tags.erase(k), ++expected;
              EXPECT_EQ(tree.removeIf(nullptr, &two), expected);
            }
            // Read: the shape, every recorded cursor, the walks and positions.
            ASSERT_EQ(shapeOf(tree.root), shapeOf(model)) << "shape after the step";
            ASSERT_EQ(tree.checkInvariants(), 1);
            std::vector<int> now;
            inorder(model, now);
            ASSERT_EQ(tree.count, now.size());
            // Each cursor recorded before the step must still name its own key and tag, belong to
            // the tree, and have the model's neighbours. It must report front or back exactly at
            // the ends.
            for (auto& [k, node] : cursors) {
              EXPECT_EQ(avl(node).key, k) << "a recorded cursor moved to another element";
              EXPECT_EQ(avl(node).tag, tags[k]);
              EXPECT_EQ(tree.ownsNode(node), 1);
              // Index of the cursor's key in ascending order; recorded keys are always present.
              size_t at = std::find(now.begin(), now.end(), k) - now.begin();
              IAvlNode* step = node;
              EXPECT_EQ(tree.moveToNext(step), at + 1 < now.size() ? 1 : 0);
              if (at + 1 < now.size()) {
                EXPECT_EQ(avl(step).key, now[at + 1]);
              }
              step = node;
              EXPECT_EQ(tree.moveToPrevious(step), at > 0 ? 1 : 0);
              if (at > 0) {
                EXPECT_EQ(avl(step).key, now[at - 1]);
              }
              EXPECT_EQ(tree.atFront(node), at == 0 ? 1 : 0);
              EXPECT_EQ(tree.atBack(node), at + 1 == now.size() ? 1 : 0);
            }
            // Positions are 1-based. moveToIndex and elementAtIndex must both give the n-th
            // smallest key.
            for (uint32_t n = 1; n <= now.size(); ++n) {
              IAvlNode* node = nullptr;
              tree.moveToIndex(n, node);
              ASSERT_NE(node, nullptr);
              EXPECT_EQ(avl(node).key, now[n - 1]) << "moveToIndex " << n;
              EXPECT_EQ(static_cast<const AvlPair*>(tree.elementAtIndex(n))->key, now[n - 1]);
            }
            // Every probe key, present or not, is asked for.
            for (int k : keys) EXPECT_EQ(tree.containsKey(&k), std::count(now.begin(), now.end(), k) ? 1 : 0);
          }
          // Read through a copy and against the start: copy shape, compareWith.
          IAvlEngine copy(tree, &ops);
          EXPECT_EQ(shapeOf(copy.root), shapeOf(tree.root));
          EXPECT_EQ(copy.compareWith(tree, nullptr), 0);
          // A tree with the start's keys, used for compareWith and containsAllKeysOf.
          IAvlEngine other(&ops);
          for (int k : order) {
            AvlPair p{k, 0};
            other.insert(&p);
          }
          std::vector<int> mine, theirs;
          inorder(model, mine);
          inorder(start, theirs);
          // Keys are compared in order; if one list runs out first, the result is the difference
          // of the counts. Keys {1, 3} against {1, 3, 5} give 2 − 3 = −1, and compareWith must
          // return that value, not just its sign.
          int expected = 0;
          size_t k = 0;
          for (; k < mine.size() && k < theirs.size() && !expected; ++k) expected = compare(mine[k], theirs[k]);
          if (!expected) expected = static_cast<int>(mine.size()) - static_cast<int>(theirs.size());
          EXPECT_EQ(tree.compareWith(other, nullptr), expected);
          EXPECT_EQ(tree.containsAllKeysOf(other), std::includes(mine.begin(), mine.end(), theirs.begin(), theirs.end()) ? 1 : 0);
          // Assignment must make `other` take the same shape as `tree`.
          other = tree;
          EXPECT_EQ(shapeOf(other.root), shapeOf(tree.root)) << "assignment";
          EXPECT_EQ(other.compareWith(tree, nullptr), 0);
          // The copies own their own nodes: a cursor of the source is none of theirs.
          for (auto& [k, node] : cursors) {
            EXPECT_EQ(copy.ownsNode(node), 0);
            EXPECT_EQ(other.ownsNode(node), 0);
          }
        }
        // The engines of this case are gone here, so any difference is a node they leaked or freed
        // twice.
        EXPECT_EQ(Live::objects, liveAtStart) << "nodes leaked or deleted twice";
      });
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// ---------------------------------------------------------------------------
// Hash table against a table written from the rules: new nodes at the head
// of their chain, a collision count per bucket, and a rebuild into 2n + 1
// buckets (chains taken from their heads, so the order within a new bucket
// is reversed) as soon as the count exceeds twice the buckets.

struct HashElement : IHashNode {
  // The chain link starts null; the engine links the node in.
  HashElement(int key, int tag) : IHashNode{nullptr}, key(key), tag(tag) {}
  int key, tag;
};
// Casts an engine node back to the test's element; every node here is made by HashOps.
const HashElement& hashed(const IHashNode* n) { return *static_cast<const HashElement*>(n); }
struct HashPair {
  int key, tag;
};

// Nodes and the engine's raw blocks go through the allocation gate and the Live count, so bucket
// arrays are counted as well. The apply members test the key against the int argument, as AvlOps
// does.
class HashOps : public IHashOps {
 public:
  IHashNode* newNode(const void* e) override {
    auto p = static_cast<const HashPair*>(e);
    return make<HashElement>(p->key, p->tag);
  }
  IHashNode* copyNode(const IHashNode* n) override { return make<HashElement>(hashed(n).key, hashed(n).tag); }
  void deleteNode(IHashNode* n) override { destroy(static_cast<HashElement*>(n)); }
  // The gate runs first, so a failing allocation throws before any count is taken or memory is
  // obtained.
  void* allocate(size_t bytes) override {
    AllocationGate::pass();
    ++Live::objects;
    return ::operator new(bytes);
  }
  // Undoes allocate's count and frees the block.
  void deallocate(void* block, size_t) override {
    --Live::objects;
    ::operator delete(block);
  }
  // The key's own value decides the bucket, so the walk chooses collisions.
  uint32_t hash(const void* k, uint32_t n) override { return static_cast<uint32_t>(*static_cast<const int*>(k)) % n; }
  // The element is the (key, tag) pair that newNode takes.
  void* elementOf(const IHashNode* n) override { return const_cast<int*>(&hashed(n).key); }
  // The key is the first int of the element.
  const void* keyOf(const IHashNode* n) override { return &hashed(n).key; }
  // Equal keys make equal elements; the tag is not compared.
  IBoolean equalsElement(const IHashNode* n, const void* e) override {
    return hashed(n).key == static_cast<const HashPair*>(e)->key;
  }
  IBoolean hasKey(const IHashNode* n, const void* k) override { return hashed(n).key == *static_cast<const int*>(k); }
  // Only the tag changes; the key already matches.
  void assignElement(IHashNode* n, const void* e) override {
    static_cast<HashElement*>(n)->tag = static_cast<const HashPair*>(e)->tag;
  }
  IBoolean applyFunction(IUserFunction, IUserArgument a, IHashNode* n) override {
    return hashed(n).key % *static_cast<int*>(a) == 0;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IHashNode* n) override {
    return hashed(n).key % *static_cast<int*>(a) == 0;
  }
  IBoolean applyApplicator(IUserApplicator a, IHashNode*) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IHashNode*) override {
    return ++*static_cast<long*>(a), 1;
  }
};

// A request for 0 buckets is modelled as 1 bucket, which is what the engine is expected to report.
struct HashModel {
  explicit HashModel(uint32_t n) : chains(n ? n : 1), collisions(n ? n : 1, 0) {}
  std::vector<std::list<HashPair>> chains;  // head first
  std::vector<uint32_t> collisions;
  uint32_t count = 0;
  uint32_t buckets() const { return static_cast<uint32_t>(chains.size()); }
  uint32_t bucketOf(int key) const { return static_cast<uint32_t>(key) % buckets(); }
  // A push onto a non-empty chain counts one collision for that bucket. The new element becomes
  // the chain's head.
  void push(const HashPair& p, uint32_t j) {
    if (!chains[j].empty()) ++collisions[j];
    chains[j].push_front(p);
    ++count;
  }
  // Returns the bucket the inserted element ends in.
  uint32_t insert(const HashPair& p) {
    // After the push, when the count exceeds twice the buckets, all elements move into 2n + 1
    // buckets. Old chains are walked head to tail and each element is pushed at the head of its
    // new chain, which reverses relative order and recounts collisions. One bucket with three
    // elements gives 3 > 2, so the table rebuilds into three buckets.
    uint32_t j = bucketOf(p.key);
    push(p, j);
    if (count > 2 * buckets()) {
      HashModel grown(2 * buckets() + 1);
      // The new element's address tells the rebuild which bucket it lands in, so the returned
      // bucket follows it.
      const HashPair* inserted = &chains[j].front();
      for (auto& chain : chains)
        for (const HashPair& q : chain) {
          uint32_t at = grown.bucketOf(q.key);
          grown.push(q, at);
          if (&q == inserted) j = at;
        }
      *this = grown;
    }
    return j;
  }
  // Returns the match nearest the head, the one the walk expects insertOrReplace to change.
  HashPair* find(int key) {
    for (HashPair& p : chains[bucketOf(key)])
      if (p.key == key) return &p;
    return nullptr;
  }
  // Removing an element lowers its bucket's collision count unless it is already 0. Three pushes
  // into an empty bucket count 2; one removal leaves 1.
  void erase(uint32_t j, std::list<HashPair>::iterator it) {
    chains[j].erase(it);
    --count;
    if (collisions[j] > 0) --collisions[j];
  }
  // Bucket by bucket, each chain head first: the order the engine's cursor walk must produce.
  std::vector<std::pair<int, int>> order() const {
    std::vector<std::pair<int, int>> out;
    for (auto& chain : chains)
      for (auto& p : chain) out.emplace_back(p.key, p.tag);
    return out;
  }
};

// The engine's own iteration from moveToFirst through moveToNext, as (key, tag) pairs.
std::vector<std::pair<int, int>> orderOf(const IHashEngine& table) {
  std::vector<std::pair<int, int>> out;
  IHashCursor c{};
  for (bool on = table.moveToFirst(c); on; on = table.moveToNext(c)) out.emplace_back(hashed(c.node).key, hashed(c.node).tag);
  return out;
}

// Checks bucket count, element count, every chain's exact order and tags, every collision counter,
// and the cursor iteration order.
void expectTable(const IHashEngine& table, const HashModel& model) {
  ASSERT_EQ(table.numberOfBuckets(), model.buckets());
  ASSERT_EQ(table.count, model.count);
  for (uint32_t i = 0; i < model.buckets(); ++i) {
    std::vector<std::pair<int, int>> chain, expected;
    for (const IHashNode* n = table.buckets[i]; n; n = n->next) chain.emplace_back(hashed(n).key, hashed(n).tag);
    for (auto& p : model.chains[i]) expected.emplace_back(p.key, p.tag);
    EXPECT_EQ(chain, expected) << "bucket " << i;
    EXPECT_EQ(table.collisions[i], model.collisions[i]) << "collisions of bucket " << i;
  }
  EXPECT_EQ(orderOf(table), model.order());
}

// Starting tables: every bucket count 0 to 3 and every multiset of up to
// three (whole: four) keys out of 0 to 3, inserted in order. Operations:
// insertAt, insertOrFind, insertOrReplace, removeByKey, removeAllWithKey of
// every key 0 to 4, removeAt of each iteration position, removeIf of the
// even keys, and a copy into a table of each bucket count.
TEST(Walk, HashTableMatchesItsModel) {
  // Each (bucket count, start multiset) pair runs every operation sequence with a leak check.
  Figures figures("hash table");
  // Up to four start keys in the whole walk and one in the slice; bucket counts 0 to 3 or 0 to 1.
  int maxSize = whole() ? 4 : 1;
  int length = whole() ? 3 : 2;
  const int kKeys = 5;
  // 33 choices: 0–4 insertAt, 5–9 insertOrFind, 10–14 insertOrReplace, 15–19 removeByKey, 20–24
  // removeAllWithKey, each of keys 0 to 4; 25–28 removeAt positions 0 to 3; 29 removeIf; 30–32
  // copy into 0 (same), 1 or 2 buckets.
  const int kOperations = 5 * kKeys + 4 + 1 + 3;
  HashOps ops;
  for (uint32_t buckets = 0; buckets <= (whole() ? 3u : 1u); ++buckets)
    for (int size = 0; size <= maxSize; ++size) {
      // The start is a non-decreasing sequence of keys 0 to 3, beginning with all zeros.
      std::vector<int> start(size, 0);
      while (true) {
        eachSequence(kOperations, length, [&](const std::vector<int>& sequence) {
          ++figures.cases;
          long liveAtStart = Live::objects;
          {
            // Held by pointer so a copy step can put a new table in its place.
            auto table = std::make_unique<IHashEngine>(buckets, &ops);
            HashModel model(buckets);
            int nextTag = 0;
            for (int k : start) {
              HashPair p{k, nextTag++};
              // The caller passes the bucket index. It is taken from the model, which has the
              // engine's bucket count as long as the checks pass.
              table->insertAt(&p, model.bucketOf(k));
              model.insert(p);
            }
            // Record a cursor on the front element.
            IHashCursor recorded{};
            bool haveRecorded = table->moveToFirst(recorded);
            int recordedTag = haveRecorded ? hashed(recorded.node).tag : -1;
            for (int op : sequence) {
              SCOPED_TRACE("op " + std::to_string(op) + " buckets " + std::to_string(buckets));
              // The key is op % 5 in every keyed group, and its bucket is computed before the
              // step.
              int k = op % kKeys;
              uint32_t index = model.bucketOf(k);
              HashPair p{k, nextTag++};
              IHashCursor c{};
              if (op < kKeys) {
                // insertAt always adds, duplicates included. Its cursor must name the new node in
                // the bucket the model says it ends in, even after a rebuild.
                table->insertAt(&p, index, c);
                uint32_t j = model.insert(p);
                ASSERT_NE(c.node, nullptr);
                EXPECT_EQ(hashed(c.node).tag, p.tag);
                EXPECT_EQ(c.bucket, j) << "the cursor follows its node through a rebuild";
              } else if (op < 2 * kKeys) {
                // insertOrFind returns 1 when the key was already there, and 0 when it added it.
                bool present = model.find(k) != nullptr;
                EXPECT_EQ(table->insertOrFind(&p, index, c), present ? 1 : 0);
                if (!present) model.insert(p);
                EXPECT_EQ(hashed(c.node).key, k);
              } else if (op < 3 * kKeys) {
                HashPair* found = model.find(k);
                // Returns 0 when it replaced and 1 when it added. If the replaced element is the
                // recorded one, its expected tag becomes the new one.
                EXPECT_EQ(table->insertOrReplace(&p, index, c), found ? 0 : 1);
                if (found && haveRecorded && found->tag == recordedTag) recordedTag = p.tag;
                if (found)
                  found->tag = p.tag;
                else
                  model.insert(p);
              } else if (op < 4 * kKeys) {
                // removeByKey removes one element, the match nearest the head. The recorded cursor
                // is dropped if its element is the one removed.
                auto& chain = model.chains[index];
                auto it = std::find_if(chain.begin(), chain.end(), [&](auto& q) { return q.key == k; });
                bool found = it != chain.end();
                if (found && haveRecorded && it->tag == recordedTag) haveRecorded = false;
                if (found) model.erase(index, it);
                EXPECT_EQ(table->removeByKey(&k, index), found ? 1 : 0);
              } else if (op < 5 * kKeys) {
                // Every element with the key in its bucket goes. countKey is asked first, while
                // they are still there.
                auto& chain = model.chains[index];
                uint32_t removed = 0;
                for (auto it = chain.begin(); it != chain.end();) {
                  auto next = std::next(it);
                  if (it->key == k) {
                    if (haveRecorded && it->tag == recordedTag) haveRecorded = false;
                    model.erase(index, it), ++removed;
                  }
                  it = next;
                }
                EXPECT_EQ(table->countKey(&k, index), removed);
                EXPECT_EQ(table->removeAllWithKey(&k, index), removed);
              } else if (op < 5 * kKeys + 4) {
                // The engine's cursor is stepped `position` times from the first element. The
                // model finds the same element by walking its chains in iteration order.
                uint32_t position = op - 5 * kKeys;
                if (position >= model.count) continue;  // no such position
                IHashCursor at{};
                table->moveToFirst(at);
                for (uint32_t s = 0; s < position; ++s) table->moveToNext(at);
                uint32_t seen = 0;
                for (uint32_t j = 0; j < model.buckets(); ++j)
                  for (auto it = model.chains[j].begin(); it != model.chains[j].end(); ++it)
                    if (seen++ == position) {
                      if (haveRecorded && it->tag == recordedTag) haveRecorded = false;
                      model.erase(j, it);
                      // Leaves both loops as soon as the element at `position` is erased.
                      goto erased;
                    }
              erased:
                table->removeAt(at);
              } else if (op == 5 * kKeys + 4) {
                // The model removes even keys in iteration order; removeIf must report the same
                // count.
                int two = 2;
                uint32_t removed = 0;
                for (uint32_t j = 0; j < model.buckets(); ++j)
                  for (auto it = model.chains[j].begin(); it != model.chains[j].end();) {
                    auto next = std::next(it);
                    if (it->key % 2 == 0) {
                      if (haveRecorded && it->tag == recordedTag) haveRecorded = false;
                      model.erase(j, it), ++removed;
                    }
                    it = next;
                  }
                EXPECT_EQ(table->removeIf(nullptr, &two), removed);
              } else {
                // A copy: same bucket count copies each chain reversed with its
                // counters; another bucket count rehashes in iteration order.
                uint32_t targetBuckets = op - (5 * kKeys + 5);
                // targetBuckets 0 means the source's own bucket count. With the same count, each
                // chain is copied reversed along with its collision counters and count. With
                // another count, elements are inserted in iteration order, and the model may
                // rebuild as it goes.
                targetBuckets = targetBuckets == 0 ? model.buckets() : targetBuckets;
                auto target = std::make_unique<IHashEngine>(targetBuckets, &ops);
                HashPair junk{3, nextTag++};
                // The target holds one element beforehand, which the assignment must discard.
                target->insertAt(&junk, 3 % target->numberOfBuckets());
                *target = *table;
                HashModel copied(targetBuckets);
                if (targetBuckets == model.buckets()) {
                  for (uint32_t j = 0; j < model.buckets(); ++j) {
                    for (auto& q : model.chains[j]) copied.chains[j].push_front(q);
                    copied.collisions[j] = model.collisions[j];
                  }
                  copied.count = model.count;
                } else {
                  for (auto& chain : model.chains)
                    for (auto& q : chain) copied.insert(q);
                }
                expectTable(*target, copied);
                // The old table is destroyed here. Its recorded cursor no longer applies, so it is
                // dropped.
                table = std::move(target);
                model = copied;
                haveRecorded = false;
              }
              // Read: the whole table, the keyed queries, the recorded cursor.
              expectTable(*table, model);
              // countKey and containsKeyIn must agree with the model's count of the key in its
              // bucket.
              for (int key = 0; key < kKeys; ++key) {
                uint32_t n = 0;
                for (auto& q : model.chains[model.bucketOf(key)]) n += q.key == key;
                EXPECT_EQ(table->countKey(&key, model.bucketOf(key)), n);
                EXPECT_EQ(table->containsKeyIn(&key, model.bucketOf(key)), n ? 1 : 0);
              }
              std::vector<std::pair<int, int>> order = model.order();
              // Counts places where the key differs from the one before it in iteration order, so
              // keys 0, 2, 0 give 3. countDistinctKeys must return that figure.
              uint32_t distinct = 0;
              for (size_t i = 0; i < order.size(); ++i) distinct += i == 0 || order[i].first != order[i - 1].first;
              EXPECT_EQ(table->countDistinctKeys(), distinct);
              // The recorded element must keep its tag. ownsNode is expected to be 1 only while
              // the cursor's bucket is still the element's bucket; a rebuild can leave it stale.
              if (haveRecorded) {
                EXPECT_EQ(hashed(recorded.node).tag, recordedTag);
                EXPECT_EQ(table->ownsNode(recorded), recorded.bucket == model.bucketOf(hashed(recorded.node).key) ? 1 : 0);
              }
            }
          }
          EXPECT_EQ(Live::objects, liveAtStart);
        });
        // Next multiset of keys 0 to 3 (non-decreasing sequence).
        int i = size - 1;
        while (i >= 0 && start[i] == 3) --i;
        // The last multiset has been walked once every key is 3.
        if (i < 0) break;
        // The rightmost key below 3 goes up and every key after it takes the same value, so 0, 3,
        // 3 becomes 1, 1, 1 and the sequence stays non-decreasing.
        ++start[i];
        for (int j = i + 1; j < size; ++j) start[j] = start[i];
      }
    }
}

// A key that is not there, in every tree and table of up to three elements
// and for a key below, between and above them: the reporting throw reports
// the class, no function, the engine's source file and the line of the
// operation to the trace before it throws, and leaves the collection as it was.
TEST(Walk, MissingKeysReportAndThrow) {
  Lines trace;
  IException::installTrace(&trace);
  struct Expected {
    const char* file;
    int line;
  };
  // The call must throw INotContainsKeyException with one location whose function reads "Unknown",
  // error id 0, one text, and no recovery. The report's first line must already be in the trace
  // when the exception is caught.
  auto check = [&](const std::function<void()>& call, Expected expected) {
    trace.lines.clear();
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const INotContainsKeyException& e) {
      ASSERT_EQ(e.queryLocationCount(), 1u);
      EXPECT_EQ(e.queryLocation(0)->sourceLine(), expected.line);
      EXPECT_STREQ(e.queryLocation(0)->sourceFile(), expected.file);
      EXPECT_STREQ(e.queryLocation(0)->sourceFunction(), "Unknown");
      EXPECT_EQ(e.canRecover(), 0);
      EXPECT_EQ(e.queryErrorId(), 0u);
      EXPECT_EQ(e.queryTextCount(), 1u);
      ASSERT_FALSE(trace.lines.empty()) << "the report reaches the trace before the throw";
      char first[256];
      std::snprintf(first, sizeof first,
                    "INotContainsKeyException exception thrown.\n   function: Unknown\n   file: %s\n   line: %d.",
                    expected.file, expected.line);
      EXPECT_EQ(trace.lines[0], first);
    }
  };
  AvlOps avlOps;
  HashOps hashOps;
  // The tree and the table persist across sizes and gain keys 3, 5 and 7 one at a time.
  for (uint32_t buckets : {0u, 1u, 2u}) {
    IAvlEngine tree(&avlOps);
    IHashEngine table(buckets, &hashOps);
    for (int size = 0; size <= 3; ++size) {
      if (size) {
        AvlPair p{2 * size + 1, 0};
        tree.insert(&p);
        HashPair h{2 * size + 1, 0};
        table.insertAt(&h, static_cast<uint32_t>(h.key) % table.numberOfBuckets());
      }
      // Probe keys are even and every stored key is odd, so each lookup misses.
      for (int key : {0, 2, 4, 8}) {
        SCOPED_TRACE("size " + std::to_string(size) + " key " + std::to_string(key));
        // Snapshots taken before the four failing calls; both collections must come out unchanged.
        std::string shape = shapeOf(tree.root);
        uint32_t index = static_cast<uint32_t>(key) % table.numberOfBuckets();
        std::vector<std::pair<int, int>> order = orderOf(table);
        // Each call is checked against its own expected file and line.
        check([&] { tree.elementByKey(&key); }, {"IIAVLKSS", 624});
        check([&] { tree.readElementByKey(&key); }, {"IIAVLKSS", 615});
        check([&] { table.elementByKey(&key, index); }, {"IIHSHKB", 645});
        check([&] { table.readElementByKey(&key, index); }, {"IIHSHKB", 636});
        EXPECT_EQ(shapeOf(tree.root), shape);
        EXPECT_EQ(orderOf(table), order);
      }
    }
  }
  IException::installTrace(nullptr);
}

// ---------------------------------------------------------------------------
// Circular array against a ring of slots written from the rules: which end
// grows or shrinks, which side moves, where each element lies afterwards.

struct RingModel {
  // −1 marks a slot holding no element of the ring.
  std::vector<int> slots;  // -1: nothing the engine uses
  // first and last are slot indexes of the front and back elements; count is the number of
  // elements.
  uint32_t first, last, count, capacity;
  // The empty ring has last just before first, so the first insertBack lands in slot first.
  explicit RingModel(uint32_t capacity) : slots(capacity, -1), first(0), last(capacity - 1), count(0), capacity(capacity) {}
  // Wraps from the last slot to 0.
  uint32_t next(uint32_t i) const { return i + 1 == capacity ? 0 : i + 1; }
  // Wraps from 0 to the last slot.
  uint32_t prev(uint32_t i) const { return i == 0 ? capacity - 1 : i - 1; }
  // The storage's growth, as the test-side storage does it: double, from slot 0.
  void grow(uint32_t added) {
    // When there is not enough room, capacity becomes the larger of double and the needed count,
    // and the elements are copied in order into slots 0 to count − 1. A full capacity-2 ring with
    // first 1 becomes capacity 4, first 0, last 1.
    if (count + added <= capacity) return;
    uint32_t grown = std::max(capacity * 2, count + added);
    std::vector<int> moved(grown, -1);
    for (uint32_t n = 0, i = first; n < count; ++n, i = next(i)) moved[n] = slots[i];
    slots = moved;
    capacity = grown, first = 0, last = count - 1;
  }
  // Moves the n slots after d down by one, lowest first; .at throws if a shift leaves the array.
  void shiftDown(uint32_t d, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) slots.at(d + k) = slots.at(d + k + 1);
  }
  // Moves the n slots before d + n up by one, highest first.
  void shiftUp(uint32_t d, uint32_t n) {
    for (uint32_t k = n; k-- > 0;) slots.at(d + k) = slots.at(d + k - 1);
  }
  // The new element goes into the slot before first.
  uint32_t insertFront(int v) {
    grow(1);
    first = prev(first), slots[first] = v, ++count;
    return first;
  }
  // The new element goes into the slot after last.
  uint32_t insertBack(int v) {
    grow(1);
    last = next(last), slots[last] = v, ++count;
    return last;
  }
  // Inserts before the element in slot i and returns the new element's slot. A full ring grows
  // first; growth puts first at 0, so i becomes its distance from the old first.
  uint32_t insertBefore(int v, uint32_t i) {
    if (count + 1 > capacity) {
      uint32_t distance = i >= first ? i - first : i + capacity - first;
      grow(1);
      i = distance;
    }
    // Before the front element, the ring just grows at the front.
    if (i == first) {
      first = prev(first), i = first;
    } else if (first <= last) {
      // In a contiguous ring the side after i shifts up when slot 0 is taken by first, or when
      // there is room above last and fewer elements lie after i than before it. Otherwise the side
      // before i shifts down. For first 0, last 1 and i 1, slot 1 moves to 2 and the new value
      // takes slot 1.
      if (first == 0 || (last != capacity - 1 && i - first > last - i)) {
        shiftUp(i + 1, last - i + 1), ++last;
      } else {
        shiftDown(first - 1, i - first), --first, --i;
      }
    } else if (i <= last) {
      shiftUp(i + 1, last - i + 1), ++last;
    } else {
      shiftDown(first - 1, i - first), --first, --i;
    }
    // Shared by every branch: i is the slot just opened.
    ++count, slots[i] = v;
    return i;
  }
  // Slot of the n-th element (1-based); with capacity 4 and first 3, n = 2 is slot 0.
  uint32_t slotOf(uint32_t n) const { return (first + n - 1) % capacity; }  // n-th, 1-based
  // After the back element this is insertBack, otherwise an insert before the following slot.
  uint32_t insertAfter(int v, uint32_t i) { return i == last ? insertBack(v) : insertBefore(v, next(i)); }
  // Index count + 1 appends at the back; any other index inserts before the element now at that
  // index.
  uint32_t insertAtIndex(uint32_t n, int v) { return n == count + 1 ? insertBack(v) : insertBefore(v, slotOf(n)); }
  // Returns the slot that holds the removed element's follower afterwards. An end element just
  // moves first or last. An interior element shifts the later side down when fewer elements follow
  // it in a contiguous ring, or when it sits in the low run of a wrapped one; otherwise the
  // earlier side shifts up.
  uint32_t removeAt(uint32_t i) {
    if (i == first) {
      first = next(first), i = next(i);
    } else if (i == last) {
      last = prev(last);
    } else if ((first <= last && i - first > last - i) || (first > last && i <= last)) {
      shiftDown(i, last - i), --last;
    } else {
      shiftUp(first + 1, i - first), ++first, i = next(i);
    }
    --count;
    return i;
  }
  // Elements from front to back.
  std::vector<int> values() const {
    std::vector<int> out;
    for (uint32_t n = 0, i = first; n < count; ++n, i = next(i)) out.push_back(slots[i]);
    return out;
  }
};

using RingStorage = ring_side::Storage<int>;

// Compares capacity, count, both ends, and the value in each live slot. Slots outside the live
// range are not compared.
void expectRing(RingStorage& storage, const RingModel& model) {
  const IRingState& s = storage.state;
  ASSERT_EQ(s.capacity, model.capacity);
  ASSERT_EQ(s.count, model.count);
  EXPECT_EQ(s.first, model.first);
  EXPECT_EQ(s.last, model.last);
  for (uint32_t n = 0, i = model.first; n < model.count; ++n, i = model.next(i)) {
    ASSERT_TRUE(storage.slots[i].has_value()) << "slot " << i;
    EXPECT_EQ(*storage.slots[i], model.slots[i]) << "slot " << i;
  }
}

// Matches the element-and-argument form of a user function, cast to IUserFunction for removeIf.
IBoolean isEvenInt(int& element, void*) { return element % 2 == 0; }
int compareInts(const int& a, const int& b) { return compare(a, b); }

// Starting rings: capacity 1 to 4 (whole: 5), every first slot, every count;
// operations: insertFront, insertBack, insertBefore, insertAfter and removeAt
// at every position, insertAtIndex of every index, removeIf of the even
// elements, sortWith. After each step the slots, the counters, the cursor the
// operation returned, every position's index and its neighbours, and
// ownsIndex of every slot are read.
TEST(Walk, CircularArrayMatchesItsModel) {
  // Every capacity, starting first slot and fill runs every operation sequence.
  Figures figures("circular array");
  // Capacities 1 to 5 and three steps in the whole walk; 1 to 2 and two steps in the slice.
  uint32_t maxCapacity = whole() ? 5 : 2;
  int length = whole() ? 3 : 2;
  const int kPositions = 6;
  // 28 choices: 0 insertFront, 1 insertBack, 2–7 insertBefore, 8–13 insertAfter, 14–19
  // insertAtIndex, 20–25 removeAt at positions 1 to 6, 26 removeIf, 27 sortWith.
  const int kOperations = 2 + 4 * kPositions + 2;
  for (uint32_t capacity = 1; capacity <= maxCapacity; ++capacity)
    for (uint32_t first = 0; first < capacity; ++first)
      for (uint32_t size = 0; size <= capacity; ++size)
        eachSequence(kOperations, length, [&](const std::vector<int>& sequence) {
          ++figures.cases;
          RingStorage storage(capacity);
          RingModel model(capacity);
          // Place the start: the empty ring's first slot moved to `first`.
          storage.state.first = model.first = first;
          storage.state.last = model.last = model.prev(first);
          IRingEngine ring(&storage);
          int value = 10;
          // Values count up from 10 across the start and each step, so every value is distinct.
          for (uint32_t k = 0; k < size; ++k) {
            IRingCursor c{};
            int v = value++;
            ring.insertBack(&v, c);
            model.insertBack(v);
          }
          ASSERT_NO_FATAL_FAILURE(expectRing(storage, model));
          for (int op : sequence) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + " first " + std::to_string(first) + " size " +
                         std::to_string(size) + " op " + std::to_string(op));
            int v = value++;
            IRingCursor c{};
            uint32_t expected = 0;
            bool cursor = true;
            // Groups of six positions follow the two end inserts.
            int group = op < 2 ? -1 : (op - 2) / kPositions;
            uint32_t n = op < 2 ? 0 : (op - 2) % kPositions + 1;  // 1-based position
            if (op == 0) {
              expected = model.insertFront(v);
              EXPECT_EQ(ring.insertFront(&v, c), expected);
            } else if (op == 1) {
              expected = model.insertBack(v);
              EXPECT_EQ(ring.insertBack(&v, c), expected);
            } else if (group == 0 || group == 1 || group == 3) {
              // Positions past the last element are skipped, along with the step's reads.
              if (n > model.count) continue;  // no such element
              c = {model.slotOf(n), 1};
              if (group == 0) {
                expected = model.insertBefore(v, c.index);
                ring.insertBefore(&v, c);
              } else if (group == 1) {
                expected = model.insertAfter(v, c.index);
                ring.insertAfter(&v, c);
              } else {
                expected = model.removeAt(c.index);
                ring.removeAt(c.index);
              }
            } else if (group == 2) {
              if (n > model.count + 1) continue;
              expected = model.insertAtIndex(n, v);
              ring.insertAtIndex(n, &v, c);
            } else if (op == kOperations - 2) {
              cursor = false;
              std::vector<int> kept;
              uint32_t removed = 0;
              uint32_t i = model.first;
              // The model removes from the front onwards. removeAt returns the follower's slot, so
              // the walk continues with the next element. The starting count bounds the walk
              // because the count drops as elements go.
              for (uint32_t k = 0, total = model.count; k < total; ++k) {
                if (model.slots[i] % 2 == 0)
                  i = model.removeAt(i), ++removed;
                else
                  i = model.next(i);
              }
              // isEvenInt ignores its argument, so null is passed.
              EXPECT_EQ(ring.removeIf(reinterpret_cast<IUserFunction>(&isEvenInt), nullptr), removed);
            } else {
              cursor = false;
              std::vector<int> sorted = model.values();
              std::sort(sorted.begin(), sorted.end());
              // Sorting rewrites values in place: the sorted values go back into the same live
              // slots and no slot moves.
              for (uint32_t k = 0, i = model.first; k < model.count; ++k, i = model.next(i)) model.slots[i] = sorted[k];
              ring.sortWith(reinterpret_cast<IUserFunction>(&compareInts));
            }
            ASSERT_NO_FATAL_FAILURE(expectRing(storage, model));
            // Only single-element inserts and removals leave a cursor to check; removeIf and
            // sortWith do not.
            if (cursor) {
              EXPECT_EQ(c.index, expected) << "the cursor after the step";
            }
            EXPECT_EQ(ring.checkInvariants(), 1);
            // Each position is checked with moveToIndex and both neighbours. At either end the
            // move returns 0, but the cursor's index is still expected to step to the neighbouring
            // slot.
            for (uint32_t k = 1; k <= model.count; ++k) {
              IRingCursor at{};
              ring.moveToIndex(k, at);
              EXPECT_EQ(at.index, model.slotOf(k));
              IRingCursor step = at;
              EXPECT_EQ(ring.moveToNext(step), k < model.count ? 1 : 0);
              EXPECT_EQ(step.index, model.next(at.index));
              step = at;
              EXPECT_EQ(ring.moveToPrevious(step), k > 1 ? 1 : 0);
              EXPECT_EQ(step.index, model.prev(at.index));
            }
            // Every slot, plus the index one past the capacity, which must never be owned.
            for (uint32_t i = 0; i <= model.capacity; ++i) {
              bool owned = false;
              for (uint32_t k = 1; k <= model.count; ++k) owned = owned || model.slotOf(k) == i;
              EXPECT_EQ(ring.ownsIndex(i), owned ? 1 : 0) << "ownsIndex " << i;
            }
          }
        });
}

// ---------------------------------------------------------------------------
// Linked sequence against std::list: nodes stay where the program put them,
// so a cursor recorded before a change still names its element after it.

struct ListElement : IListNode {
  // Prev and next links start null; the engine links the node in.
  ListElement(int value, int tag) : IListNode{nullptr, nullptr}, value(value), tag(tag) {}
  int value, tag;
};
using Seen = std::vector<std::pair<int, int>>;
// Casts an engine node back to the test's element; every node here is made with make.
const ListElement& listed(const IListNode* n) { return *static_cast<const ListElement*>(n); }

// The list has no newNode: the walk makes nodes with make and hands them in, and the engine frees
// them through deleteNode. The apply members test the value against the int argument.
class ListOps : public IListOps {
 public:
  IListNode* copyNode(const IListNode* n) override { return make<ListElement>(listed(n).value, listed(n).tag); }
  void deleteNode(IListNode* n) override { destroy(static_cast<ListElement*>(n)); }
  IBoolean applyFunction(IUserFunction, IUserArgument a, IListNode* n) override {
    return listed(n).value % *static_cast<int*>(a) == 0;
  }
  IBoolean applyConstFunction(IUserFunction, IUserArgument a, const IListNode* n) override {
    return listed(n).value % *static_cast<int*>(a) == 0;
  }
  IBoolean applyApplicator(IUserApplicator a, IListNode*) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, const IListNode*) override { return ++*static_cast<long*>(a), 1; }
  int compareNodes(IUserFunction, const IListNode* a, const IListNode* b) override {
    return compare(listed(a).value, listed(b).value);
  }
};

// Starting lists: every sequence of up to three (whole: four) values out of
// {1, 2, 3} (equal values, so sorting shows whether it keeps their order).
// Operations: insertFront, insertBack, insertAfter / insertBefore / removeAt
// at each position, insertAtIndex of each index, removeFront, removeBack,
// removeAtIndex, removeIf, sortWith.
TEST(Walk, LinkedSequenceMatchesStdList) {
  // Every start list runs every operation sequence with a leak check.
  Figures figures("linked sequence");
  // Start lists of up to four values in the whole walk and one in the slice.
  int maxSize = whole() ? 4 : 1;
  int length = whole() ? 3 : 2;
  const int kPositions = 5;
  // 31 choices: 0 insertFront, 1 insertBack, 2–6 insertAfter, 7–11 insertBefore, 12–16 removeAt,
  // 17–21 removeAtIndex, 22–26 insertAtIndex at positions 1 to 5, 27 removeFront, 28 removeBack,
  // 29 removeIf, 30 sortWith.
  const int kOperations = 2 + 5 * kPositions + 2 + 2;
  ListOps ops;
  for (int size = 0; size <= maxSize; ++size) {
    // Start lists run over every sequence of values 1 to 3, beginning with all ones.
    std::vector<int> start(size, 1);
    while (true) {
      eachSequence(kOperations, length, [&](const std::vector<int>& sequence) {
        ++figures.cases;
        long liveAtStart = Live::objects;
        {
          IListEngine list(&ops);
          std::list<std::pair<int, int>> model;  // value, tag
          // Values repeat, so recorded nodes are keyed by the element's unique tag.
          std::map<int, IListNode*> cursors;     // tag → node recorded
          int tag = 0;
          for (int v : start) {
            // insertBack returns the node it linked, which becomes the recorded cursor for its
            // tag.
            IListNode* node = list.insertBack(make<ListElement>(v, tag));
            model.emplace_back(v, tag);
            cursors[tag++] = node;
          }
          std::string path = "start";
          for (int v : start) path += " " + std::to_string(v);
          path += ", ops";
          for (int op : sequence) path += " " + std::to_string(op);
          SCOPED_TRACE(path);
          for (int op : sequence) {
            SCOPED_TRACE("op " + std::to_string(op));
            int group = op < 2 ? -1 : (op - 2) / kPositions;
            uint32_t n = op < 2 ? 0 : (op - 2) % kPositions + 1;
            // New values cycle through 1, 2 and 3, so equal values are common.
            int v = 1 + tag % 3;
            // The k-th element of the model, 1-based.
            auto nth = [&](uint32_t k) { return std::next(model.begin(), k - 1); };
            auto nodeAt = [&](uint32_t k) { return cursors.at(nth(k)->second); };
            IListNode* fresh = nullptr;
            // Out-of-range steps are skipped before a node is made, so a skipped step allocates
            // nothing that would leak.
            if (group >= 0 && group <= 3 && n > model.size()) continue;  // no such element
            if (group == 4 && n > model.size() + 1) continue;
            // Only inserting operations take a fresh node.
            if (op == 0 || op == 1 || group == 0 || group == 1 || group == 4) fresh = make<ListElement>(v, tag);
            if (op == 0) {
              EXPECT_EQ(list.insertFront(fresh), fresh);
              model.emplace_front(v, tag);
            } else if (op == 1) {
              EXPECT_EQ(list.insertBack(fresh), fresh);
              model.emplace_back(v, tag);
            } else if (group == 0) {
              EXPECT_EQ(list.insertAfter(nodeAt(n), fresh), fresh);
              model.emplace(std::next(nth(n)), v, tag);
            } else if (group == 1) {
              EXPECT_EQ(list.insertBefore(nodeAt(n), fresh), fresh);
              model.emplace(nth(n), v, tag);
            } else if (group == 2) {
              list.removeAt(nodeAt(n));
              cursors.erase(nth(n)->second);
              model.erase(nth(n));
            } else if (group == 3) {
              list.removeAtIndex(n);
              cursors.erase(nth(n)->second);
              model.erase(nth(n));
            } else if (group == 4) {
              EXPECT_EQ(list.insertAtIndex(n, fresh), fresh);
              // Index n goes before the n-th element, or after the last when n is one past the
              // count.
              model.emplace(n == 1 ? model.begin() : std::next(nth(n - 1)), v, tag);
            } else if (op == 2 + 5 * kPositions || op == 3 + 5 * kPositions) {
              // An empty list has no end element to remove; the step is skipped.
              if (model.empty()) continue;
              if (op == 2 + 5 * kPositions) {
                list.removeFront();
                cursors.erase(model.front().second), model.pop_front();
              } else {
                list.removeBack();
                cursors.erase(model.back().second), model.pop_back();
              }
            } else if (op == 4 + 5 * kPositions) {
              int two = 2;
              uint32_t removed = 0;
              for (auto it = model.begin(); it != model.end();)
                if (it->first % 2 == 0)
                  cursors.erase(it->second), it = model.erase(it), ++removed;
                else
                  ++it;
              EXPECT_EQ(list.removeIf(nullptr, &two), removed);
            } else {
              // The model's sort is stable, so equal values keep their order and the engine's
              // sortWith must do the same.
              list.sortWith(nullptr);
              model.sort([](auto& a, auto& b) { return a.first < b.first; });  // stable
            }
            // Each inserted node becomes a recorded cursor. The tag advances on every step so tags
            // stay unique.
            if (fresh) cursors[tag] = fresh;
            ++tag;
            // Read: the order, both ends, every recorded cursor and position.
            ASSERT_EQ(list.checkInvariants(), 1);
            ASSERT_EQ(list.elementCount(), model.size());
            EXPECT_EQ(list.isEmpty(), model.empty() ? 1 : 0);
            std::vector<std::pair<int, int>> seen;
            // A forward walk from moveToFirst and a backward walk from moveToLast must both give
            // the model's order.
            for (IListNode* node = nullptr; node ? list.moveToNext(node) : list.moveToFirst(node);)
              seen.emplace_back(listed(node).value, listed(node).tag);
            ASSERT_EQ(seen, Seen(model.begin(), model.end()));
            std::vector<std::pair<int, int>> backwards;
            for (IListNode* node = nullptr; node ? list.moveToPrevious(node) : list.moveToLast(node);)
              backwards.emplace_back(listed(node).value, listed(node).tag);
            ASSERT_EQ(backwards, Seen(model.rbegin(), model.rend()));
            uint32_t k = 1;
            // Every recorded node must still carry its tag and belong to the list. It must report
            // front or back only at the ends and be what moveToIndex returns for its position.
            for (auto& [value, t] : model) {
              IListNode* node = cursors.at(t);
              EXPECT_EQ(listed(node).tag, t) << "a recorded cursor names another element";
              EXPECT_EQ(list.ownsNode(node), 1);
              EXPECT_EQ(list.atFront(node), k == 1 ? 1 : 0);
              EXPECT_EQ(list.atBack(node), k == model.size() ? 1 : 0);
              IListNode* at = nullptr;
              EXPECT_EQ(list.moveToIndex(k, at), node);
              EXPECT_EQ(at, node);
              ++k;
            }
          }
          // Read through a copy and a comparison with the start.
          IListEngine copy(list, &ops);
          EXPECT_EQ(copy.compareWith(list, nullptr), 0);
          IListEngine other(&ops);
          for (int v : start) other.insertBack(make<ListElement>(v, 0));
          std::vector<int> mine, theirs(start);
          for (auto& e : model) mine.push_back(e.first);
          int expected = 0;
          size_t i = 0;
          // Values are compared in order; if one list runs out first, the result is the sign of
          // the length difference, −1, 0 or 1.
          for (; i < mine.size() && i < theirs.size() && !expected; ++i) expected = compare(mine[i], theirs[i]);
          if (!expected) expected = mine.size() > theirs.size() ? 1 : (mine.size() < theirs.size() ? -1 : 0);
          EXPECT_EQ(list.compareWith(other, nullptr), expected);
          // A null node belongs to no list and is at no end.
          EXPECT_EQ(list.ownsNode(nullptr), 0);
          EXPECT_EQ(list.atFront(nullptr), 0);
        }
        EXPECT_EQ(Live::objects, liveAtStart) << "nodes leaked or deleted twice";
      });
      int i = size - 1;
      while (i >= 0 && start[i] == 3) --i;
      // The walk ends after every value has reached 3.
      if (i < 0) break;
      // The rightmost value below 3 goes up and everything after it resets to 1, so 1, 3 becomes
      // 2, 1 and every sequence of values 1 to 3 is reached.
      ++start[i];
      for (int j = i + 1; j < size; ++j) start[j] = 1;
    }
  }
}

// ---------------------------------------------------------------------------
// N-ary trees against parent and child tables: nodes moved between places of
// one tree, between two trees and to the root, each tree read after each move.

constexpr int kNaryNodes = 5;
// The header comes first, so a pointer to it is also a pointer to the element, which naryId relies
// on.
struct NaryElement {
  INaryNode header;
  INaryNode* slots[3];
  int id;
};
// Reads the element's id through the header pointer, valid only for nodes from the pool.
int naryId(const INaryNode* n) { return reinterpret_cast<const NaryElement*>(n)->id; }

struct NaryModel {
  // Number of child positions each node has, 1 to 3.
  uint32_t arity;
  // −1 marks no parent; an entry of child marks an empty position.
  int parent[kNaryNodes];
  int child[kNaryNodes][3];
  // Node at the top of each of the two trees, or −1 when that tree is empty.
  int root[2] = {-1, -1};  // the two trees
  explicit NaryModel(uint32_t arity) : arity(arity) {
    for (int i = 0; i < kNaryNodes; ++i) {
      parent[i] = -1;
      for (int& c : child[i]) c = -1;
    }
  }
  // Climbs to the top node and returns the tree it roots, or −1 for a node in neither tree.
  int treeOf(int x) const {
    while (parent[x] != -1) x = parent[x];
    return x == root[0] ? 0 : (x == root[1] ? 1 : -1);
  }
  // True when top is x itself or one of its ancestors.
  bool below(int x, int top) const {  // x in the subtree of top
    for (; x != -1; x = parent[x])
      if (x == top) return true;
    return false;
  }
  // A child's 1-based position under its parent; a node without a parent reports 1.
  int positionOf(int x) const {
    if (parent[x] == -1) return 1;
    for (uint32_t k = 0; k < arity; ++k)
      if (child[parent[x]][k] == x) return static_cast<int>(k) + 1;
    return 1;
  }
  // Clears the node's place: its parent's position, or the root of a tree it tops. A free node
  // changes nothing.
  void leave(int x) {
    if (parent[x] != -1) {
      child[parent[x]][positionOf(x) - 1] = -1;
    } else {
      for (int& r : root)
        if (r == x) r = -1;
    }
  }
  // Pre-order when post is 0 and post-order otherwise, with children taken in position order and
  // empty positions skipped.
  void order(int x, uint32_t post, std::vector<int>& out) const {
    if (x == -1) return;
    if (!post) out.push_back(x);
    for (uint32_t k = 0; k < arity; ++k) order(child[x][k], post, out);
    if (post) out.push_back(x);
  }
  // The nearest non-empty position beside x in the given direction (+1 next, −1 previous); a node
  // without a parent has no sibling.
  int sibling(int x, int direction) const {
    if (parent[x] == -1) return -1;
    for (int k = positionOf(x) - 1 + direction; k >= 0 && k < static_cast<int>(arity); k += direction)
      if (child[parent[x]][k] != -1) return child[parent[x]][k];
    return -1;
  }
};

// Every sequence of up to four (whole: five) moves out of all the legal ones:
// a node (free, another tree's root, or under a parent) attached at an empty
// position of a node outside its own subtree, or made the root of an empty
// tree. After each move both trees are read: both walk orders stepwise
// forwards and backwards and by the walk functions, counts, and for every
// node its parent, children, siblings, position and owner.
TEST(Walk, NaryTreeMatchesItsModel) {
  // For each arity the walk replays every move path from scratch and reads both trees after each
  // one.
  Figures figures("n-ary tree");
  // Paths of up to five moves in the whole walk and two in the slice.
  int length = whole() ? 5 : 2;
  for (uint32_t arity = 1; arity <= 3; ++arity) {
    // Nodes live in this fixed pool, so their addresses never change during a walk.
    std::vector<NaryElement> pool(kNaryNodes);
    // Each node gets its own scratch engine, which holds it while it is free.
    INaryEngine trees[2] = {INaryEngine(arity), INaryEngine(arity)};
    std::vector<INaryEngine> scratch(kNaryNodes, INaryEngine(arity));
    NaryModel model(arity);
    // at maps −1 to null, so model entries can be compared directly with engine pointers.
    auto node = [&](int x) { return &pool[x].header; };
    auto at = [&](int x) -> INaryNode* { return x == -1 ? nullptr : node(x); };
    // Restores the starting state: a fresh model, each node initialised as the root of its own
    // scratch engine, and both trees emptied by clearing their roots. The pool owns the nodes.
    auto reset = [&] {
      model = NaryModel(arity);
      for (int x = 0; x < kNaryNodes; ++x) {
        pool[x].id = x;
        scratch[x].initNode(node(x), nullptr);
        scratch[x].root = nullptr;
        scratch[x].makeRoot(scratch[x], node(x));
      }
      trees[0].root = trees[1].root = nullptr;
    };
    // The engine a node is taken from when moved: the tree it roots if it is a root, otherwise its
    // scratch engine, for free nodes and nodes under a parent alike.
    auto sourceOf = [&](int x) -> INaryEngine& {
      int t = model.treeOf(x);
      return t >= 0 && model.parent[x] == -1 ? trees[t] : scratch[x];
    };
    auto read = [&] {
      for (int t = 0; t < 2; ++t) {
        INaryEngine& tree = trees[t];
        // Each tree's root must be the node the model names, or null.
        ASSERT_EQ(tree.root, at(model.root[t]));
        EXPECT_EQ(tree.checkInvariants(), 1);
        for (uint32_t post = 0; post < 2; ++post) {
          std::vector<int> expected, stepped, back, walked;
          model.order(model.root[t], post, expected);
          INaryNode* n = nullptr;
          // The walk stops after one more than the pool's size, so a cycle in the links ends as a
          // failed comparison rather than looping forever.
          for (IBoolean more = tree.moveToFirst(n, post); more; more = tree.moveToNext(n, post)) {
            stepped.push_back(naryId(n));
            if (stepped.size() > kNaryNodes) break;
          }
          EXPECT_EQ(stepped, expected) << "order " << post << " forwards";
          // Stepping backwards from the last node, each node is put in front, so the result reads
          // in forward order.
          for (IBoolean more = tree.moveToLast(n, post); more; more = tree.moveToPrevious(n, post)) {
            back.insert(back.begin(), naryId(n));
            if (back.size() > kNaryNodes) break;
          }
          EXPECT_EQ(back, expected) << "order " << post << " backwards";
          if (tree.root) {
            // The lambda captures nothing; the void* argument carries the vector it fills.
            tree.forEachApplyReadBelow(&walked, post, [](void* a, INaryNode* m) -> IBoolean {
              static_cast<std::vector<int>*>(a)->push_back(naryId(m));
              return 1;
            }, tree.root);
            EXPECT_EQ(walked, expected) << "order " << post << " walked";
            // Counts over the whole tree must match the model's walk and its leaves.
            EXPECT_EQ(tree.nodeCount(tree.root), expected.size());
            uint32_t leaves = 0;
            for (int x : expected) {
              bool leaf = true;
              for (uint32_t k = 0; k < arity; ++k) leaf = leaf && model.child[x][k] == -1;
              leaves += leaf;
            }
            EXPECT_EQ(tree.leafCount(tree.root), leaves);
          }
        }
      }
      // Every node, free or in either tree, is queried through trees[0] and must give the model's
      // answers.
      for (int x = 0; x < kNaryNodes; ++x) {
        INaryEngine& any = trees[0];
        EXPECT_EQ(any.positionOf(node(x)), static_cast<uint32_t>(model.positionOf(x)));
        INaryNode* n = node(x);
        EXPECT_EQ(any.moveToParent(n), model.parent[x] != -1 ? 1 : 0);
        EXPECT_EQ(n, at(model.parent[x]));
        int firstChild = -1, lastChild = -1;
        for (uint32_t k = 0; k < arity; ++k)
          if (model.child[x][k] != -1) lastChild = model.child[x][k], firstChild = firstChild == -1 ? lastChild : firstChild;
        n = node(x);
        EXPECT_EQ(any.moveToFirstChild(n), firstChild != -1 ? 1 : 0);
        EXPECT_EQ(n, at(firstChild));
        n = node(x);
        EXPECT_EQ(any.moveToLastChild(n), lastChild != -1 ? 1 : 0);
        EXPECT_EQ(n, at(lastChild));
        EXPECT_EQ(any.isLeaf(node(x)), firstChild == -1 ? 1 : 0);
        n = node(x);
        EXPECT_EQ(any.moveToNextSibling(n), model.sibling(x, 1) != -1 ? 1 : 0);
        EXPECT_EQ(n, at(model.sibling(x, 1)));
        n = node(x);
        EXPECT_EQ(any.moveToPreviousSibling(n), model.sibling(x, -1) != -1 ? 1 : 0);
        EXPECT_EQ(n, at(model.sibling(x, -1)));
        // Each node must belong to exactly the tree the model puts it in, and a free node to
        // neither.
        for (int t = 0; t < 2; ++t) EXPECT_EQ(trees[t].ownsNode(node(x)), model.treeOf(x) == t ? 1 : 0);
      }
    };
    // The legal moves of the present state: (kind, node, parent or tree, position).
    struct Move {
      int x, target;
      // Position 1 to arity under the parent in `target`.
      uint32_t position;  // 0: make the root of tree `target`
    };
    // Legal moves from the current state. Any node may become the root of an empty tree. It may
    // also go to an empty position of a node already in a tree, outside its own subtree, which
    // excludes the node itself.
    auto moves = [&] {
      std::vector<Move> out;
      for (int x = 0; x < kNaryNodes; ++x) {
        for (int t = 0; t < 2; ++t)
          if (model.root[t] == -1) out.push_back({x, t, 0});
        for (int p = 0; p < kNaryNodes; ++p) {
          if (model.below(p, x) || model.treeOf(p) == -1) continue;  // only into a tree, never below itself
          for (uint32_t k = 1; k <= arity; ++k)
            if (model.child[p][k - 1] == -1) out.push_back({x, p, k});
        }
      }
      return out;
    };
    // The moves taken so far; extend replays them from reset every time.
    std::vector<Move> done;
    // Each state is rebuilt from scratch and read, then extended by every legal move. The
    // recursion stops at the path length or at the first failure to keep the output bounded.
    std::function<void()> extend = [&] {
      ++figures.cases;
      reset();
      for (const Move& m : done) {
        if (m.position == 0) {
          // The model takes the node from its old place before making it the tree's root.
          trees[m.target].makeRoot(sourceOf(m.x), node(m.x));
          model.leave(m.x);
          model.parent[m.x] = -1;
          model.root[m.target] = m.x;
        } else {
          // The attach goes through trees[0] whatever the parent's tree, and must return the
          // attached node.
          EXPECT_EQ(trees[0].attachChild(node(m.target), m.position, sourceOf(m.x), node(m.x)), node(m.x));
          model.leave(m.x);
          model.child[m.target][m.position - 1] = m.x;
          model.parent[m.x] = m.target;
        }
      }
      {
        std::string path;
        for (const Move& m : done)
          path += " " + std::to_string(m.x) + (m.position ? ">" + std::to_string(m.target) + "." + std::to_string(m.position)
                                                          : " root " + std::to_string(m.target));
        SCOPED_TRACE("arity " + std::to_string(arity) + path);
        read();
        // Stops reading deeper paths once a check has failed.
        if (testing::Test::HasFailure()) return;
      }
      if (static_cast<int>(done.size()) == length) return;
      for (const Move& m : moves()) {
        done.push_back(m);
        extend();
        done.pop_back();
        if (testing::Test::HasFailure()) return;
      }
    };
    extend();
  }
}

// ---------------------------------------------------------------------------
// Diluted sequence against std::deque: removal leaves a hole and moves
// nothing, so a cursor recorded on an element reads that element after any
// removal of others.

using DilutedStorage = diluted_side::Storage<int>;

// Starting sequences: capacity 1 to 4 (whole: 5), every first slot, filled to
// every count, then every subset of the elements removed (holes at every
// position). Operations: insertFront, insertBack, insertBefore, insertAfter
// and removeAt at every position, insertAtIndex of every index, removeIf of
// the even elements, sortWith.
TEST(Walk, DilutedSequenceMatchesStdDeque) {
  // Every capacity, first slot, fill and pattern of holes runs every operation sequence.
  Figures figures("diluted sequence");
  uint32_t maxCapacity = whole() ? 5 : 2;
  // Three steps in the whole walk and one in the slice.
  int length = whole() ? 3 : 1;
  const int kPositions = 5;
  // 24 choices: 0 insertFront, 1 insertBack, 2–6 insertBefore, 7–11 insertAfter, 12–16
  // insertAtIndex, 17–21 removeAt at positions 1 to 5, 22 removeIf, 23 sortWith.
  const int kOperations = 2 + 4 * kPositions + 2;
  for (uint32_t capacity = 1; capacity <= maxCapacity; ++capacity)
    for (uint32_t first = 0; first < capacity; ++first)
      for (uint32_t size = 0; size <= capacity; ++size)
        for (uint32_t holes = 0; holes < (1u << size); ++holes)
          eachSequence(kOperations, length, [&](const std::vector<int>& sequence) {
            ++figures.cases;
            DilutedStorage storage(capacity);
            storage.state.first = first;
            // An empty sequence whose first slot is `first`, with last just before it.
            storage.state.last = storage.prev(first);
            IDilutedEngine engine(&storage);
            std::deque<int> model;
            std::map<int, uint32_t> cursors;  // element → its slot, recorded
            int value = 10;
            // Cursors from the fill, used to punch the holes.
            std::vector<IRingCursor> placed;
            for (uint32_t k = 0; k < size; ++k) {
              IRingCursor c{};
              int v = value++;
              engine.insertBack(&v, c);
              placed.push_back(c);
              model.push_back(v);
            }
            for (uint32_t k = 0; k < size; ++k)
              if (holes >> k & 1) {
                engine.removeAt(placed[k]);
                model.erase(std::find(model.begin(), model.end(), 10 + static_cast<int>(k)));
              }
            // Maps each live element's value to its slot, for the check after a removal.
            for (uint32_t i : storage.liveSlots()) cursors[*storage.slots[i]] = i;
            std::string path = "capacity " + std::to_string(capacity) + " first " + std::to_string(first) +
                               " size " + std::to_string(size) + " holes " + std::to_string(holes) + ", ops";
            for (int op : sequence) path += " " + std::to_string(op);
            SCOPED_TRACE(path);
            ASSERT_NO_FATAL_FAILURE(diluted_side::expectSame(storage, model));
            for (int op : sequence) {
              SCOPED_TRACE("op " + std::to_string(op));
              int v = value++;
              IRingCursor c{};
              int group = op < 2 ? -1 : (op - 2) / kPositions;
              uint32_t n = op < 2 ? 0 : (op - 2) % kPositions + 1;
              bool moves = true;  // an insertion may move elements
              // Insert-before, insert-after and removal need an existing n-th element.
              // insertAtIndex also accepts one past the end.
              if (group >= 0 && group <= 3 && group != 2 && n > model.size()) continue;
              if (group == 2 && n > model.size() + 1) continue;
              // The cursor is placed on the n-th element before the operation.
              if (group >= 0 && group != 2 && group <= 3) engine.moveToIndex(n, c);
              if (op == 0) {
                engine.insertFront(&v, c);
                model.push_front(v);
              } else if (op == 1) {
                engine.insertBack(&v, c);
                model.push_back(v);
              } else if (group == 0) {
                engine.insertBefore(&v, c);
                model.insert(model.begin() + (n - 1), v);
              } else if (group == 1) {
                engine.insertAfter(&v, c);
                model.insert(model.begin() + n, v);
              } else if (group == 2) {
                engine.insertAtIndex(n, &v, c);
                model.insert(model.begin() + (n - 1), v);
              } else if (group == 3) {
                // A removal must leave every other element in its slot.
                moves = false;
                engine.removeAt(c);
                cursors.erase(model[n - 1]);
                model.erase(model.begin() + (n - 1));
              } else if (op == kOperations - 2) {
                moves = false;
                int two = 2;
                uint32_t removed = 0;
                for (auto it = model.begin(); it != model.end();)
                  if (*it % 2 == 0)
                    cursors.erase(*it), it = model.erase(it), ++removed;
                  else
                    ++it;
                EXPECT_EQ(engine.removeIf(reinterpret_cast<IUserFunction>(&isEvenInt), &two), removed);
              } else {
                std::sort(model.begin(), model.end());
                engine.sortWith(reinterpret_cast<IUserFunction>(&compareInts));
              }
              ASSERT_NO_FATAL_FAILURE(diluted_side::expectSame(storage, model));
              // After any insert, the cursor must name the new element's slot.
              if (op < kOperations - 2 && group != 3) {
                ASSERT_TRUE(storage.slots.at(c.index).has_value());
                EXPECT_EQ(*storage.slots[c.index], v) << "the cursor ends on the new element";
              }
              // Insertions may move elements, so their recorded slots are discarded. After a
              // removal, each recorded slot must still hold its element.
              if (moves) {
                cursors.clear();
              } else {
                for (auto& [element, slot] : cursors) {
                  ASSERT_TRUE(storage.slots.at(slot).has_value()) << "a removal moved element " << element;
                  EXPECT_EQ(*storage.slots[slot], element) << "a removal moved element " << element;
                }
              }
              // Slots are recorded afresh for the next step.
              for (uint32_t i : storage.liveSlots()) cursors[*storage.slots[i]] = i;
              // Each position is checked with moveToIndex and both neighbours, holes skipped.
              for (uint32_t k = 1; k <= model.size(); ++k) {
                IRingCursor at{};
                engine.moveToIndex(k, at);
                ASSERT_EQ(*storage.slots.at(at.index), model[k - 1]) << "moveToIndex " << k;
                IRingCursor step = at;
                EXPECT_EQ(engine.moveToNext(step), k < model.size() ? 1 : 0);
                if (k < model.size()) {
                  EXPECT_EQ(*storage.slots.at(step.index), model[k]);
                }
                step = at;
                EXPECT_EQ(engine.moveToPrevious(step), k > 1 ? 1 : 0);
                if (k > 1) {
                  EXPECT_EQ(*storage.slots.at(step.index), model[k - 2]);
                }
              }
            }
          });
}

// Every allocation of every insertion into a circular array and a diluted
// sequence failed in turn (the element's copy and the storage's growth): the
// call raises IOutOfMemory and leaves the sequence as it was, and the next
// insertion at the back and a walk still work.
TEST(Walk, ArraySequencesSurviveEveryFailedAllocation) {
  // Each insertion in each start state is repeated with its first, second and later allocation
  // failing, until one run needs no failing allocation.
  Figures figures("array sequences, allocations failed");
  uint32_t maxCapacity = whole() ? 5 : 3;
  const int kPositions = 5;
  // 17 choices: 0 insertFront, 1 insertBack, 2–6 insertBefore, 7–11 insertAfter, 12–16
  // insertAtIndex at positions 1 to 5.
  const int kOperations = 2 + 3 * kPositions;
  // Places the cursor and runs one insertion of v. The generic lambda serves both engine kinds;
  // its last two lines only mark parameters as used.
  auto run = [&](auto& storage, auto& engine, int op, int v) {
    using Engine = std::remove_reference_t<decltype(engine)>;
    IRingCursor c{};
    int group = op < 2 ? -1 : (op - 2) / kPositions;
    uint32_t n = op < 2 ? 0 : (op - 2) % kPositions + 1;
    // insertAtIndex takes its place from n; its cursor is set to position 1.
    if (group >= 0) engine.moveToIndex(group == 2 ? 1 : n, c);
    if (op == 0) {
      engine.insertFront(&v, c);
    } else if (op == 1) {
      engine.insertBack(&v, c);
    } else if (group == 0) {
      engine.insertBefore(&v, c);
    } else if (group == 1) {
      engine.insertAfter(&v, c);
    } else {
      engine.insertAtIndex(n, &v, c);
    }
    (void)storage;
    (void)sizeof(Engine);
  };
  for (int kind = 0; kind < 2; ++kind)
    for (uint32_t capacity = 1; capacity <= maxCapacity; ++capacity)
      for (uint32_t first = 0; first < capacity; ++first)
        for (uint32_t size = 0; size <= capacity; ++size)
          for (int op = 0; op < kOperations; ++op) {
            uint32_t n = op < 2 ? 0 : (op - 2) % kPositions + 1;
            int group = op < 2 ? -1 : (op - 2) / kPositions;
            // Positions without an element are skipped.
            if ((group == 0 || group == 1) && n > size) continue;
            if (group == 2 && n > size + 1) continue;
            // fail 0 makes the operation's first allocation throw, 1 its second, and so on.
            for (long fail = 0;; ++fail) {
              ++figures.cases;
              SCOPED_TRACE((kind ? "diluted" : "ring") + std::string(" capacity ") + std::to_string(capacity) +
                           " first " + std::to_string(first) + " size " + std::to_string(size) + " op " +
                           std::to_string(op) + " failing allocation " + std::to_string(fail));
              std::deque<int> before;
              for (uint32_t k = 0; k < size; ++k) before.push_back(10 + static_cast<int>(k));
              bool failed = false;
              // The fill runs before the gate is armed, so only the operation's own allocations
              // count.
              auto attempt = [&](auto& storage, auto& engine) {
                storage.state.first = first;
                // Same start as the walks: last just before first.
                storage.state.last = storage.state.first == 0 ? capacity - 1 : first - 1;
                for (int v : before) {
                  IRingCursor c{};
                  engine.insertBack(&v, c);
                }
                AllocationGate::failAfter(fail);
                try {
                  run(storage, engine, op, 99);
                } catch (const IOutOfMemory&) {
                  failed = true;
                }
                AllocationGate::never();
              };
              if (kind == 0) {
                RingStorage storage(capacity);
                IRingEngine engine(&storage);
                attempt(storage, engine);
                // After a failed insertion the contents must equal the fill. An insertBack must
                // then still work and the sequence must still read back in order.
                if (failed) {
                  ring_side::expectSame(storage, before);
                  int v = 77;
                  IRingCursor c{};
                  engine.insertBack(&v, c);
                  before.push_back(77);
                  ring_side::expectSame(storage, before);
                }
              } else {
                DilutedStorage storage(capacity);
                IDilutedEngine engine(&storage);
                attempt(storage, engine);
                if (failed) {
                  diluted_side::expectSame(storage, before);
                  int v = 77;
                  IRingCursor c{};
                  engine.insertBack(&v, c);
                  before.push_back(77);
                  diluted_side::expectSame(storage, before);
                }
              }
              // The loop ends once an insertion completes, or on the first failure.
              if (!failed || testing::Test::HasFailure()) break;
            }
          }
}

// Every allocation of every operation that allocates, failed in turn, in the
// AVL tree, the hash table and the linked sequence (the B-tree's walk is
// `AllocationFailureInInsertAndCopy`): the operation lets out IOutOfMemory
// and nothing else, nothing it allocated is left behind, the collection is
// consistent and holds what it held (an insertion, a rebuild) or all the
// operation was to make of it, and a later insertion still works. Where the
// engines' rules name another outcome it is checked as named: an
// assignment that fails leaves the target empty; insertAllOf inserts element
// by element in its walk order, so a failure keeps the elements inserted
// before it.
struct FailedAllocations {
  // Counts of runs, failures, target-emptying assignments and partial insertAllOf, printed by the
  // test.
  long cases = 0, failures = 0, emptied = 0, partial = 0;
};

// Runs `attempt` with its allocations failed in turn, 0 first, until one
// run completes; `attempt(failed)` is told whether the armed allocation
// failed and checks what it must.
void failInTurn(FailedAllocations& tally, const std::function<void(bool failed)>& attempt,
                const std::function<void()>& operation) {
  // fail rises from 0. The run that completes with nothing failed ends the loop; so does any
  // recorded failure.
  for (long fail = 0;; ++fail) {
    ++tally.cases;
    bool failed = false;
    std::string other;
    AllocationGate::failAfter(fail);
    try {
      operation();
    } catch (const IOutOfMemory&) {
      failed = true;
    } catch (const IException& e) {
      other = e.className();
    } catch (...) {
      other = "an exception of no library class";
    }
    // The gate is disarmed before the checks, so their own allocations cannot fail.
    AllocationGate::never();
    // Any exception other than IOutOfMemory, from the library or not, is a failure.
    if (!other.empty()) ADD_FAILURE() << "failing allocation " << fail << " let out " << other;
    if (failed) ++tally.failures;
    SCOPED_TRACE("failing allocation " + std::to_string(fail));
    attempt(failed);
    if (!failed || testing::Test::HasFailure()) return;
  }
}

// An AVL tree's elements in order: (key, tag).
std::vector<std::pair<int, int>> avlContents(const IAvlEngine& tree) {
  // In key order, read by the engine's own walk.
  std::vector<std::pair<int, int>> out;
  for (IAvlNode* n = nullptr; n ? tree.moveToNext(n) : tree.moveToFirst(n);) out.emplace_back(avl(n).key, avl(n).tag);
  return out;
}

// Declared here so the test can run it; defined after the test.
void walkFailedAllocations(FailedAllocations& tally);

// The helper's tally replaces the figures' count, so the printed case count is the number of
// failInTurn rounds.
TEST(Walk, EnginesSurviveEveryFailedAllocation) {
  Figures figures("engines, allocations failed");
  FailedAllocations tally;
  walkFailedAllocations(tally);
  figures.cases = tally.cases;
  std::printf("  %ld allocations failed; %ld assignments left their target empty, %ld insertAllOf kept the "
              "elements inserted before the failure\n",
              tally.failures, tally.emptied, tally.partial);
}

void walkFailedAllocations(FailedAllocations& tally) {
  const int maxSize = whole() ? 5 : 3;
  // ---- AVL: every shape of up to maxSize odd keys, inserted in every order.
  {
    AvlOps ops;
    std::set<std::string> starts;
    for (int size = 0; size <= maxSize; ++size) {
      std::vector<int> order;
      for (int k = 0; k < size; ++k) order.push_back(2 * k + 1);
      do {
        ModelTree shape;
        for (int k : order) modelInsert(shape, k);
        // Only the first insertion order of each shape is walked.
        if (!starts.insert(shapeOf(shape)).second) continue;
        // Tags are tagBase plus the insertion index.
        auto build = [&](IAvlEngine& tree, const std::vector<int>& keys, int tagBase) {
          for (size_t i = 0; i < keys.size(); ++i) {
            AvlPair p{keys[i], tagBase + static_cast<int>(i)};
            tree.insert(&p);
          }
        };
        // The start's (key, tag) pairs sorted by key, as avlContents reads them.
        std::vector<std::pair<int, int>> start;
        for (size_t i = 0; i < order.size(); ++i) start.emplace_back(order[i], static_cast<int>(i));
        std::sort(start.begin(), start.end());
        // Single insertions of every key class: unchanged, or the model's tree.
        for (int key = 0; key <= 2 * size + 1; ++key)
          for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE("AVL start " + shapeOf(shape) + " key " + std::to_string(key) + " variant " +
                         std::to_string(variant));
            const long live = Live::objects;
            auto tree = std::make_unique<IAvlEngine>(&ops);
            build(*tree, order, 0);
            ModelTree after;
            for (int k : order) modelInsert(after, k);
            const bool added = modelInsert(after, key);
            std::map<int, int> tags(start.begin(), start.end());
            // The element inserted has tag 99. It appears when the key is new, or under
            // insertOrReplace, which puts 99 on the existing key.
            if (added || variant == 3) tags[key] = 99;
            const std::vector<std::pair<int, int>> fully(tags.begin(), tags.end());
            const std::string shapeBefore = shapeOf(tree->root);
            failInTurn(
                tally,
                [&](bool failed) {
                  // A failed insertion must leave the shape and contents unchanged. The tree is
                  // then rebuilt so the next round starts from the same state.
                  ASSERT_EQ(tree->checkInvariants(), 1);
                  if (failed) {
                    EXPECT_EQ(shapeOf(tree->root), shapeBefore) << "a failed insertion changed the tree";
                    EXPECT_EQ(avlContents(*tree), start);
                    // The tree is rebuilt for the next failure.
                    tree = std::make_unique<IAvlEngine>(&ops);
                    build(*tree, order, 0);
                  } else {
                    EXPECT_EQ(shapeOf(tree->root), shapeOf(after));
                    EXPECT_EQ(avlContents(*tree), fully);
                  }
                },
                [&] {
                  AvlPair p{key, 99};
                  IAvlNode* node = nullptr;
                  if (variant == 0) tree->insert(&p, node);
                  else if (variant == 1) tree->insert(&p);
                  else if (variant == 2) tree->insertOrFind(&p, node);
                  else tree->insertOrReplace(&p, node);
                });
            // The tree goes first, so any surviving node shows up as a Live difference.
            tree.reset();
            EXPECT_EQ(Live::objects, live) << "nodes left behind";
          }
        // The copy constructor, assignment onto an empty and a full target,
        // insertAllOf of other trees.
        const std::vector<std::vector<int>> others = {{}, {0, 1, 2}, {6, 0, 4, 2}};
        // op 0 copy constructor; op 1 assignment onto a tree holding 4 and 2; op 2 and above
        // insertAllOf into each of `others`.
        for (int op = 0; op < 2 + static_cast<int>(others.size()); ++op) {
          SCOPED_TRACE("AVL start " + shapeOf(shape) + " bulk operation " + std::to_string(op));
          const long live = Live::objects;
          auto sourceTree = std::make_unique<IAvlEngine>(&ops);
          IAvlEngine& source = *sourceTree;
          build(source, order, 0);
          std::unique_ptr<IAvlEngine> target;
          std::vector<std::pair<int, int>> before, fully;
          std::vector<int> otherKeys;
          // Builds a new target; the copy-constructor case starts with none.
          auto fresh = [&] {
            target.reset();
            if (op == 1) {
              target = std::make_unique<IAvlEngine>(&ops);
              build(*target, {4, 2}, 50);
            } else if (op >= 2) {
              otherKeys = others[op - 2];
              target = std::make_unique<IAvlEngine>(&ops);
              build(*target, otherKeys, 50);
            }
          };
          fresh();
          if (target) before = avlContents(*target);
          // A copy or assignment must hold the source exactly. insertAllOf keeps the target's tag
          // on keys both trees hold, because emplace does not overwrite.
          if (op < 2) {
            fully = start;
          } else {
            std::map<int, int> merged(before.begin(), before.end());
            for (auto& [k, t] : start) merged.emplace(k, t);
            fully.assign(merged.begin(), merged.end());
          }
          failInTurn(
              tally,
              [&](bool failed) {
                if (op == 0) {
                  if (!failed) {
                    ASSERT_TRUE(target);
                    EXPECT_EQ(avlContents(*target), fully);
                    EXPECT_EQ(shapeOf(target->root), shapeOf(source.root));
                  }
                } else {
                  ASSERT_EQ(target->checkInvariants(), 1);
                  const auto now = avlContents(*target);
                  if (!failed) {
                    EXPECT_EQ(now, fully);
                  } else if (now != before && now != fully) {
                    if (op == 1) {
                      EXPECT_TRUE(now.empty()) << "a failed assignment leaves its target empty";
                      ++tally.emptied;
                    } else {
                      // Element by element: what it held, and some of the source's.
                      EXPECT_TRUE(std::includes(fully.begin(), fully.end(), now.begin(), now.end()));
                      EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()));
                      ++tally.partial;
                    }
                  }
                  // It still takes an element.
                  AvlPair p{100, 100};
                  EXPECT_EQ(target->insert(&p), 1);
                  ASSERT_EQ(target->checkInvariants(), 1);
                }
                // The source is read after every round and must never change.
                EXPECT_EQ(avlContents(source), start) << "the source changed";
                fresh();
              },
              [&] {
                // The operation under test, run with one allocation armed to fail.
                if (op == 0) target = std::make_unique<IAvlEngine>(source, &ops);
                else if (op == 1) *target = source;
                else target->insertAllOf(source);
              });
          target.reset();
          sourceTree.reset();
          EXPECT_EQ(Live::objects, live) << "nodes left behind";
        }
        if (testing::Test::HasFailure()) return;
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
  // ---- Hash table: every bucket count 0 to 3 and every multiset of up to
  // three (whole: four) keys out of 0 to 3.
  {
    HashOps ops;
    // A table's state as text: bucket count and element count, then each chain with its collision
    // counter and key/tag pairs from head to tail.
    auto contents = [](const IHashEngine& t) {
      std::vector<std::string> out{std::to_string(t.numberOfBuckets()) + " buckets, " + std::to_string(t.count)};
      for (uint32_t i = 0; i < t.numberOfBuckets(); ++i) {
        std::string chain = "[" + std::to_string(t.collisions[i]) + "]";
        for (const IHashNode* n = t.buckets[i]; n; n = n->next)
          chain += " " + std::to_string(hashed(n).key) + "/" + std::to_string(hashed(n).tag);
        out.push_back(chain);
      }
      return out;
    };
    auto modelContents = [](const HashModel& m) {
      std::vector<std::string> out{std::to_string(m.buckets()) + " buckets, " + std::to_string(m.count)};
      for (uint32_t i = 0; i < m.buckets(); ++i) {
        std::string chain = "[" + std::to_string(m.collisions[i]) + "]";
        for (const HashPair& p : m.chains[i]) chain += " " + std::to_string(p.key) + "/" + std::to_string(p.tag);
        out.push_back(chain);
      }
      return out;
    };
    const int maxKeys = whole() ? 4 : 3;
    for (uint32_t buckets = 0; buckets <= 3; ++buckets) {
      // The constructor itself: its two arrays.
      {
        // The constructor's allocations are failed in turn too. A successful one must report at
        // least one bucket, and any failure must leave no array behind.
        const long live = Live::objects;
        std::unique_ptr<IHashEngine> made;
        failInTurn(
            tally,
            [&](bool failed) {
              if (!failed) {
                ASSERT_TRUE(made);
                EXPECT_EQ(made->numberOfBuckets(), buckets ? buckets : 1u);
              }
              made.reset();
              EXPECT_EQ(Live::objects, live) << "arrays left behind by the constructor";
            },
            [&] { made = std::make_unique<IHashEngine>(buckets, &ops); });
      }
      for (int size = 0; size <= maxKeys; ++size) {
        std::vector<int> keys(size, 0);
        while (true) {
          // Builds the engine and its model from the same inserts.
          auto build = [&](HashModel& model) {
            auto table = std::make_unique<IHashEngine>(buckets, &ops);
            int tag = 0;
            for (int k : keys) {
              HashPair p{k, tag++};
              table->insertAt(&p, model.bucketOf(k));
              model.insert(p);
            }
            return table;
          };
          std::string named = std::to_string(buckets) + " buckets, keys";
          for (int k : keys) named += " " + std::to_string(k);
          // insertAt, insertOrFind, insertOrReplace of every key 0 to 4.
          for (int op = 0; op < 15; ++op) {
            SCOPED_TRACE("hash " + named + ", operation " + std::to_string(op));
            const int key = op % 5;
            const long live = Live::objects;
            HashModel model(buckets);
            std::unique_ptr<IHashEngine> table = build(model);
            const std::vector<std::string> before = modelContents(model);
            // What the table must hold if the operation completes.
            HashModel after = model;
            HashPair p{key, 99};
            if (op < 5) {
              after.insert(p);
            } else if (op < 10) {
              if (!after.find(key)) after.insert(p);
            } else if (HashPair* found = after.find(key)) {
              found->tag = 99;
            } else {
              after.insert(p);
            }
            failInTurn(
                tally,
                [&](bool failed) {
                  // A failure must leave exactly the starting state; the table is then rebuilt for
                  // the next round.
                  EXPECT_EQ(contents(*table), failed ? before : modelContents(after));
                  if (failed) {
                    HashModel again(buckets);
                    table = build(again);
                  }
                },
                [&] {
                  IHashCursor c{};
                  const uint32_t index = model.bucketOf(key);
                  if (op < 5) table->insertAt(&p, index, c);
                  else if (op < 10) table->insertOrFind(&p, index, c);
                  else table->insertOrReplace(&p, index, c);
                });
            table.reset();
            EXPECT_EQ(Live::objects, live) << "nodes or arrays left behind";
          }
          // The copy constructor; assignment onto a table of each bucket
          // count holding one element.
          for (uint32_t targetBuckets = 0; targetBuckets <= 4; ++targetBuckets) {
            SCOPED_TRACE("hash " + named + ", copied into " + std::to_string(targetBuckets));
            const long live = Live::objects;
            HashModel model(buckets);
            std::unique_ptr<IHashEngine> source = build(model);
            const uint32_t into = targetBuckets == 0 ? model.buckets() : targetBuckets;
            HashModel copied(into);
            if (into == model.buckets()) {
              for (uint32_t j = 0; j < model.buckets(); ++j) {
                for (auto& q : model.chains[j]) copied.chains[j].push_front(q);
                copied.collisions[j] = model.collisions[j];
              }
              copied.count = model.count;
            } else {
              for (auto& chain : model.chains)
                for (auto& q : chain) copied.insert(q);
            }
            const bool constructor = targetBuckets == 4;
            std::unique_ptr<IHashEngine> target;
            HashModel old(into);
            // The assignment target holds one element, key 3 with tag 77, that a completed
            // assignment must replace.
            auto fresh = [&] {
              if (constructor) return;
              old = HashModel(into);
              target = std::make_unique<IHashEngine>(into, &ops);
              HashPair junk{3, 77};
              target->insertAt(&junk, old.bucketOf(3));
              old.insert(junk);
            };
            fresh();
            const std::vector<std::string> sourceBefore = modelContents(model);
            failInTurn(
                tally,
                [&](bool failed) {
                  EXPECT_EQ(contents(*source), sourceBefore) << "the source changed";
                  if (constructor) {
                    if (!failed) {
                      HashModel same(model.buckets());
                      for (uint32_t j = 0; j < model.buckets(); ++j) {
                        for (auto& q : model.chains[j]) same.chains[j].push_front(q);
                        same.collisions[j] = model.collisions[j];
                      }
                      same.count = model.count;
                      EXPECT_EQ(contents(*target), modelContents(same));
                    }
                    target.reset();
                    return;
                  }
                  const std::vector<std::string> now = contents(*target);
                  if (!failed) {
                    EXPECT_EQ(now, modelContents(copied));
                  } else if (now != modelContents(old)) {
                    EXPECT_EQ(target->count, 0u) << "a failed assignment leaves its target empty";
                    EXPECT_EQ(now, modelContents(HashModel(target->numberOfBuckets())));
                    ++tally.emptied;
                  }
                  // It still takes an element.
                  HashPair p{2, 100};
                  target->insertAt(&p, 2 % target->numberOfBuckets());
                  EXPECT_EQ(target->containsKeyIn(&p.key, 2 % target->numberOfBuckets()), 1);
                  fresh();
                },
                [&] {
                  if (constructor) target = std::make_unique<IHashEngine>(*source, &ops);
                  else *target = *source;
                });
            target.reset();
            source.reset();
            EXPECT_EQ(Live::objects, live) << "nodes or arrays left behind";
          }
          if (testing::Test::HasFailure()) return;
          int i = size - 1;
          while (i >= 0 && keys[i] == 3) --i;
          // The last multiset is all threes.
          if (i < 0) break;
          // The same next-multiset step as the walk above: the rightmost key below 3 goes up and
          // the keys after it match it.
          ++keys[i];
          for (int j = i + 1; j < size; ++j) keys[j] = keys[i];
        }
      }
    }
  }
  // ---- Linked sequence: every list of up to maxSize values copied whole
  // (the copy constructor) and inserted into lists of up to two (insertAllOf,
  // itself included).
  {
    ListOps ops;
    // Read straight from the engine's first and next links.
    auto contents = [](const IListEngine& l) {
      Seen out;
      for (const IListNode* n = l.first; n; n = n->next) out.emplace_back(listed(n).value, listed(n).tag);
      return out;
    };
    for (int size = 0; size <= maxSize; ++size)
      for (int into = -1; into <= 2; ++into) {
        SCOPED_TRACE("list of " + std::to_string(size) + ", into " + std::to_string(into));
        const long live = Live::objects;
        auto sourceList = std::make_unique<IListEngine>(&ops);
        IListEngine& source = *sourceList;
        Seen sourceSeen;
        for (int k = 0; k < size; ++k) {
          source.insertBack(make<ListElement>(k + 1, k));
          sourceSeen.emplace_back(k + 1, k);
        }
        // into: -1 the copy constructor, 0 to 2 a list of that many, and 3... none.
        std::unique_ptr<IListEngine> target;
        Seen before;
        auto fresh = [&] {
          target.reset();
          before.clear();
          if (into < 0) return;
          target = std::make_unique<IListEngine>(&ops);
          for (int k = 0; k < into; ++k) {
            target->insertBack(make<ListElement>(10 + k, 50 + k));
            before.emplace_back(10 + k, 50 + k);
          }
        };
        fresh();
        // insertAllOf appends the source after the target's own elements.
        Seen fully = before;
        fully.insert(fully.end(), sourceSeen.begin(), sourceSeen.end());
        failInTurn(
            tally,
            [&](bool failed) {
              EXPECT_EQ(contents(source), sourceSeen) << "the source changed";
              if (into < 0) {
                if (!failed) {
                  ASSERT_TRUE(target);
                  EXPECT_EQ(contents(*target), sourceSeen);
                }
              } else {
                ASSERT_EQ(target->checkInvariants(), 1);
                const Seen now = contents(*target);
                if (!failed) {
                  EXPECT_EQ(now, fully);
                } else if (now != before) {
                  // The nodes copied before the failure stay, in order.
                  EXPECT_TRUE(now.size() < fully.size() && std::equal(now.begin(), now.end(), fully.begin()));
                  ++tally.partial;
                }
                // last must be the node reached by following next from first, or null when the
                // list is empty.
                EXPECT_EQ(target->last, target->count ? [&] {
                  const IListNode* n = target->first;
                  while (n->next) n = n->next;
                  return n;
                }() : nullptr);
                // After any outcome the target must still accept an element.
                target->insertBack(make<ListElement>(100, 100));
                EXPECT_EQ(target->elementCount(), now.size() + 1);
              }
              fresh();
            },
            [&] {
              if (into < 0) target = std::make_unique<IListEngine>(source, &ops);
              else target->insertAllOf(source);
            });
        target.reset();
        sourceList.reset();
        EXPECT_EQ(Live::objects, live) << "nodes left behind";
        if (testing::Test::HasFailure()) return;
      }
  }
}

// ---------------------------------------------------------------------------
// Exception texts: every id from 0 to 16 and the largest, with KOLTAMSG
// unset, naming a missing file and naming the library's message file; then
// every sequence of up to three operations on two text objects (a fallback
// offered, a copy, an assignment, a fresh lookup), each object read after
// the other changed.

struct TextModel {
  // The expected text and load flag of one text object.
  std::string text;
  // 1 when the text came from the message file, 0 for a fallback or a direct construction without
  // a file.
  int loaded;
};

// Fallback text for each id from 1 to 14; entry 0 stands for every other id.
const char* const kFallbacks[] = {"unknown exception text",
                                  "child already exists",
                                  "collection is empty",
                                  "cursor not contained in collection",
                                  "cursor not for given collection",
                                  "cursor not for this collection",
                                  "identical collection",
                                  "invalid cursor",
                                  "invalid position",
                                  "invalid replacement",
                                  "key already exists",
                                  "key not contained",
                                  "collection is unbounded",
                                  "out of memory",
                                  "root already exists"};

TEST(Walk, ExceptionTextsMatchTheirModel) {
  Figures figures("exception texts");
  // The same note the text tests expect after an unloaded fallback.
  const std::string note =
      std::string(" \n IBExceptionText load failure \n") + " The environment variable: " + "KOLTAMSG" +
      "\n must contain the name of a valid message file.\n";
  const std::string file = std::string(TOOLSET_BINARY_DIR) + "/bin/QVRNC01E.MSG";
  const char* settings[] = {nullptr, "/nonexistent/QVRNC01E.MSG", file.c_str()};
  std::vector<uint32_t> ids;
  // Ids 0 to 16 and the largest id, so ids on both sides of the known range are tried.
  for (uint32_t id = 0; id <= 16; ++id) ids.push_back(id);
  ids.push_back(0xFFFFFFFFu);
  // With the message file set, ids 1 to 14 load their plain text. Every other setting or id gives
  // the fallback plus the note, unloaded. Id 15 with the file set gives "unknown exception text"
  // plus the note.
  auto expected = [&](int setting, uint32_t id) {
    std::string fallback = kFallbacks[id >= 1 && id <= 14 ? id : 0];
    if (setting == 2 && id >= 1 && id <= 14) return TextModel{fallback, 1};
    return TextModel{fallback + note, 0};
  };
  int length = whole() ? 3 : 1;
  for (int setting = 0; setting < 3; ++setting) {
    if (settings[setting])
      setenv("KOLTAMSG", settings[setting], 1);
    else
      unsetenv("KOLTAMSG");
    for (uint32_t id : ids) {
      SCOPED_TRACE("KOLTAMSG " + std::string(settings[setting] ? settings[setting] : "unset") + " id " +
                   std::to_string(id));
      // Operations: 0/1 fallback "zz" / null to A, 2 B = copy of A, 3 B = A,
      // 4 A = a fresh lookup of id 11, 5 A = a direct construction without a file.
      eachSequence(6, length, [&](const std::vector<int>& sequence) {
        ++figures.cases;
        std::unique_ptr<IBExceptionText> a(lookupExceptionText(id));
        ASSERT_NE(a, nullptr);
        // B starts as a direct construction with no file.
        std::unique_ptr<IBExceptionText> b(new IBExceptionText(0, nullptr));
        TextModel ma = expected(setting, id);
        TextModel mb{"Unable to load text from message file.", 0};
        for (int op : sequence) {
          switch (op) {
            case 0:
            case 1: {
              const char* offered = op == 0 ? "zz" : nullptr;
              a->useFallbackText(offered);
              // A fallback replaces only a text that was not loaded; a null offer changes nothing.
              if (offered && !ma.loaded) ma.text = offered;
              break;
            }
            case 2:
              // Copy construction and assignment must both give B A's text and load flag.
              b.reset(new IBExceptionText(*a)), mb = ma;
              break;
            case 3:
              *b = *a, mb = ma;
              break;
            case 4:
              // A fresh lookup of id 11, a known id, gives A the expected text for that id.
              a.reset(lookupExceptionText(11)), ma = expected(setting, 11);
              break;
            default:
              // A direct construction without a file gives the fixed message, unloaded.
              a.reset(new IBExceptionText(static_cast<uint32_t>(id), nullptr));
              ma = {"Unable to load text from message file.", 0};
          }
        }
        ASSERT_NE(a->currentText(), nullptr);
        ASSERT_NE(b->currentText(), nullptr);
        EXPECT_EQ(std::string(a->currentText()), ma.text);
        // text() must agree with currentText() after every sequence.
        EXPECT_STREQ(a->text(), a->currentText());
        EXPECT_EQ(a->isLoaded(), ma.loaded);
        EXPECT_EQ(std::string(b->currentText()), mb.text);
        EXPECT_EQ(b->isLoaded(), mb.loaded);
      });
    }
  }
  // The environment is process-wide, so KOLTAMSG is cleared before the test ends.
  unsetenv("KOLTAMSG");
}

}  // namespace
