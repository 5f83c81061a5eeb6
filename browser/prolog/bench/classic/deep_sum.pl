% Recursion that is not a last call over a list of 1,000,000 elements: a sum
% (of the elements modulo 1000, which stays within 32 bits).
make(0, []) :- !.
make(N, [N|T]) :- M is N - 1, make(M, T).
sum([], 0).
sum([X|Xs], S) :- sum(Xs, S0), S is S0 + X mod 1000.
bench :- make(1000000, L), sum(L, S), write(S), nl.
