// The predicate store and the solver in-process: clause order, stored fact
// tables and their indexes, removal while a query iterates, compaction, the
// store's refusals and builtin registration. Each test uses its own names,
// since the store lives for the whole process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prolog/builtins.h"
#include "prolog/consult.h"
#include "prolog/reader.h"
#include "prolog/store.h"
#include "prolog/writer.h"
#include "parse_helpers.h"

using namespace prolog;

namespace {

using prolog_test::read;

// Adds one clause read from text (Head or Head :- Body) at the end.
int add(const std::string& text) {
  ParsedTerm* p = read(text);
  Term* t = p->term;
  Term* head = t;
  Term* body = nullptr;
  if (t->kind == TermKind::Compound && t->name()->text() == ":-" && t->arity() == 2) {
    head = static_cast<CompoundTerm*>(t)->arg(0);
    body = static_cast<CompoundTerm*>(t)->arg(1);
    static_cast<CompoundTerm*>(t)->clear_args();
  } else {
    p->term = nullptr;
  }
  int r = add_clause_last(g_predicates, p->variable_count, head, body);
  if (!r) {
    destroy_term(head);
    destroy_term(body);
  }
  delete p;
  return r;
}

// Every solution of a goal, its first variable written per solution.
std::vector<std::string> solutions(const std::string& goal) {
  ParsedTerm* p = read(goal);
  GoalNode* node = GoalNode::make(*p);
  std::vector<std::string> out;
  while (node->solve()) {
    StringOutStream s;
    if (p->variable_count) write_term(s, &p->env[0]);
    else s << "true";
    out.push_back(s.text());
  }
  GoalNode::release(node);
  delete p;
  return out;
}

using Strings = std::vector<std::string>;

class Store : public testing::Test {
 protected:
  void SetUp() override {
    init_engine();
    clear_engine_error();
  }
  void TearDown() override { clear_engine_error(); }
};

TEST_F(Store, ClauseOrderWithAssertaAndAssertz) {
  EXPECT_EQ(solutions("assertz(s1(1)), assertz(s1(2)), asserta(s1(0))"), Strings{"true"});
  EXPECT_EQ(solutions("s1(X)"), (Strings{"0", "1", "2"}));
}

TEST_F(Store, RemovalWhileIterating) {
  ASSERT_EQ(add("s2(1)"), 1);
  ASSERT_EQ(add("s2(2)"), 1);
  ASSERT_EQ(add("s2(3)"), 1);
  ParsedTerm* p = read("s2(X)");
  GoalNode* node = GoalNode::make(*p);
  ASSERT_EQ(node->solve(), 1);
  EXPECT_EQ(solutions("retract(s2(2))"), Strings{"true"});
  EXPECT_EQ(solutions("s2(X)"), (Strings{"1", "3"}));
  // The suspended query began before the removal: it still sees the clause.
  for (const char* expected : {"2", "3"}) {
    ASSERT_EQ(node->solve(), 1);
    StringOutStream s;
    write_term(s, &p->env[0]);
    EXPECT_EQ(s.text(), expected);
  }
  EXPECT_EQ(node->solve(), 0);
  GoalNode::release(node);
  delete p;  // the last parsed term: compaction unlinks the removed node
  ClausePredicate* pred = g_predicates.find_clauses(Functor::lookup(AtomTerm::make("s2"), 1));
  ASSERT_NE(pred, nullptr);
  int nodes = 0;
  for (ClauseNode* c = pred->first; c; c = c->next) ++nodes;
  EXPECT_EQ(nodes, 2);
  EXPECT_EQ(pred->last->next, nullptr);
  EXPECT_EQ(solutions("s2(X)"), (Strings{"1", "3"}));
}

TEST_F(Store, StoredTableWithIndex) {
  AtomTerm* t = AtomTerm::make("st1");
  ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
  EXPECT_EQ(define_stored_table(g_predicates, t, 2), 0);
  EXPECT_EQ(set_stored_table_buckets(g_predicates, t, 2, 0), 0);
  EXPECT_EQ(set_stored_table_buckets(g_predicates, t, 2, 7), 1);
  EXPECT_EQ(add_stored_table_index(g_predicates, t, 2, 3), 0);
  EXPECT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
  EXPECT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 0);
  EXPECT_EQ(set_stored_table_buckets(g_predicates, t, 2, 9), 0);  // it has an index now
  ASSERT_EQ(add("st1(a, 1)"), 1);
  ASSERT_EQ(add("st1(b, 2)"), 1);
  ASSERT_EQ(add("st1(a, 3)"), 1);
  ASSERT_EQ(add("st1(c, 4) :- fail"), 1);  // a rule's head is stored as a fact
  EXPECT_EQ(add_stored_table_index(g_predicates, t, 2, 2), 0);  // it holds tuples
  // The goal with a ground first argument scans only the bucket of a.
  ExtPredicate* table = g_predicates.find_table(Functor::lookup(t, 2));
  ParsedTerm* g = read("st1(a, X)");
  int scanned = 0;
  for (TupleNode* n = table->candidates(g->term, g->env); n; n = n->next) ++scanned;
  EXPECT_EQ(scanned, 2);
  delete g;
  EXPECT_EQ(solutions("st1(a, X)"), (Strings{"1", "3"}));
  EXPECT_EQ(solutions("st1(Y, 2)"), Strings{"b"});
  EXPECT_EQ(solutions("st1(c, X)"), Strings{"4"});
  // Refusals: a non-ground fact, and defining a table over clauses.
  EXPECT_EQ(add("st1(a, X)"), 0);
  EXPECT_EQ(g_engine_error.code, kDatabaseError);
  clear_engine_error();
  ASSERT_EQ(add("st2(1)"), 1);
  EXPECT_EQ(define_stored_table(g_predicates, AtomTerm::make("st2"), 1), 0);
  // Removal from a table while iterating it.
  EXPECT_EQ(solutions("retract(st1(a, 1)), st1(a, X)"), Strings{"3"});
}

