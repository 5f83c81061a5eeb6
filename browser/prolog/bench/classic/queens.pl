% Every solution of 8 queens, counted, 5 times.
queens(N, Qs) :- range(1, N, Ns), permutation(Ns, Qs), safe(Qs).
range(N, N, [N]) :- !.
range(M, N, [M|Ns]) :- M < N, M1 is M + 1, range(M1, N, Ns).
permutation([], []).
permutation(L, [H|T]) :- sel(H, L, R), permutation(R, T).
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
safe([]).
safe([Q|Qs]) :- no_attack(Q, Qs, 1), safe(Qs).
no_attack(_, [], _).
no_attack(Q, [Q1|Qs], D) :- Q =\= Q1 + D, Q =\= Q1 - D, D1 is D + 1, no_attack(Q, Qs, D1).
bench :- (repeat(5), queens(8, _), fail ; true), count(queens(8, _), C), write(C), nl.
