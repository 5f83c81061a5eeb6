% Last-call loops whose environments must stay because a binding of the
% caller's variable holds a list built in them: the list is read after the
% loop, the caller retries the loop with other arguments, a second output is
% bound only at the end, and the first binding of the caller's variable is
% to a variable of the loop before it becomes a list.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
two([], L, L, done).
two([H|T], L, [H|R], E) :- two(T, L, R, E).
late(0, T, T) :- !.
late(N, T, R) :- M is N - 1, late(M, [N|T], R).
var_first(N, R) :- var_first(N, X, R), X = [].
var_first(0, X, X) :- !.
var_first(N, X, [N|R]) :- M is N - 1, var_first(M, X, R).
pick(a, [1, 2, 3]).
pick(b, [4, 5]).
pick(c, []).
joined(K, R) :- pick(K, L), app(L, [end], R).
count_to(N, L) :- count_to(N, [], L).
long(A, Z) :- count_to(2000, L), app(L, [x], R), app(R, [y], S), S = [A|_], last(S, Z).
last([X], X) :- !.
last([_|T], X) :- last(T, X).
count_to(0, L, L) :- !.
count_to(N, A, L) :- M is N - 1, count_to(M, [N|A], L).
%? app([1, 2, 3], [4], R)
%? app([1, 2, 3], [4], R), app(R, R, S)
%? two([1, 2], [3], R, E)
%? late(5, [], R)
%? var_first(4, R)
%? joined(K, R)
%? joined(K, R), K = b
%? long(A, Z)
%? app(X, Y, [1, 2])