// A table of a few tuples is looked up by key through its list rather than
// its index: the same answers in the same order, removed tuples passed over,
// and the index again once the table has grown.
TEST_F(Store, SmallTableLookedUpByKey) {
  AtomTerm* t = AtomTerm::make("st6");
  ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
  EXPECT_EQ(solutions("st6(a, X)"), Strings{});  // empty
  ASSERT_EQ(add("st6(a, 1)"), 1);
  ASSERT_EQ(add("st6(7, 2)"), 1);
  ASSERT_EQ(add("st6(a, 3)"), 1);
  EXPECT_EQ(solutions("st6(a, X)"), (Strings{"1", "3"}));
  EXPECT_EQ(solutions("st6(7, X)"), Strings{"2"});
  EXPECT_EQ(solutions("st6(c, X)"), Strings{});
  EXPECT_EQ(solutions("st6(K, 3)"), Strings{"a"});
  // The walk stands on a's next tuple when that one goes.
  EXPECT_EQ(solutions("st6(a, X), retract(st6(a, 3))"), Strings{"1"});
  EXPECT_EQ(solutions("st6(a, X)"), Strings{"1"});
  ASSERT_EQ(add("st6(a, 4)"), 1);
  ASSERT_EQ(add("st6(b, 5)"), 1);
  ASSERT_EQ(add("st6(a, 6)"), 1);
  EXPECT_EQ(solutions("st6(a, X)"), (Strings{"1", "4", "6"}));
  EXPECT_EQ(solutions("st6(7, X), st6(b, Y)"), Strings{"2"});
}

