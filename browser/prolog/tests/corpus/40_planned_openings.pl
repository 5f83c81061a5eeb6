% Clauses whose body opens with is/2 or a comparison on plain operands, and
% heads whose arguments are variables met there first: operands bound to
% expressions, constants on either side, tests that fail over to the next
% clause, bodies that go on with a variable or more arithmetic, and heads
% that repeat a variable or nest it before its plain occurrence.
inc(X) :- Y is X + 1, write(Y), nl.
scale(X, R) :- Y is X * 65536, R = Y.
less(X, R) :- Y is 10 - X, R = Y.
lt(X) :- 3 < X.
lt(_) :- write(not_less), nl.
via(G, R) :- X is 1 + 1, G, R = X.
next(X, R) :- Y is X + 1, Y > 2, R = Y.
next(_, none).
twice(N, R) :- A is N + N, B is A * 2, R = B.
same3(X, _, X).
nested(A, f(A), B, B).
keep(X, Y) :- X = Y.
down(N, L) :- N > 0, !, M is N - 1, L = [N|T], down(M, T).
down(_, []).
acc(0, A, A) :- !.
acc(N, A, R) :- N1 is N - 1, A1 is A + N, acc(N1, A1, R).
steps(X, R) :- X > 0, Y is X * 3, Z is Y - X, W is Z + 1, R = W.
steps(_, none).
again(X, R) :- Y is X + 1, Y is X + 1, R = Y.
twice_bound(X, R) :- Y is X + 1, Y is X + 2, R = Y.
twice_bound(_, other).
late(X, Y, R) :- A is X + 1, B is Y + A, R = B.
%? inc(2 * 3)
%? inc(4)
%? scale(3, R)
%? less(3, R)
%? lt(2 + 2)
%? lt(1)
%? via(X = 2, R)
%? via(fail, R)
%? next(1, R)
%? next(5, R)
%? twice(5, R)
%? same3(1, 2, 1)
%? same3(1, 2, 3)
%? same3(A, b, c)
%? nested(1, f(1), z, W)
%? nested(1, f(2), z, W)
%? nested(A, B, C, D), A = 1, C = x
%? keep(A, B), A = 1
%? keep(_, f(Z)), Z = 2
%? down(4, L)
%? acc(10, 0, R)
%? steps(2, R)
%? steps(0, R)
%? steps(-1, R)
%? again(3, R)
%? twice_bound(3, R)
%? late(1, 2 * 5, R)
%? late(1, 4, 7)
%? late(1, 4, 6)
