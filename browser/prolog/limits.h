// The engine's depth bounds, all in one place. Each bounds a walk that nests
// on the native stack, so that no input can overflow it; every other walk
// over terms (arithmetic evaluation, group/2's texts, last arguments
// everywhere) loops or keeps its stack on the heap, and solving is bounded by
// the engine's memory limit (error 101).
#pragma once

namespace prolog {

// The reader: parentheses, brackets, argument lists, prefix operators and
// left-nested operator chains (error 2).
inline constexpr int kMaxReadNesting = 1000;

// Unification: pairs of compound terms nested through arguments other than
// the last (error 101, "term nested too deeply").
inline constexpr int kUnifyNesting = 10000;

// copy_term (assert/1 and its kin): nesting through arguments other than the
// last, the term itself counting one (error 8). The unifier's bound: what is
// stored can be unified with a term of its own depth.
inline constexpr int kMaxCopyDepth = kUnifyNesting;

// The writer (windows, write/1, writeq/1, listing): a compound term nested
// deeper is written "..."; so is one met again inside itself (a cyclic term).
inline constexpr int kMaxWriteDepth = 1000;

// solve() called from inside builtins (a consulted directive, a foreign
// caller): the next raises error 101.
inline constexpr int kMaxNativeSolves = 64;

}  // namespace prolog
