% List append in every mode.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
%? app([1,2], [3], X)
%? app(X, Y, [a,b,c])
%? app(X, [c], [a,b,c])
