% Deterministic tail loops: the last level answers with a term of the
% environment of the level before it (bound to a caller's variable directly,
% or through a cell of its own), is retried with that environment still held,
% or is cut; another loop of the same shape runs after it. A head binds a
% caller's variable to a term of its environment and a loop goes on from it.
% is/2 binds a caller's variable at the last level and is undone on
% backtracking.
q(1). q(2). q(3).
wr(0, T, box(T)) :- !.
wr(N, _, B) :- N > 0, M is N - 1, wr(M, f(N), B).
wq(0, box(T), T) :- !.
wq(N, B, _) :- N > 0, M is N - 1, wq(M, B, f(N)).
wc(0, T, box(T, T)) :- !.
wc(N, _, B) :- N > 0, M is N - 1, wc(M, g(N, _Y), B).
wrap(0, X, X).
wrap(N, _, X) :- N > 0, M is N - 1, wrap(M, f(N), X).
two(0, a).
two(0, b).
two(N, X) :- N > 0, M is N - 1, two(M, X).
late(0, V) :- V is 7 * 6.
late(N, V) :- N > 0, M is N - 1, late(M, V).
first(X) :- wrap(3, a, X), !.
down(0) :- !.
down(N) :- M is N - 1, down(M).
hd(N, f(_Y, N)) :- N > 0, M is N - 1, down(M).
%? wr(3, a, box(X)), wr(5, b, box(Y))
%? wr(3, a, B), wr(5, b, C)
%? wq(3, box(X), a), wq(5, box(Y), b)
%? wc(3, a, box(X, Y)), wc(2, b, box(Z, W)), X = g(1, V), V = 2, Z = g(1, U), U = 3
%? wrap(5, a, X), wrap(3, b, Y)
%? wrap(3, a, X), q(Y), X = f(Z), Z < Y
%? first(X), wrap(4, b, Y)
%? two(4, X), two(2, Y)
%? hd(3, X), hd(2, W), down(4), X = f(a, A), W = f(b, B)
%? late(5, V)
%? late(5, 41)
%? A = B, late(3, A), B = 42
%? (late(2, V) ; V = none), V = none
%? \+ \+ late(2, V), var(V), V = unbound
