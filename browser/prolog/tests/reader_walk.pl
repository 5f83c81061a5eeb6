% reader_walk.py: prints each term read/1 reads in a canonical form: _N for
% the N-th variable, #N for an integer, <name> for an atom and
% <name>(arguments) for a compound term, lists as their "." cells.
c(T, N, N1) :- var(T), !, T = '$v'(N), write('_'), write(N), N1 is N + 1.
c('$v'(K), N, N) :- !, write('_'), write(K).
c(T, N, N) :- integer(T), !, write('#'), write(T).
c(T, N, N) :- atom(T), !, write('<'), write(T), write('>').
c(T, N0, N) :- T =.. [F|As], write('<'), write(F), write('>('), cs(As, N0, N), write(')').
cs([], N, N).
cs([A|As], N0, N) :- c(A, N0, N1), cs1(As, N1, N).
cs1([], N, N).
cs1([A|As], N0, N) :- write(','), c(A, N0, N1), cs1(As, N1, N).
r :- read(X), c(X, 0, _), nl.
