% Asserting facts and rules.
:- dynamic(counter/1).
%? assert(counter(1)), assert(counter(2)), counter(X)
%? asserta(item(b)), asserta(item(a)), assertz(item(c)), item(X)
%? assert((double(X, Y) :- Y is X * 2)), double(21, Z), X = x, Y = y
