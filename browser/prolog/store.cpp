// The predicate and clause store: adding, removing and reclaiming clauses
// and stored-table tuples, and the tables' hash indexes.
#include "prolog/store.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "prolog/pool.h"

namespace prolog {

std::uint32_t g_removals = 0;

namespace {

RawPool g_clause_pool(sizeof(ClauseNode));  // facts
RawPool g_rule_pool(sizeof(RuleNode));
RawPool g_tuple_pool(sizeof(TupleNode));

RawPool g_queue_pool(sizeof(Retired));
Retired* g_retracted = nullptr;  // terms of removed clauses and tuples

Retired* queue_retracted(Retired* q, Term* term) {
  q->term = term;
  q->key = 0;
  q->stamp = 0;
  q->next = g_retracted;
  g_retracted = q;
  return q;
}

TupleNode* new_tuple_node(Term* t) {
  auto* n = static_cast<TupleNode*>(g_tuple_pool.take());
  n->next = nullptr;
  n->term = t;
  n->twin = n;
  return n;
}

// Puts `n` into the ring of `ring`'s tuple.
TupleNode* join_ring(TupleNode* ring, TupleNode* n) {
  n->twin = ring->twin;
  ring->twin = n;
  return n;
}

// The heads of one list: physical first and last, and the first live node.
template <class Node>
struct ListHeads {
  Node*& first;
  Node*& last;
  Node*& live;
};

template <class Node>
void link_last(ListHeads<Node> l, Node* n) {
  n->next = nullptr;
  if (l.last) l.last->next = n;
  else l.first = n;
  l.last = n;
  if (!l.live) l.live = n;
}

// A node put in front keeps every removed node behind it in the list, so
// that compaction still finds them.
template <class Node>
void link_first(ListHeads<Node> l, Node* n) {
  n->next = l.first;
  l.first = n;
  if (!l.last) l.last = n;
  l.live = n;
}

// Moves `live` on past removed nodes; each node is passed at most once
// between two insertions at the front.
template <class Node, class IsRemoved>
void skip_removed(Node*& live, IsRemoved removed) {
  while (live && removed(live)) live = live->next;
}

Functor* conjunction_functor() {
  static Functor* f = Functor::lookup(AtomTerm::make(","), 2);
  return f;
}

bool tuple_removed(const TupleNode* n) { return n->term == nullptr; }
bool clause_removed(const ClauseNode* c) { return c->head == nullptr; }
void give_clause(ClauseNode* c) {
  if (c->body) {
    delete[] static_cast<RuleNode*>(c)->head_code;
    g_rule_pool.give(c);
  } else {
    g_clause_pool.give(c);
  }
}
void give_tuple(TupleNode* t) { g_tuple_pool.give(t); }

// ClauseNode::fresh_arguments and head_cells of a head. Variables numbered
// from 128 on are never taken as fresh.
void describe_head(const Term* head, std::uint32_t& fresh, std::uint32_t& head_cells) {
  fresh = 0;
  head_cells = 0;
  if (head->kind != TermKind::Compound) return;
  auto* h = static_cast<const CompoundTerm*>(head);
  std::uint64_t seen[2] = {0, 0};
  // Notes variable k; whether it stood in the head before.
  auto see = [&seen, &head_cells](std::uint32_t k) {
    if (k >= head_cells) head_cells = k + 1;
    bool before = k >= 128 || (seen[k / 64] >> (k % 64) & 1);
    if (k < 128) seen[k / 64] |= std::uint64_t{1} << (k % 64);
    return before;
  };
  for (int i = 0; i < h->arity(); ++i) {
    const Term* a = h->arg(i);
    if (a->kind == TermKind::Variable) {
      if (!see(static_cast<const VariableTerm*>(a)->index) && i < 32) fresh |= 1u << i;
    } else {
      for_each_variable(a, see);
    }
  }
}

ListHeads<TupleNode> heads(ExtPredicate* t) { return {t->first, t->last, t->live}; }
ListHeads<TupleNode> heads(IndexTablePredicate::Bucket& b) { return {b.first, b.last, b.live}; }
ListHeads<ClauseNode> heads(ClausePredicate* p) { return {p->first, p->last, p->live}; }

Term* indexed_argument(Term* tuple, int position) { return static_cast<CompoundTerm*>(tuple)->arg(position - 1); }

// An index's buckets grow fourfold once the table holds more than four nodes
// per bucket, so that a lookup by key, and a removal found by it, passes a
// bounded number of other keys' nodes however large the table grows.
constexpr std::uint32_t kMaxBuckets = std::uint32_t{1} << 24;
// Tables of at most this many nodes are looked up through their list.
constexpr std::uint32_t kListWalkNodes = 4;

void grow_indexes(ExtPredicate* table) {
  if (table->has_removed) return;
  for (int i = 0; i < table->index_count; ++i)
    if (table->indexes[i]->walkers) return;
  for (int i = 0; i < table->index_count; ++i) {
    IndexTablePredicate* ix = table->indexes[i];
    std::uint32_t count = ix->bucket_count;
    while (table->node_count / 4 > count && count < kMaxBuckets) count = count * 4 + 1;
    if (count != ix->bucket_count) ix->rehash(count);
  }
}

int g_deferring = 0;  // DeferredIndexes alive
std::vector<ExtPredicate*> g_deferred;  // tables that had tuples waiting

// Fewer waiting tuples than this are linked one by one.
constexpr std::uint32_t kSmallRun = 64;

// Puts a table's waiting tuples into its indexes. Everything is allocated
// before the first link is made, so that when memory runs out the tuples are
// still waiting, to be indexed at the next attempt.
void index_waiting(ExtPredicate* table) {
  TupleNode* from = table->unindexed;
  if (!from) return;
  grow_indexes(table);
  std::uint32_t count = 0;
  for (TupleNode* n = from; n; n = n->next)
    if (n->term) ++count;
  if (count < kSmallRun) {
    std::vector<TupleNode*> nodes(std::size_t(count) * table->index_count);
    for (TupleNode*& n : nodes) n = static_cast<TupleNode*>(g_tuple_pool.take());
    std::size_t k = 0;
    for (TupleNode* m = from; m; m = m->next) {
      if (!m->term) continue;
      for (int i = 0; i < table->index_count; ++i) {
        IndexTablePredicate* ix = table->indexes[i];
        TupleNode* n = nodes[k++];
        n->term = m->term;
        link_last(heads(ix->bucket_of(indexed_argument(m->term, ix->position))), join_ring(m, n));
      }
    }
  } else {
    std::unique_ptr<std::uint32_t[]> numbers(new std::uint32_t[count]);
    std::uint32_t most = 0;
    for (int i = 0; i < table->index_count; ++i) most = std::max(most, table->indexes[i]->bucket_count);
    std::unique_ptr<std::uint32_t[]> start(new std::uint32_t[std::size_t(most) + 1]);
    // One block for every index's nodes: an attempt that fails keeps none.
    auto* runs = static_cast<TupleNode*>(g_tuple_pool.take_run(std::size_t(count) * table->index_count));
    for (int i = 0; i < table->index_count; ++i) {
      table->indexes[i]->bucket_numbers(from, numbers.get());
      table->indexes[i]->append_run(from, count, numbers.get(), start.get(), runs + std::size_t(i) * count);
    }
  }
  table->unindexed = nullptr;
}

void index_all_waiting() {
  for (ExtPredicate* t : g_deferred) index_waiting(t);
  g_deferred.clear();
}

void add_tuple(ExtPredicate* table, Term* t, bool at_end) {
  ++table->node_count;
  if (at_end && g_deferring && table->index_count) {
    if (!table->unindexed) g_deferred.push_back(table);  // first, as it may throw
    TupleNode* main = new_tuple_node(t);
    link_last(heads(table), main);
    if (!table->unindexed) table->unindexed = main;
    return;
  }
  index_waiting(table);
  grow_indexes(table);
  TupleNode* main = new_tuple_node(t);
  if (at_end) {
    for (int i = 0; i < table->index_count; ++i) {
      IndexTablePredicate* ix = table->indexes[i];
      auto& b = ix->bucket_of(indexed_argument(t, ix->position));
      link_last(heads(b), join_ring(main, new_tuple_node(t)));
    }
    link_last(heads(table), main);
  } else {
    link_first(heads(table), main);
    for (int i = 0; i < table->index_count; ++i) {
      IndexTablePredicate* ix = table->indexes[i];
      auto& b = ix->bucket_of(indexed_argument(t, ix->position));
      link_first(heads(b), join_ring(main, new_tuple_node(t)));
    }
  }
}

int add_clause(PredicateTable& table, std::uint32_t n, Term* head, Term* body, bool at_end) {
  Functor* f = head->functor();
  if (!f || table.find_builtin(f)) {
    engine_error(kDatabaseError, nullptr);
    return 0;
  }
  if (ExtPredicate* t = table.find_table(f)) {
    if (!is_ground(head)) {
      engine_error(kDatabaseError, nullptr);
      return 0;
    }
    destroy_term(body);  // a rule's body is dropped; its head is stored as a tuple
    add_tuple(t, head, at_end);
    return 1;
  }
  ClausePredicate* p = table.find_clauses(f);
  if (!p) {
    ClausePredicate*& bucket = table.clauses[f->hash % kPredicateBuckets];
    p = new ClausePredicate{f, bucket};
    bucket = p;
    f->clauses = p;
  }
  // Worked out before a node is taken: the walks allocate.
  std::uint32_t fresh = 0, head_cells = 0;
  if (n) describe_head(head, fresh, head_cells);
  BodyOpening opening;
  std::unique_ptr<HeadOp[]> code;
  if (body) {
    opening = plan_body_opening(head, body);
    if (n) code.reset(compile_head(head));
  }
  ClauseNode* c;
  if (body) {
    auto* r = static_cast<RuleNode*>(g_rule_pool.take());
    r->opening = opening;
    r->head_cells = head_cells < n ? head_cells : n;
    r->head_code = code.release();
    Term* last = body;
    while (last->kind == TermKind::Compound && static_cast<CompoundTerm*>(last)->functor() == conjunction_functor())
      last = static_cast<CompoundTerm*>(last)->arg(1);
    Functor* f = last->functor();
    r->last_goal = last;
    r->last_functor = f && !f->builtin && !f->table && f->clauses ? f : nullptr;
    c = r;
  } else {
    c = static_cast<ClauseNode*>(g_clause_pool.take());
  }
  c->fresh_arguments = fresh;
  c->head = head;
  c->body = body;
  c->variable_count = n;
  c->key = head->kind == TermKind::Compound ? first_argument_key(static_cast<CompoundTerm*>(head)->arg(0)) : 0;
  if (at_end) link_last(heads(p), c);
  else link_first(heads(p), c);
  return 1;
}

// Unlinks and frees the removed nodes, fixing the last and live fields;
// returns how many went.
template <class Node, class IsRemoved, class Give>
std::uint32_t unlink_removed(ListHeads<Node> l, IsRemoved removed, Give give) {
  Node** link = &l.first;
  Node*& last = l.last;
  last = nullptr;
  std::uint32_t freed = 0;
  while (Node* n = *link) {
    if (removed(n)) {
      *link = n->next;
      give(n);
      ++freed;
    } else {
      last = n;
      link = &n->next;
    }
  }
  l.live = l.first;
  return freed;
}

}  // namespace

IndexTablePredicate::IndexTablePredicate(std::uint32_t bucket_count, int position)
    : bucket_count(bucket_count), position(position), buckets_(new Bucket[bucket_count]()) {}

void IndexTablePredicate::rehash(std::uint32_t count) {
  Bucket* old = buckets_;
  std::uint32_t old_count = bucket_count;
  buckets_ = new Bucket[count]();
  bucket_count = count;
  // The nodes of one key share an old bucket, in order; taking each old
  // bucket in turn appends them to their new one in the same order.
  for (std::uint32_t k = 0; k < old_count; ++k) {
    TupleNode* n = old[k].first;
    while (n) {
      TupleNode* next = n->next;
      link_last(heads(bucket_of(indexed_argument(n->term, position))), n);
      n = next;
    }
  }
  delete[] old;
}

void IndexTablePredicate::bucket_numbers(TupleNode* from, std::uint32_t* out) const {
  for (TupleNode* n = from; n; n = n->next)
    if (n->term) *out++ = indexed_argument(n->term, position)->hash() % bucket_count;
}

void IndexTablePredicate::append_run(TupleNode* from, std::uint32_t count, const std::uint32_t* numbers,
                                     std::uint32_t* start, TupleNode* run) {
  // Counting sort by bucket: start[b] becomes the first slot of bucket b.
  std::fill(start, start + bucket_count + 1, 0);
  for (std::uint32_t k = 0; k < count; ++k) ++start[numbers[k] + 1];
  for (std::uint32_t b = 0; b < bucket_count; ++b) start[b + 1] += start[b];
  std::uint32_t k = 0;
  for (TupleNode* m = from; m; m = m->next) {
    if (!m->term) continue;
    TupleNode* n = run + start[numbers[k++]]++;
    n->term = m->term;
    join_ring(m, n);
  }
  // start[b] is now the end of bucket b's slots, the start of bucket b + 1's.
  std::uint32_t begin = 0;
  for (std::uint32_t b = 0; b < bucket_count; ++b) {
    std::uint32_t end = start[b];
    if (end == begin) continue;
    for (std::uint32_t j = begin; j + 1 < end; ++j) run[j].next = &run[j + 1];
    run[end - 1].next = nullptr;
    Bucket& bucket = buckets_[b];
    if (bucket.last) bucket.last->next = &run[begin];
    else bucket.first = &run[begin];
    bucket.last = &run[end - 1];
    if (!bucket.live) bucket.live = &run[begin];
    begin = end;
  }
}

DeferredIndexes::DeferredIndexes() { ++g_deferring; }

DeferredIndexes::~DeferredIndexes() {
  if (--g_deferring) return;
  try {
    index_all_waiting();
  } catch (const std::bad_alloc&) {
    // Out of memory: the tables keep their waiting tuples, which are indexed
    // before a look-up needs them.
  }
}

TupleNode* ExtPredicate::candidates(Term* goal, Env env, PredicateCursor* cursor) {
  TableWalk* w = cursor && cursor->owns_walk ? cursor->walk : nullptr;
  if (w) w->end = last;
  // An empty table: no index need be looked at. Goals that try one table
  // after another by an id (object/3 and its kin) meet many.
  if (!live) return nullptr;
  if (goal->kind == TermKind::Atom) return live;
  if (goal->kind != TermKind::Compound) return nullptr;
  for (int i = 0; i < index_count; ++i) {
    Term* a = static_cast<CompoundTerm*>(goal)->arg(indexes[i]->position - 1);
    Env e = env;
    deref(a, e);
    if (!is_ground(a)) continue;
    const bool constant = a->kind == TermKind::Atom || a->kind == TermKind::Integer;
    if (w && constant) {
      // Stored integers are the table's: a tuple holds the key's very term.
      w->key = a->kind == TermKind::Integer ? static_cast<IntegerTerm*>(a)->interned() : a;
      w->key_position = indexes[i]->position - 1;
      // A table of a few tuples is walked through its list, skipping the
      // tuples of other keys: its nodes are at hand where the index's
      // bucket array is not. The walk starts on the first tuple of the key.
      if (node_count <= kListWalkNodes) {
        TupleNode* n = live;
        while (n && !walk_takes(*w, n, cursor->start)) n = n->next;
        return n;
      }
    }
    if (unindexed) {
      // Without memory for the waiting tuples' index nodes the whole list
      // serves: slower, but every tuple is found.
      try {
        index_waiting(this);
      } catch (const std::bad_alloc&) {
        return live;
      }
    }
    IndexTablePredicate* ix = indexes[i];
    if (w) {
      w->index = ix;
      ++ix->walkers;
      w->end = ix->bucket_of(a).last;
    }
    return ix->bucket_for(a);
  }
  return live;
}

int assertz_clause(PredicateTable& table, Term* head, Term* body) { return add_clause_last(table, 0, head, body); }

int add_clause_last(PredicateTable& table, std::uint32_t n, Term* head, Term* body) {
  return add_clause(table, n, head, body, true);
}

int add_clause_first(PredicateTable& table, std::uint32_t n, Term* head, Term* body) {
  return add_clause(table, n, head, body, false);
}

void remove_clause_node(ClauseNode* c) {
  if (!c->head) return;
  ClausePredicate* p = c->head->functor()->clauses;
  // Both queue nodes are taken before either is queued: out of memory, the
  // clause stays as it was.
  auto* r = static_cast<Retired*>(g_queue_pool.take());
  if (c->body) {
    Retired* b;
    try {
      b = static_cast<Retired*>(g_queue_pool.take());
    } catch (const std::bad_alloc&) {
      g_queue_pool.give(r);
      throw;
    }
    queue_retracted(b, c->body);
  }
  queue_retracted(r, c->head);
  r->key = c->key;
  r->stamp = ++g_removals;
  c->retired = r;
  c->head = nullptr;
  skip_removed(p->live, clause_removed);
}

void remove_tuple_node(TupleNode* tuple) {
  Term* t = tuple->term;
  if (!t) return;
  Retired* r = queue_retracted(static_cast<Retired*>(g_queue_pool.take()), t);
  r->stamp = ++g_removals;
  TupleNode* n = tuple;
  do {
    TupleNode* twin = n->twin;
    n->term = nullptr;
    n->retired = r;
    n = twin;
  } while (n != tuple);
  // The tuple's table and buckets follow from its functor and arguments.
  ExtPredicate* table = t->functor()->table;
  table->has_removed = true;
  skip_removed(table->live, tuple_removed);
}

void compact_store() {
  if (!g_retracted) return;
  // Waiting tuples are indexed first: the list nodes about to go may be
  // among them. Out of memory, compaction waits for its next occasion.
  try {
    index_all_waiting();
  } catch (const std::bad_alloc&) {
    return;
  }
  while (Retired* q = g_retracted) {
    g_retracted = q->next;
    destroy_term(q->term);
    g_queue_pool.give(q);
  }
  // No walk is left that began before a removal.
  g_removals = 0;
  for (std::uint32_t b = 0; b < kPredicateBuckets; ++b) {
    for (ExtPredicate* t = g_predicates.tables[b]; t; t = t->next) {
      for (int i = 0; i < t->index_count; ++i) {
        IndexTablePredicate* ix = t->indexes[i];
        for (std::uint32_t k = 0; k < ix->bucket_count; ++k)
          unlink_removed(heads(ix->buckets_[k]), tuple_removed, give_tuple);
      }
      t->node_count -= unlink_removed(heads(t), tuple_removed, give_tuple);
      t->has_removed = false;
    }
    for (ClausePredicate* p = g_predicates.clauses[b]; p; p = p->next)
      unlink_removed(heads(p), clause_removed, give_clause);
  }
}

int define_stored_table(PredicateTable& table, AtomTerm* name, int arity) {
  Functor* f = Functor::lookup(name, arity);
  if (table.find_builtin(f) || table.find_clauses(f) || table.find_table(f)) return 0;
  ExtPredicate*& bucket = table.tables[f->hash % kPredicateBuckets];
  auto* t = new ExtPredicate{bucket, f};
  t->indexes = new IndexTablePredicate*[arity > 0 ? arity : 1]();
  bucket = t;
  f->table = t;
  return 1;
}

int set_stored_table_buckets(PredicateTable& table, AtomTerm* name, int arity, std::int32_t count) {
  ExtPredicate* t = table.find_table(Functor::lookup(name, arity));
  if (count <= 0 || !t || t->index_count) return 0;
  t->bucket_count = static_cast<std::uint32_t>(count);
  return 1;
}

int add_stored_table_index(PredicateTable& table, AtomTerm* name, int arity, std::int32_t position) {
  ExtPredicate* t = table.find_table(Functor::lookup(name, arity));
  if (!t || position < 1 || position > arity || t->first) return 0;
  for (int i = 0; i < t->index_count; ++i)
    if (t->indexes[i]->position == position) return 0;
  t->indexes[t->index_count++] = new IndexTablePredicate(t->bucket_count, position);
  return 1;
}

}  // namespace prolog
