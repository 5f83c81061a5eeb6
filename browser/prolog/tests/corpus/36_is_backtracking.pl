% is/2 bindings undone on backtracking: in the body after a goal with
% several solutions, under a cut, if-then-else and \+, and opening a clause
% (before the body's own choice points, and before the clause's later
% alternatives are tried).
q(1). q(2). q(3).
p(X) :- q(Y), Y2 is Y + 1, X = Y2.
pc(X) :- q(Y), Y2 is Y + 1, X = Y2, !.
pi(X) :- ( q(Y), Y > 1 -> Y2 is Y * 10 ; Y2 = none ), X = Y2.
pn(X) :- q(Y), \+ (Z is Y + 1, Z > 3), X = Y.
lead(X, Y) :- Y is X + 1, Y > 2.
lead(X, Y) :- Y is X - 1.
lead2(X, Z) :- Y is X + 1, q(Y), Z is Y * 2.
lead2(X, Z) :- Z is X * 100.
lead3(X, R) :- Y is X + 1, (q(Y) ; Y = 9), R = Y.
lead4(X, R) :- Y is X + 1, Y =:= 3, !, R = Y.
lead4(X, R) :- R is X.
lead5(X, R) :- Y is X + 1, q(Y), R = Y.
lead5(X, R) :- R is X * 10.
chain(X, R) :- Y is X + 1, Z is Y + 1, q(W), R is Z + W.
same(X, A, B) :- A is X + 1, B = A.
%? p(X)
%? p(3)
%? pc(X)
%? pi(X)
%? pn(X)
%? lead(1, Y)
%? lead(2, Y)
%? q(A), lead(A, B)
%? lead2(1, Z)
%? lead2(0, Z)
%? lead2(5, Z)
%? lead3(0, R)
%? lead3(1, R)
%? lead4(2, R)
%? lead4(5, R)
%? q(A), lead5(A, R), R > 3, !
%? q(A), \+ lead5(A, 30), write(A), nl, fail
%? chain(0, R)
%? same(1, 2, B)
%? same(1, A, A)
%? same(1, 2, 3)
%? same(1, 3, B) ; same(2, 3, B)
%? \+ lead4(2, 4)
%? (lead2(1, Z) -> true ; Z = no)
%? X = 1, Y is X + 1, (Y = 3 ; Y = 2)
%? X is 3, X is 4