// A keyed walk never sees a tuple of its key added while it is suspended,
// whether a match of the key is left after the one in hand or not, however
// large the table (a small table is walked through its list) and whichever
// keys share the key's bucket (one bucket holds them all); the table may
// pass four tuples meanwhile.
TEST_F(Store, KeyedWalkNeverSeesAddedTuples) {
  struct Case {
    std::vector<std::string> others;  // other keys' tuples, after the first of key k
    std::uint32_t buckets;  // 0: as made
  };
  const Case cases[] = {
      {{}, 0},
      {{"(j, 1)"}, 0},
      {{"(j, 1)"}, 1},
      {{"(f(k), 1)", "(7, 2)", "(-7, 3)", "(j, 4)", "(k2, 5)"}, 0},
      {{"(f(k), 1)", "(7, 2)", "(-7, 3)", "(j, 4)", "(k2, 5)"}, 1},
      {{"(f(k), 1)", "(j, 2)", "(k2, 3)"}, 1},
  };
  int serial = 0;
  for (const Case& c : cases) {
    for (bool later_match : {false, true}) {
      const std::string name = "st20_" + std::to_string(serial++);
      SCOPED_TRACE(name + " other tuples " + std::to_string(c.others.size()) + " buckets " +
                   std::to_string(c.buckets) + (later_match ? " with a later match" : ""));
      AtomTerm* t = AtomTerm::make(name);
      ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
      if (c.buckets) {
        ASSERT_EQ(set_stored_table_buckets(g_predicates, t, 2, c.buckets), 1);
      }
      ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
      ASSERT_EQ(add(name + "(k, a)"), 1);
      for (const std::string& o : c.others) ASSERT_EQ(add(name + o), 1);
      if (later_match) {
        ASSERT_EQ(add(name + "(k, b)"), 1);
      }
      // On the first match three other tuples and one of the key are added.
      ASSERT_EQ(add("grow_" + name + "(a) :- !, assertz(" + name + "(j, 10)), assertz(" + name +
                    "(j, 11)), assertz(" + name + "(j, 12)), assertz(" + name + "(k, z))"),
                1);
      ASSERT_EQ(add("grow_" + name + "(_)"), 1);
      EXPECT_EQ(solutions(name + "(k, X), grow_" + name + "(X)"), later_match ? (Strings{"a", "b"}) : Strings{"a"});
      EXPECT_EQ(solutions(name + "(k, X)"), later_match ? (Strings{"a", "b", "z"}) : (Strings{"a", "z"}));
    }
  }
}

// A tuple is removed from the table and from every index at once, whichever
// list the retracting query found it through; a large unload stays linear.
TEST_F(Store, TupleRemovalReachesEveryIndex) {
  AtomTerm* t = AtomTerm::make("st3");
  ASSERT_EQ(define_stored_table(g_predicates, t, 3), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 3, 1), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 3, 2), 1);
  ASSERT_EQ(add("st3(a, x, 1)"), 1);
  ASSERT_EQ(add("st3(a, y, 2)"), 1);
  ASSERT_EQ(add("st3(b, x, 3)"), 1);
  EXPECT_EQ(solutions("retract(st3(_, y, _))"), Strings{"true"});  // found through index 2
  EXPECT_EQ(solutions("st3(a, _, N)"), Strings{"1"});              // gone from index 1
  EXPECT_EQ(solutions("st3(_, _, N)"), (Strings{"1", "3"}));       // and from the table
  EXPECT_EQ(solutions("retractall(st3(_, x, _))"), Strings{"true"});
  EXPECT_EQ(solutions("st3(_, _, N)"), Strings{});
  EXPECT_EQ(solutions("st3(a, _, N)"), Strings{});
  EXPECT_EQ(solutions("st3(_, x, N)"), Strings{});

  // Every tuple shares one key: each removal must not walk the others.
  AtomTerm* big = AtomTerm::make("st4");
  ASSERT_EQ(define_stored_table(g_predicates, big, 2), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, big, 2, 1), 1);
  for (int i = 0; i < 200000; ++i) ASSERT_EQ(add("st4(k, " + std::to_string(i) + ")"), 1);
  EXPECT_EQ(solutions("retractall(st4(k, _))"), Strings{"true"});
  EXPECT_EQ(solutions("st4(k, N)"), Strings{});
}

