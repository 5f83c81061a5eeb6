% Paths in an acyclic graph.
edge(a, b). edge(b, c). edge(a, d). edge(d, c). edge(c, e).
path(X, X, [X]).
path(X, Y, [X|P]) :- edge(X, Z), path(Z, Y, P).
%? path(a, e, P)
%? path(b, a, P)
