% Recursive rules: ancestors.
parent(tom, bob). parent(bob, ann). parent(ann, sue). parent(sue, max).
ancestor(X, Y) :- parent(X, Y).
ancestor(X, Y) :- parent(X, Z), ancestor(Z, Y).
%? ancestor(tom, X)
%? ancestor(X, max)