// First-match retracts one after another while a parsed term holds
// compaction off, as an unload does: each retract must find its victim
// without walking the nodes removed before it (a new cursor starts on a
// live node), a query suspended since before the removals must still see
// every removed tuple, and compaction must then free every removed node
// (LeakSanitizer checks).
TEST_F(Store, FirstMatchRetractsSkipRemovedNodes) {
  constexpr int kCount = 3000;
  AtomTerm* name = AtomTerm::make("st5");
  ASSERT_EQ(define_stored_table(g_predicates, name, 2), 1);
  ASSERT_EQ(set_stored_table_buckets(g_predicates, name, 2, 3), 1);  // keys share buckets
  ASSERT_EQ(add_stored_table_index(g_predicates, name, 2, 1), 1);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(add("st5(" + std::to_string(i % 4) + ", " + std::to_string(i) + ")"), 1);
    ASSERT_EQ(add("cl5(" + std::to_string(i) + ")"), 1);
  }
  ExtPredicate* table = g_predicates.find_table(Functor::lookup(name, 2));
  ClausePredicate* clauses = g_predicates.find_clauses(Functor::lookup(AtomTerm::make("cl5"), 1));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(clauses, nullptr);

  ParsedTerm* walk = read("st5(K, N)");  // stays suspended on its first tuple
  GoalNode* walker = GoalNode::make(*walk);
  ASSERT_EQ(walker->solve(), 1);
  ParsedTerm* key2 = read("st5(2, _)");
  for (int i = 2; i < kCount; i += 4) {
    EXPECT_EQ(solutions("retract(st5(2, N)), !"), Strings{std::to_string(i)});
    TupleNode* start = table->candidates(key2->term, key2->env);
    if (i + 4 < kCount) {
      ASSERT_NE(start, nullptr);
      ASSERT_NE(start->term, nullptr) << "after removing st5(2, " << i << ")";
    }
    ASSERT_NE(table->live->term, nullptr);
  }
  EXPECT_EQ(solutions("st5(2, N)"), Strings{});
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(solutions("retract(cl5(N)), !"), Strings{std::to_string(i)});
    if (i + 1 < kCount) {
      ASSERT_NE(clauses->live->head, nullptr);
    }
  }
  EXPECT_EQ(clauses->live, nullptr);
  // A clause added in front or behind a run of removed ones is found.
  EXPECT_EQ(solutions("assertz(cl5(b)), asserta(cl5(a)), cl5(X)"), (Strings{"a", "b"}));
  EXPECT_EQ(solutions("retract(cl5(X)), !"), Strings{"a"});
  EXPECT_EQ(solutions("cl5(X)"), Strings{"b"});

  // Tuples removed through the table's list leave every bucket's start live too.
  EXPECT_EQ(solutions("retract(st5(_, 0)), !"), Strings{"true"});
  EXPECT_EQ(solutions("retract(st5(_, 1)), !"), Strings{"true"});
  Strings key0 = solutions("st5(0, N)");
  ASSERT_EQ(key0.size(), static_cast<std::size_t>(kCount / 4 - 1));
  EXPECT_EQ(key0.front(), "4");
  EXPECT_EQ(solutions("st5(1, N)").front(), "5");
  int answers = 1;
  while (walker->solve()) ++answers;  // the suspended walk sees every tuple of its call
  EXPECT_EQ(answers, kCount);
  GoalNode::release(walker);
  delete walk;
  delete key2;  // the last parsed term: compaction frees the removed nodes

  int nodes = 0;
  for (TupleNode* n = table->first; n; n = n->next, ++nodes) EXPECT_NE(n->term, nullptr);
  EXPECT_EQ(nodes, kCount - kCount / 4 - 2);
  EXPECT_EQ(table->live, table->first);
  EXPECT_EQ(clauses->first, clauses->live);
  EXPECT_EQ(clauses->first, clauses->last);
  EXPECT_EQ(solutions("st5(3, N)").size(), static_cast<std::size_t>(kCount / 4));
}

