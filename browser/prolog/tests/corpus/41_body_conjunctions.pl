% Clause bodies of two goals and more, each goal answering, failing, cutting
% or being retried: A of a body (A, B) is retried when B fails, a cut in B
% drops A's alternatives and the clause's, one in A's disjunction too, one
% inside call/1 stays there; B is a last call once A has no alternative,
% taken over at once or, through call/1, by the general path (t1, t2).
q(1). q(2). q(3).
r(2). r(3).
b1(X) :- q(X), r(X).
b2(X) :- q(X), !.
b2(0).
b3(X) :- q(X), X > 1, !.
b3(0).
b4(X, Y) :- q(X), q(Y), Y > X.
b5(X) :- (q(X) ; X = 9), r(X).
b6(X) :- q(X), \+ r(X).
b7(X) :- b1(X), X > 2.
b8(X) :- q(X), call((r(X), !)).
b9(X) :- (q(X), X >= 2, ! ; X = 0), r(X).
b9(7).
b10(X, Y) :- q(X), b10_tail(X, Y).
b10_tail(X, Y) :- Y is X * 10.
b10_tail(X, Y) :- Y is X * 100.
b11(X) :- q(X), (r(X), ! ; true).
b11(5).
b12(X) :- q(X), fail.
b12(4).
b13(X) :- (X = 1, !, fail ; true), q(X).
len([], 0).
len([_|T], N) :- len(T, M), N is M + 1.
mk(0, []) :- !.
mk(N, [N|T]) :- M is N - 1, mk(M, T).
sum([], 0).
sum([X|Xs], S) :- sum(Xs, S0), S is S0 + X mod 1000.
len_of(N, K) :- mk(N, L), len(L, K).
sum_of(N, S) :- mk(N, L), sum(L, S).
down(N, R) :- q(_), N > 0, !, M is N - 1, down(M, R).
down(_, done).
tail(X, R) :- R is X * 10.
tail(X, R) :- R is X * 100.
tail(_, none).
t1(X, R) :- q(X), tail(X, R).
t2(X, R) :- q(X), call(tail(X, R)).
t3(X, R) :- X = 2, tail(X, R).
t4(X, R) :- X = 2, call(tail(X, R)).
dec(N, M) :- M is N - 1.
walk(0, done) :- !.
walk(N, R) :- dec(N, M), walk(M, R).
walk_call(0, done) :- !.
walk_call(N, R) :- dec(N, M), call(walk_call(M, R)).
%? b1(X)
%? b2(X)
%? b3(X)
%? b4(X, Y)
%? b5(X)
%? b6(X)
%? b7(X)
%? b8(X)
%? b9(X)
%? b10(X, Y)
%? b11(X)
%? b12(X)
%? b13(X)
%? b13(2)
%? len_of(200000, N)
%? sum_of(200000, S)
%? down(200000, R)
%? mk(5, L), len(L, N), sum(L, S)
%? t1(X, R)
%? t2(X, R)
%? t3(X, R)
%? t4(X, R)
%? t3(X, R), R = none
%? walk(100000, R)
%? walk_call(100000, R)
