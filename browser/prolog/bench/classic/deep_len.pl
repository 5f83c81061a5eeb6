% Recursion that is not a last call over a list of 1,000,000 elements: length.
make(0, []) :- !.
make(N, [N|T]) :- M is N - 1, make(M, T).
len([], 0).
len([_|T], N) :- len(T, M), N is M + 1.
bench :- make(1000000, L), len(L, N), write(N), nl.
