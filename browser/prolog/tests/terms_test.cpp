// Terms: interning and hashes, unification and the trail, copy_term,
// is_ground, and the pools' size limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/store.h"
#include "prolog/writer.h"
#include "parse_helpers.h"

using namespace prolog;

namespace {

using prolog_test::read;

std::string written(Term* t, Env env = nullptr) {
  StringOutStream out;
  t->write(out, env, 1201);
  return out.text();
}

TEST(Terms, InterningAndHashes) {
  EXPECT_EQ(AtomTerm::make("abc"), AtomTerm::make("abc"));
  EXPECT_EQ(AtomTerm::make(""), AtomTerm::make(""));
  EXPECT_NE(AtomTerm::make("abc"), AtomTerm::make("abd"));
  EXPECT_EQ(CompoundTerm::make(AtomTerm::make("abc"), 1)->name(), AtomTerm::make("abc"));
  EXPECT_EQ(AtomTerm::make("ab")->hash(), 874u);
  EXPECT_EQ(atom_name_hash(""), 0u);
  EXPECT_EQ(IntegerTerm::make(-1), IntegerTerm::make(-1));
  EXPECT_EQ(IntegerTerm::make(-1)->hash(), 1u);
  EXPECT_EQ(Functor::lookup(AtomTerm::make("foo"), 1)->hash, Functor::lookup(AtomTerm::make("foo"), 2)->hash);
  EXPECT_NE(Functor::lookup(AtomTerm::make("foo"), 1), Functor::lookup(AtomTerm::make("foo"), 2));
}

TEST(Terms, MostNegativeHashesStayInRange) {
  // An integer of -2^31 and a crafted atom whose hash stays 2^31 after
  // negation both hash to 2^31 and land in a valid bucket.
  EXPECT_EQ(IntegerTerm::make(INT32_MIN)->hash(), 0x80000000u);
  EXPECT_EQ(IntegerTerm::make(INT32_MIN)->value, INT32_MIN);
  EXPECT_EQ(AtomTerm::make("owwwwwxx@")->hash(), 0x80000000u);
  init_engine();
  ParsedTerm* fact = read("'owwwwwxx@'(-2147483648)");
  ASSERT_EQ(add_clause_last(g_predicates, 0, fact->term, nullptr), 1);
  fact->term = nullptr;
  delete fact;
  ParsedTerm* goal = read("'owwwwwxx@'(X)");
  GoalNode* node = GoalNode::make(*goal);
  ASSERT_EQ(node->solve(), 1);
  EXPECT_EQ(written(&goal->env[0]), "-2147483648");
  EXPECT_EQ(node->solve(), 0);
  GoalNode::release(node);
  delete goal;
  ParsedTerm* int_goal = read("X = -2147483648, call(X)");
  node = GoalNode::make(*int_goal);
  EXPECT_EQ(node->solve(), 0);
  EXPECT_TRUE(error_raised());
  EXPECT_EQ(g_engine_error.code, kTypeError);
  clear_engine_error();
  GoalNode::release(node);
  delete int_goal;
}

TEST(Terms, UnificationAndTrail) {
  ParsedTerm* p = read("t(f(X, b), f(a, c), Y, Z)");
  auto* t = static_cast<CompoundTerm*>(p->term);
  Env env = p->env;
  Trail trail;
  // The anonymous variable binds nothing, also against an unbound variable.
  EXPECT_EQ(unify(AnonymousVariable::make(), nullptr, t->arg(2), env, trail), 1);
  EXPECT_FALSE(trail.has_entries());
  // A variable with itself records nothing.
  EXPECT_EQ(unify(t->arg(2), env, t->arg(2), env, trail), 1);
  EXPECT_FALSE(trail.has_entries());
  // f(X, b) = f(a, c) fails after binding X; the binding stays until untrail.
  EXPECT_EQ(unify(t->arg(0), env, t->arg(1), env, trail), 0);
  EXPECT_EQ(written(&env[0]), "a");
  trail.untrail();
  EXPECT_EQ(env[0].bound, nullptr);
  // Y = Z, then Z = 1: Y dereferences to 1.
  EXPECT_EQ(unify(t->arg(2), env, t->arg(3), env, trail), 1);
  EXPECT_EQ(unify(t->arg(3), env, IntegerTerm::make(1), nullptr, trail), 1);
  EXPECT_EQ(written(&env[1]), "1");
  trail.untrail();
  EXPECT_FALSE(trail.has_entries());
  delete p;
}

TEST(Terms, TrailUsesChunksAndUndoesNewestFirst) {
  Env env = new_env(20);
  Trail trail;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(unify(&env[i], nullptr, IntegerTerm::make(i), nullptr, trail), 1);
  for (int i = 0; i < 20; ++i) EXPECT_NE(env[i].bound, nullptr);
  trail.untrail();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(env[i].bound, nullptr);
  EXPECT_FALSE(trail.has_entries());
  // The trail is usable again after untrail.
  EXPECT_EQ(unify(&env[0], nullptr, IntegerTerm::make(5), nullptr, trail), 1);
  trail.untrail();
  free_env(env, 20);
}

// The entries held inside the trail and those in pooled chunks, at the
// borders between them: every entry is seen once, newest first, and discard
// forgets the entries but leaves the bindings.
TEST(Terms, TrailWalksEveryEntryNewestFirst) {
  for (int n : {0, 1, 2, 3, 9, 10, 11, 18, 19, 25}) {
    SCOPED_TRACE(n);
    Env env = new_env(25);
    Trail trail;
    for (int i = 0; i < n; ++i) trail.record(&env[i]);
    std::vector<VariableCell*> seen;
    trail.each([&](VariableCell* c) { seen.push_back(c); });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], &env[n - 1 - i]);
    EXPECT_EQ(trail.has_entries(), n > 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(unify(&env[i], nullptr, IntegerTerm::make(i), nullptr, trail), 1);
    trail.discard();
    EXPECT_FALSE(trail.has_entries());
    for (int i = 0; i < n; ++i) EXPECT_NE(env[i].bound, nullptr);
    for (int i = 0; i < n; ++i) env[i].bound = nullptr;
    free_env(env, 25);
  }
}

