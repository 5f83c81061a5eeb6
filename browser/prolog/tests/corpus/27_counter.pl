% A counter kept in the database.
:- dynamic(count/1).
count(0).
incr :- retract(count(N)), M is N + 1, assert(count(M)).
%? incr, incr, incr, count(X)
