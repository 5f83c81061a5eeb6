% Last element, nth element, and list building.
last([X], X) :- !.
last([_|T], X) :- last(T, X).
nth(1, [X|_], X) :- !.
nth(N, [_|T], X) :- N > 1, M is N - 1, nth(M, T, X).
upto(0, []) :- !.
upto(N, [N|T]) :- M is N - 1, upto(M, T).
%? last([1,2,3], X)
%? nth(2, [a,b,c], X)
%? upto(5, L)
