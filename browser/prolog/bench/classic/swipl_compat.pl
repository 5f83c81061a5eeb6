% What the engine has built in and SWI-Prolog names otherwise.
repeat(N) :- between(1, N, _).
count(G, N) :- aggregate_all(count, G, N).
group(T, G) :- distinct(T, G).
is_included(X, L) :- memberchk(X, L).
concat(A, B, C) :- atomic_list_concat([A, B], C).