TEST(Terms, CopyTermAndGround) {
  ParsedTerm* p = read("t(f(X, Y, X), Y, g(Z), f(a, [1, 2]))");
  auto* t = static_cast<CompoundTerm*>(p->term);
  Term* copy = nullptr;
  EXPECT_EQ(copy_term(t->arg(0), p->env, &copy), 2);
  EXPECT_EQ(written(copy), "f(_0,_1,_0)");
  destroy_term(copy);
  Trail trail;
  ASSERT_EQ(unify(t->arg(1), p->env, t->arg(2), p->env, trail), 1);  // Y = g(Z)
  EXPECT_EQ(copy_term(t->arg(0), p->env, &copy), 2);
  EXPECT_EQ(written(copy), "f(_0,g(_1),_0)");
  destroy_term(copy);
  EXPECT_EQ(is_ground(t->arg(3)), 1);
  EXPECT_EQ(is_ground(t->arg(0)), 0);  // the skeleton, whatever the bindings
  trail.untrail();
  delete p;
}

TEST(Terms, CopyTermRefusesMoreThan100Variables) {
  std::string text = "f(f(";
  for (int i = 0; i < 100; ++i) text += (i == 0 ? "X" : i == 50 ? "),f(X" : ",X") + std::to_string(i);
  ParsedTerm* p = read(text + "))");
  Term* copy = nullptr;
  EXPECT_EQ(copy_term(p->term, p->env, &copy), 100);
  destroy_term(copy);
  // 101 distinct unbound cells: two terms of 100 variables each side by side
  auto* pair = CompoundTerm::make(AtomTerm::make("g"), 2);
  pair->set_arg(0, p->term);
  Env extra = new_env(1);
  pair->set_arg(1, &extra[0]);
  EXPECT_EQ(copy_term(pair, p->env, &copy), -1);
  EXPECT_EQ(copy, nullptr);
  pair->clear_args();
  CompoundTerm::destroy(pair);
  free_env(extra, 1);
  delete p;
}

TEST(Terms, LargeCompoundsComeFromTheHeap) {
  for (int arity : {1, 100, 101, 500}) {
    CompoundTerm* c = CompoundTerm::make(AtomTerm::make("big"), arity);
    for (int i = 0; i < arity; ++i) c->set_arg(i, IntegerTerm::make(i));
    EXPECT_EQ(c->arity(), arity);
    EXPECT_EQ(static_cast<IntegerTerm*>(c->arg(arity - 1))->value, arity - 1);
    CompoundTerm::destroy(c);
  }
}

}  // namespace