// One bucket holds every key, so the indexed walk must tell keys apart:
// atoms, integers and compound terms, bound directly or through a variable,
// through either index.
TEST_F(Store, KeysSharingABucket) {
  AtomTerm* t = AtomTerm::make("st6");
  ASSERT_EQ(define_stored_table(g_predicates, t, 3), 1);
  ASSERT_EQ(set_stored_table_buckets(g_predicates, t, 3, 1), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 3, 1), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 3, 2), 1);
  for (const char* fact : {"st6(a, x, 1)", "st6(1, y, 2)", "st6(f(a), x, 3)", "st6(b, 1, 4)", "st6(a, f(a), 5)",
                           "st6(f(b), y, 6)", "st6(1, x, 7)"})
    ASSERT_EQ(add(fact), 1) << fact;
  struct Case {
    const char* goal;
    Strings expected;
  };
  const Case cases[] = {
      {"st6(a, _, N)", {"1", "5"}},
      {"st6(1, _, N)", {"2", "7"}},
      {"var(N), X = 1, st6(X, _, N)", {"2", "7"}},
      {"st6(f(a), _, N)", {"3"}},
      {"st6(f(_), _, N)", {"3", "6"}},  // not ground: the table's list
      {"st6(_, x, N)", {"1", "3", "7"}},
      {"st6(_, 1, N)", {"4"}},
      {"st6(_, f(a), N)", {"5"}},
      {"st6(c, _, N)", {}},
      {"st6(a, 1, N)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(solutions(c.goal), c.expected) << c.goal;
  EXPECT_EQ(solutions("retract(st6(1, _, N))"), (Strings{"2", "7"}));
  EXPECT_EQ(solutions("st6(_, _, N)"), (Strings{"1", "3", "4", "5", "6"}));
}

// retract/1 on a table whose first live tuple matches takes it at once and
// finds the rest through an index afterwards: the first match's bindings must
// not choose that index, and every match comes once, in the table's order.
TEST_F(Store, RetractFromTheTablesFront) {
  AtomTerm* t = AtomTerm::make("st9");
  ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
  auto fill = [&] {
    for (const char* fact : {"st9(a, 1)", "st9(b, 2)", "st9(a, 3)", "st9(a, 1)", "st9(c, 4)"})
      ASSERT_EQ(add(fact), 1) << fact;
  };
  struct Case {
    const char* goal;
    Strings expected;
    Strings left;
  };
  const Case cases[] = {
      {"retract(st9(X, _))", {"a", "b", "a", "a", "c"}, {}},
      {"retract(st9(a, N))", {"1", "3", "1"}, {"2", "4"}},
      {"retract(st9(a, 1)), N = 0", {"0", "0"}, {"2", "3", "4"}},
      {"retract(st9(b, N))", {"2"}, {"1", "3", "1", "4"}},  // the front does not match
      {"retract(st9(a, N)), !", {"1"}, {"2", "3", "1", "4"}},
      {"retract(st9(X, 3))", {"a"}, {"1", "2", "1", "4"}},
  };
  for (const Case& c : cases) {
    fill();
    EXPECT_EQ(solutions(c.goal), c.expected) << c.goal;
    EXPECT_EQ(solutions("st9(_, N)"), c.left) << c.goal;
    EXPECT_EQ(solutions("retractall(st9(_, _))"), Strings{"true"});
  }
  // A walk suspended on the front tuple goes on past it once it is removed.
  fill();
  EXPECT_EQ(solutions("st9(K, N), retract(st9(K, N)), fail ; st9(_, N)"), Strings{});
}

// An index grows as its table does, but not while a walk follows one of its
// buckets: walks suspended on a bucket see the tuples of their call only, in
// order, whatever is added meanwhile (a walk by an atom key, one by a
// compound argument (no key), and one made and not yet started), and the
// index grows at the first addition after they end.
TEST_F(Store, IndexGrowsOnceSuspendedWalksEnd) {
  AtomTerm* t = AtomTerm::make("st7");
  ASSERT_EQ(define_stored_table(g_predicates, t, 2), 1);
  ASSERT_EQ(set_stored_table_buckets(g_predicates, t, 2, 1), 1);  // walks rest on other keys' tuples
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 2, 1), 1);
  Strings before, expected;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(add("st7(k, " + std::to_string(i) + ")"), 1);
    ASSERT_EQ(add("st7(f(k), " + std::to_string(i) + ")"), 1);
    ASSERT_EQ(add("st7(" + std::to_string(i) + ", x)"), 1);
    before.push_back(std::to_string(i));
  }
  expected = before;
  struct Walk {
    const char* goal;
    int solved_before;  // solutions taken before the table grows
  };
  const Walk walks[] = {{"st7(k, N)", 1}, {"st7(f(k), N)", 2}, {"st7(k, N)", 0}};
  std::vector<ParsedTerm*> parsed;
  std::vector<GoalNode*> nodes;
  for (const Walk& w : walks) {
    parsed.push_back(read(w.goal));
    nodes.push_back(GoalNode::make(*parsed.back()));
    for (int i = 0; i < w.solved_before; ++i) ASSERT_EQ(nodes.back()->solve(), 1);
  }
  IndexTablePredicate* index = g_predicates.find_table(Functor::lookup(t, 2))->indexes[0];
  std::uint32_t buckets = index->bucket_count;
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(100 + i);
    ASSERT_EQ(add("st7(" + n + ", y)"), 1);
    if (i % 100 == 0) {
      ASSERT_EQ(add("st7(k, " + n + ")"), 1);
      ASSERT_EQ(add("st7(f(k), " + n + ")"), 1);
      expected.push_back(n);
    }
  }
  EXPECT_EQ(index->bucket_count, buckets);  // held by the walks
  EXPECT_EQ(solutions("st7(k, N)"), expected);
  for (std::size_t w = 0; w < nodes.size(); ++w) {
    SCOPED_TRACE(walks[w].goal);
    Strings rest;
    while (nodes[w]->solve()) {
      StringOutStream s;
      write_term(s, &parsed[w]->env[0]);
      rest.push_back(s.text());
    }
    EXPECT_EQ(rest, Strings(before.begin() + walks[w].solved_before, before.end()));
    GoalNode::release(nodes[w]);
    delete parsed[w];
  }
  ASSERT_EQ(add("st7(k, last)"), 1);
  expected.push_back("last");
  EXPECT_GT(index->bucket_count, 4u * 4);  // grown at least twice
  EXPECT_EQ(solutions("st7(k, N)"), expected);
  EXPECT_EQ(solutions("st7(150, N)"), Strings{"y"});
}

