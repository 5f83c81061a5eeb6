% Membership and selection.
mem(X, [X|_]).
mem(X, [_|T]) :- mem(X, T).
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
%? mem(b, [a,b,c])
%? mem(X, [a,b,c])
%? sel(X, [1,2,3], R)
