% A head variable met by an unbound variable of the goal: loops that pass an
% output argument down to the level that binds it, heads that join two of the
% goal's variables, and backtracking over each.
acc(0, A, A) :- !.
acc(N, A, R) :- N > 0, M is N - 1, B is A + N, acc(M, B, R).
pass(0, X, Y) :- X = Y.
pass(N, X, Y) :- N > 0, M is N - 1, pass(M, X, Y).
alt(0, R, R).
alt(0, _, late).
alt(N, A, R) :- N > 0, M is N - 1, alt(M, A, R).
join(X, X, same).
join(_, _, other).
mk(0, L, L) :- !.
mk(N, L, R) :- M is N - 1, mk(M, [N|L], R).
len([], N, N).
len([_|T], A, N) :- B is A + 1, len(T, B, N).
back(X, Y) :- pass(3, X, Y), X = 1.
swap(0, A, B, A, B).
swap(N, A, B, X, Y) :- N > 0, M is N - 1, swap(M, B, A, Y, X).
stop(0, R) :- !, R = x, fail.
stop(N, R) :- N > 0, M is N - 1, stop(M, R).
%? acc(100, 0, R)
%? acc(3, 0, 6)
%? acc(3, 0, 7)
%? pass(4, A, B), A = 1
%? pass(4, A, B), B = z, A = Z
%? pass(3, A, A), var(A), A = k
%? back(A, B)
%? alt(3, a, R)
%? alt(2, X, R), X = in
%? join(A, B, W), A = 1, B = 2
%? join(A, B, same), B = q
%? join(A, A, W), var(A), A = k
%? mk(20, [], L), len(L, 0, N)
%? acc(5, 0, R), R > 100
%? (acc(5, 0, R), fail ; var(R)), R = none
%? swap(5, a, b, X, Y)
%? swap(4, P, Q, X, Y), P = 1, Q = 2
%? stop(5, R) ; R = y
%? (stop(5, R) -> W = a ; W = b), R = c