// Tuples added while indexes are deferred wait outside them: a look-up
// through an index meanwhile, and the end of the deferral, put them into the
// index in bulk, growing it first. Every key's tuples must come out in
// order through either index, a walk suspended on a bucket since before the
// deferral must see the tuples of its call only, and a tuple removed while
// waiting must stay out.
TEST_F(Store, DeferredIndexesKeepEveryKeysTuplesInOrder) {
  AtomTerm* t = AtomTerm::make("st8");
  ASSERT_EQ(define_stored_table(g_predicates, t, 3), 1);
  ASSERT_EQ(set_stored_table_buckets(g_predicates, t, 3, 7), 1);  // keys share buckets
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 3, 1), 1);
  ASSERT_EQ(add_stored_table_index(g_predicates, t, 3, 2), 1);
  IndexTablePredicate* first = g_predicates.find_table(Functor::lookup(t, 3))->indexes[0];
  constexpr int kKeys = 5;
  std::vector<Strings> by_key(kKeys), by_second(3);
  auto fact = [&](int i) {
    std::string n = std::to_string(i);
    ASSERT_EQ(add("st8(k" + std::to_string(i % kKeys) + ", " + std::to_string(i % 3) + ", " + n + ")"), 1);
    by_key[i % kKeys].push_back(n);
    by_second[i % 3].push_back(n);
  };
  for (int i = 0; i < 10; ++i) fact(i);
  ParsedTerm* walk = read("st8(k2, _, N)");
  GoalNode* walker = GoalNode::make(*walk);
  ASSERT_EQ(walker->solve(), 1);  // on st8(k2, 2, 2), st8(k2, 1, 7) to come
  Strings of_the_call(by_key[2].begin() + 1, by_key[2].end());
  {
    DeferredIndexes deferred;
    for (int i = 10; i < 1000; ++i) fact(i);
    EXPECT_EQ(solutions("st8(k1, _, N)"), by_key[1]);  // through the index while tuples wait
    for (int i = 1000; i < 3000; ++i) fact(i);
  }
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(solutions("st8(k" + std::to_string(k) + ", _, N)"), by_key[k]) << k;
  for (int x = 0; x < 3; ++x) EXPECT_EQ(solutions("st8(_, " + std::to_string(x) + ", N)"), by_second[x]) << x;
  Strings rest;
  while (walker->solve()) {
    StringOutStream out;
    write_term(out, &walk->env[0]);
    rest.push_back(out.text());
  }
  EXPECT_EQ(rest, of_the_call);
  GoalNode::release(walker);
  delete walk;

  // Removed while waiting (the retract walks the table's list, then
  // compaction runs); added in front while others wait.
  {
    DeferredIndexes deferred;
    for (int i = 3000; i < 3100; ++i) fact(i);
    EXPECT_EQ(solutions("retract(st8(_, _, 3050))"), Strings{"true"});
    for (int i = 3100; i < 3200; ++i) fact(i);
    EXPECT_EQ(solutions("asserta(st8(k0, 0, first))"), Strings{"true"});
    for (int i = 3200; i < 3230; ++i) fact(i);  // few: linked one by one
  }
  EXPECT_GT(first->bucket_count, 7u * 4 * 4) << "not grown to the table's size";
  std::erase(by_key[3050 % kKeys], "3050");
  std::erase(by_second[3050 % 3], "3050");
  by_key[0].insert(by_key[0].begin(), "first");
  by_second[0].insert(by_second[0].begin(), "first");
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(solutions("st8(k" + std::to_string(k) + ", _, N)"), by_key[k]) << k;
  for (int x = 0; x < 3; ++x) EXPECT_EQ(solutions("st8(_, " + std::to_string(x) + ", N)"), by_second[x]) << x;
  EXPECT_EQ(solutions("st8(_, _, 3050)"), Strings{});
}

