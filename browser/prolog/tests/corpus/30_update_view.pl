% A walk sees the clauses there were when its call began: a clause removed
% meanwhile is still seen, one added at the end is not, however many
% clauses that cannot match lie before it.
:- dynamic(p/1).
:- dynamic(r/2).
:- dynamic(s/1).
:- dynamic(done/0).
p(1).
p(9).
r(a, 1) :- mem(_, [x, y]), true.
r(b, 2).
mem(X, [X|_]).
mem(X, [_|T]) :- mem(X, T).
add :- done, !.
add :- assertz(done), assertz(r(a, 3)).
s(1).
s(2).
g(1) :- !, assertz(s(3)).
g(_).
%? p(X), write(X), nl, retract(p(9)), fail
%? r(a, X), add
%? s(X), write(X), nl, g(X), fail
%? retract(p(X)), retract(p(9)), write(X), nl, fail
%? s(X), asserta(s(0)), write(X), nl, fail
