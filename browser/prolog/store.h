// The predicate and clause store: clause predicates and stored fact tables
// with their hash indexes. Removal only marks a clause or tuple; its memory is
// reclaimed by compact_store when no parsed term is alive any more, so that no
// running query can still be looking at it.
//
// Each list keeps two heads: `first`, the physical head that appends and
// compaction use, and `live`, its first node not removed, where new cursors
// start. Removing the live head moves `live` on past the removed nodes, so a
// run of first-match removals costs each removed node one step, not one step
// per later removal; a cursor standing on a removed node still goes on
// through its `next`.
//
// A walk sees what was stored when it began (PredicateCursor, engine.h):
// additions go to a list's ends, where a walk begun before never looks, and
// a removed node keeps its term, stamped with the removal's number, for the
// walks begun before the removal.
#pragma once
#include <cstdint>

#include "prolog/arith.h"
#include "prolog/engine.h"
#include "prolog/terms.h"

namespace prolog {

// What a first argument (dereferenced) must be for a clause to match it: the
// atom itself, the integer's value (odd, so never an address), or the functor
// of a compound term; 0 when it is a variable or there is none. Two terms
// with keys that differ, neither 0, cannot unify.
using ArgumentKey = std::uintptr_t;
inline ArgumentKey first_argument_key(const Term* t) {
  if (t->kind == TermKind::Atom) return reinterpret_cast<ArgumentKey>(t);
  if (t->kind == TermKind::Integer)
    return (static_cast<ArgumentKey>(static_cast<std::uint32_t>(static_cast<const IntegerTerm*>(t)->value)) << 1) | 1;
  if (t->kind == TermKind::Compound) return reinterpret_cast<ArgumentKey>(static_cast<const CompoundTerm*>(t)->functor());
  return 0;
}

// What a removed clause or tuple leaves until compaction: its term (queued
// to be destroyed then), the number of its removal and a clause's key.
struct Retired {
  Retired* next;
  Term* term;
  std::uintptr_t key;
  std::uint32_t stamp;
};
// Removals since the store was last compacted: a walk notes the count when
// it begins, a removal is stamped with the count after it.
extern std::uint32_t g_removals;

class ClauseNode {
 public:
  ClauseNode* next;
  Term* head;  // none once the clause is removed
  // None for a fact. A rule's node is a RuleNode; the pointer stays when the
  // clause is removed (its term goes with the head), telling compaction the
  // node's size.
  Term* body;
  union {
    ArgumentKey key;   // of the head's first argument, made when the clause is stored
    Retired* retired;  // once removed: the head, its key and the removal's stamp
  };
  std::uint32_t variable_count;
  // Bit i: the head's argument i (i < 32) is a variable that stands nowhere
  // before it in the head, so a try finds its cell unbound there.
  std::uint32_t fresh_arguments;
};

// What the tries of a clause with a body need besides.
class RuleNode final : public ClauseNode {
 public:
  BodyOpening opening;
  // The head's variables all lie in the first head_cells cells: only these
  // are bound once the head is unified and the arithmetic steps opening the
  // body are done, save cells holding an integer of their own.
  std::uint32_t head_cells;
  // The head's ops (compile_head); null when unify_head serves it.
  HeadOp* head_code;
  // The body's last goal, and when it named a clause predicate as the
  // clause was stored, that predicate's functor: it stays one (no builtin
  // or table can take a name that has clauses), so a last call to it needs
  // only a look at whether a clause is left.
  Term* last_goal;
  Functor* last_functor;
};

class ClausePredicate {
 public:
  Functor* functor;
  ClausePredicate* next;
  ClauseNode* first = nullptr;
  ClauseNode* last = nullptr;
  ClauseNode* live = nullptr;  // the first clause not removed
};

// A tuple stands in the table's list and once in each index's bucket; the
// nodes of one tuple form a ring through `twin`, so that removing it through
// any of them costs the number of indexes, not a walk of the table.
struct TupleNode {
  TupleNode* next;
  Term* term;  // none once removed
  union {
    TupleNode* twin;
    Retired* retired;  // once removed: the tuple and the removal's stamp
  };
};

// A clause's head and a tuple as a walk begun at removal count `start` sees
// them: none when removed before the walk began.
inline Term* seen_head(const ClauseNode* c, std::uint32_t start) {
  if (c->head) [[likely]] return c->head;
  return c->retired->stamp > start ? c->retired->term : nullptr;
}
inline Term* seen_term(const TupleNode* n, std::uint32_t start) {
  if (n->term) [[likely]] return n->term;
  return n->retired->stamp > start ? n->retired->term : nullptr;
}

// Whether a walk begun at `start` takes a node: the walk sees the node's
// tuple and, when keyed, the tuple holds the key at the key's position.
inline bool walk_takes(const TableWalk& w, const TupleNode* n, std::uint32_t start) {
  const Term* t = seen_term(n, start);
  return t && (!w.key || static_cast<const CompoundTerm*>(t)->arg(w.key_position) == w.key);
}

class IndexTablePredicate {
 public:
  struct Bucket {
    TupleNode* first;
    TupleNode* last;
    TupleNode* live;  // the first tuple not removed
  };
  IndexTablePredicate(std::uint32_t bucket_count, int position);
  Bucket& bucket_of(const Term* argument) { return buckets_[argument->hash() % bucket_count]; }
  // A bucket's `live` moves on past removed nodes when it is next read, so
  // removing a tuple need not look up its buckets.
  TupleNode* bucket_for(Term* argument) {
    TupleNode*& live = bucket_of(argument).live;
    while (live && !live->term) live = live->next;
    return live;
  }
  // Spreads the nodes over `count` buckets, keeping their order within each
  // key. Only while the table holds no removed node and no walk follows a
  // bucket of the index (walkers).
  void rehash(std::uint32_t count);
  // The bucket of each of `count` live nodes, in list order from `from`.
  void bucket_numbers(TupleNode* from, std::uint32_t* out) const;
  // Links a node for each of the `count` live nodes from `from` on at the end
  // of its bucket (numbered by bucket_numbers), taking the new nodes from
  // `run` and placing those of one bucket side by side, in list order.
  // `start` has room for bucket_count + 1 counters. Allocates nothing.
  void append_run(TupleNode* from, std::uint32_t count, const std::uint32_t* numbers, std::uint32_t* start,
                  TupleNode* run);

