% Four queens.
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
perm([], []).
perm(L, [H|T]) :- sel(H, L, R), perm(R, T).
safe([]).
safe([Q|Qs]) :- noattack(Q, Qs, 1), safe(Qs).
noattack(_, [], _).
noattack(Q, [Q1|Qs], D) :- Q1 - Q =\= D, Q - Q1 =\= D, D1 is D + 1, noattack(Q, Qs, D1).
queens(Qs) :- perm([1,2,3,4], Qs), safe(Qs).
%? queens(Q)