TEST_F(Store, BuiltinsAndTheStoreExcludeEachOther) {
  EXPECT_EQ(add("atom(x)"), 0);
  EXPECT_EQ(g_engine_error.code, kDatabaseError);
  clear_engine_error();
  ASSERT_EQ(add("s3(1)"), 1);
  BuiltinFactory fail_factory = nullptr;
  for (const BuiltinRow& r : control_builtins())
    if (std::string(r.name) == "fail") fail_factory = r.factory;
  ASSERT_NE(fail_factory, nullptr);
  EXPECT_EQ(register_builtin(g_predicates, 1, "s3", fail_factory), 0);
  EXPECT_EQ(g_engine_error.code, kDatabaseError);
  clear_engine_error();
  // A second registration of one name is accepted and the newer one is used.
  EXPECT_EQ(register_builtin(g_predicates, 0, "s4", fail_factory), 1);
  EXPECT_EQ(solutions("s4"), Strings{});
  BuiltinFactory true_factory = nullptr;
  for (const BuiltinRow& r : control_builtins())
    if (std::string(r.name) == "true") true_factory = r.factory;
  EXPECT_EQ(register_builtin(g_predicates, 0, "s4", true_factory), 1);
  EXPECT_EQ(solutions("s4"), Strings{"true"});
}

TEST_F(Store, RaisedErrorFailsEveryGoal) {
  ParsedTerm* p = read("X = 1");
  GoalNode* node = GoalNode::make(*p);
  engine_error(kExecutionError, nullptr);
  EXPECT_EQ(node->solve(), 0);
  EXPECT_EQ(p->env[0].bound, nullptr);
  GoalNode::release(node);
  delete p;
}

TEST_F(Store, ConsultStream) {
  StringInStream in("s5(1). s5(2).\ns6(X) :- s5(X).\ns7(X, Y) :- s5(Y), s5(X).\nbad( .\ns5(3).\n");
  consult_stream(g_predicates, in);
  EXPECT_EQ(g_engine_error.code, kParseError);
  clear_engine_error();
  EXPECT_EQ(solutions("s6(X)"), (Strings{"1", "2"}));
  EXPECT_EQ(solutions("s5(3)"), Strings{});
  ClausePredicate* rule = g_predicates.find_clauses(Functor::lookup(AtomTerm::make("s7"), 2));
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->first->variable_count, 2u);
}

}  // namespace