  std::uint32_t walkers = 0;  // walks following a bucket: the buckets wait to grow

  std::uint32_t bucket_count;
  int position;  // 1-based

 private:
  friend void compact_store();
  Bucket* buckets_;
};

class ExtPredicate {
 public:
  ExtPredicate* next;
  Functor* functor;
  std::uint32_t bucket_count = 4091;
  TupleNode* first = nullptr;
  TupleNode* last = nullptr;
  TupleNode* live = nullptr;  // the first tuple not removed
  int index_count = 0;
  IndexTablePredicate** indexes = nullptr;  // room for one per argument position
  // Nodes in the table's list, removed ones included; whether any is removed
  // and not yet reclaimed. Indexes grow with the table while none is.
  std::uint32_t node_count = 0;
  bool has_removed = false;
  // The first node of the list not yet in the indexes (DeferredIndexes).
  TupleNode* unindexed = nullptr;

  // The first node to scan for a goal. A cursor's walk learns where the list
  // it walks ends, and when an index serves the goal, the index (held while
  // the walk lasts); when the goal's argument there is an atom or an
  // integer, its key and key_position too: atoms and integers are shared, so
  // a tuple can match only if it holds that very term there.
  TupleNode* candidates(Term* goal, Env env, PredicateCursor* cursor = nullptr);
  // The first node of a walk over every tuple.
  TupleNode* candidates_of_all(PredicateCursor* cursor) {
    if (cursor && cursor->owns_walk) cursor->walk->end = last;
    return live;
  }
};

// While one lives, tuples appended at the end of an indexed stored table go
// to its list only, and their index nodes are made in one pass per table
// when the last one goes: each index grows once to the table's final size,
// and the new nodes of one bucket lie side by side. A loader adding a whole
// unit's facts uses it. A look-up through a table's indexes, and compaction,
// index its waiting tuples first, so queries see no difference.
class DeferredIndexes {
 public:
  DeferredIndexes();
  ~DeferredIndexes();
  DeferredIndexes(const DeferredIndexes&) = delete;
  DeferredIndexes& operator=(const DeferredIndexes&) = delete;
};

int assertz_clause(PredicateTable& table, Term* head, Term* body);
int add_clause_last(PredicateTable& table, std::uint32_t variable_count, Term* head, Term* body);
int add_clause_first(PredicateTable& table, std::uint32_t variable_count, Term* head, Term* body);
// Removal through the node a cursor stands on: constant time per clause, and
// per tuple the number of the table's indexes. The node stays in its lists,
// marked, until compact_store.
void remove_clause_node(ClauseNode* clause);
void remove_tuple_node(TupleNode* tuple);
void compact_store();
int define_stored_table(PredicateTable& table, AtomTerm* name, int arity);
int set_stored_table_buckets(PredicateTable& table, AtomTerm* name, int arity, std::int32_t count);
int add_stored_table_index(PredicateTable& table, AtomTerm* name, int arity, std::int32_t position);

}  // namespace prolog
