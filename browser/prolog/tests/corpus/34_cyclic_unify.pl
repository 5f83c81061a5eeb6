% Unifying cyclic terms ends with the answer of rational-tree unification.
same_self :- X = f(X), Y = f(Y), X = Y.
same_first :- X = f(X, a), Y = f(Y, a), X = Y.
differ_leaf :- X = f(X, a), Y = f(Y, b), X = Y.
same_period :- X = [a, b|X], Y = [a, b, a, b|Y], X = Y.
differ_period :- X = [a|X], Y = [a, b|Y], X = Y.
mutual :- X = g(X, Y), Y = g(Y, X), Z = g(Z, Z), X = Z.
three_args :- X = h(X, X, 1), Y = h(Y, X, 1), X = Y.
three_args_differ :- X = h(X, X, 1), Y = h(Y, Y, 2), X = Y.
%? same_self
%? same_first
%? differ_leaf
%? same_period
%? differ_period
%? mutual
%? three_args
%? three_args_differ
%? (same_self, differ_leaf ; mutual)
