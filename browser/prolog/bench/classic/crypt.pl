% SEND + MORE = MONEY by choosing distinct digits column by column, 20 times.
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
solve([S,E,N,D,M,O,R,Y]) :-
    Ds = [0,1,2,3,4,5,6,7,8,9],
    sel(D, Ds, D1), sel(E, D1, D2), Y0 is D + E, Y is Y0 mod 10, C1 is (Y0 - Y) / 10, sel(Y, D2, D3),
    sel(N, D3, D4), sel(R, D4, D5), E0 is N + R + C1, E is E0 mod 10, C2 is (E0 - E) / 10,
    sel(O, D5, D6), N0 is E + O + C2, N is N0 mod 10, C3 is (N0 - N) / 10,
    sel(S, D6, D7), S > 0, sel(M, D7, _), M > 0, O0 is S + M + C3, O is O0 mod 10, M is (O0 - O) / 10.
bench :- (repeat(20), solve(_), fail ; true), solve(L), write(L), nl.
