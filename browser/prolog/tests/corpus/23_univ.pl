% =.. in both directions.
% Terms made in other clauses keep their own variables when =.. builds from
% them, and so do functor/3, arg/3 and assert of a term built at run time.
mk(X) :- X = f(W, W).
mk2(Y) :- Y = g(V, V).
%? f(a, b) =.. L
%? X =.. [point, 1, 2]
%? foo =.. L
%? X =.. [foo]
%? [1,2] =.. L
%? A = 1, mk(X), T =.. [g, X, A], X = f(2, Y)
%? mk(X), mk2(Y), T =.. [h, X, Y, X], X = f(1, _), Y = g(2, _)
%? mk(X), T =.. [h, X], T =.. [N, Z], Z = f(3, W)
%? mk(X), arg(1, X, A), A = 5, functor(X, N, Ar)
%? mk(X), B = (Z = X), assertz((p(Z) :- B)), X = f(4, _), Z = 1, p(R), R = f(3, Q)
%? mk(X), assertz(s(X)), s(f(1, Q)), X = f(0, _)
