% Membership tests with is_included/2: each of 200 atoms looked up in the
% list of all 200, 1,000 times.
list(0, []) :- !.
list(N, [A|T]) :- concat(a, N, A), M is N - 1, list(M, T).
probe([], _).
probe([A|As], L) :- is_included(A, L), probe(As, L).
loop(L) :- repeat(1000), probe(L, L), fail.
loop(_).
bench :- list(200, L), loop(L), (is_included(a100, L) -> write(yes) ; write(no)), nl.
