% Unifying cyclic terms ends with the answer of rational-tree unification.
same_self :- X = f(X), Y = f(Y), X = Y.
same_first :- X = f(X, a), Y = f(Y, a), X = Y.
differ_leaf :- X = f(X, a), Y = f(Y, b), X = Y.
same_period :- X = [a, b|X], Y = [a, b, a, b|Y], X = Y.
differ_period :- X = [a|X], Y = [a, b|Y], X = Y.
mutual :- X = g(X, Y), Y = g(Y, X), Z = g(Z, Z), X = Z.
three_args :- X = h(X, X, 1), Y = h(Y, X, 1), X = Y.
three_args_differ :- X = h(X, X, 1), Y = h(Y, Y, 2), X = Y.
% A list reaching its cycle after a prefix: the search must move on from the
% pairs of the prefix; variables of either part are bound on the way.
prefix_binds(A, B) :- X = [a, b|X], Y = [A, b, a|T], T = [B, a|T], X = Y.
prefix_same :- X = [a|X], Y = [a, a, a, a, a|T], T = [a, a, a|T], X = Y.
prefix_late :- X = [a|X], Y = [a, a, a, a, a|T], T = [a, a, b|T], X = Y.
prefix_self :- X = f(X), Y = f(f(f(Z))), Z = f(Z), X = Y.
%? same_self
%? same_first
%? differ_leaf
%? same_period
%? differ_period
%? mutual
%? three_args
%? three_args_differ
%? prefix_binds(A, B)
%? prefix_same
%? prefix_late
%? prefix_self
%? (same_self, differ_leaf ; mutual)
