% Clauses opening with arithmetic: tests that fail move on to the next
% clause, is/2 binds the caller's variables and is undone on backtracking,
% and a cut after the tests drops the later clauses.
sign(N, negative) :- N < 0.
sign(N, zero) :- N =:= 0.
sign(N, positive) :- N > 0.
classify(N, S) :- N >= 0, N =< 9, !, S = digit.
classify(N, S) :- N >= 10, S = number.
classify(_, other).
down(0, []) :- !.
down(N, [N|T]) :- M is N - 1, down(M, T).
twice(X, Y) :- Y is X * 2.
pick(X, Y) :- Y is X + 1, Y > 3.
pick(X, Y) :- Y is X - 1.
in(X, [X|_]).
in(X, [_|T]) :- in(X, T).
squares(X, Y) :- in(X, [1,2,3]), Y is X * X, Y > 1.
steps(N, N) :- N > 5.
steps(N, M) :- N =< 5, K is N + 2, steps(K, M).
differ(X, Y) :- X =\= Y, X - Y >= 2.
%? sign(-3, S)
%? sign(0, S)
%? sign(7, S)
%? classify(5, S)
%? classify(42, S)
%? classify(-1, S)
%? down(5, L)
%? twice(4, 8)
%? twice(4, 9)
%? pick(5, Y)
%? pick(1, Y)
%? squares(X, Y)
%? steps(0, M)
%? differ(7, 3), differ(3, 3)
%? differ(7, 6) ; differ(9, 2)
