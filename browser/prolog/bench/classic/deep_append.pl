% Append to a list of 1,000,000 elements, then the length of the result: the
% append is a last call, the length is not.
make(0, []) :- !.
make(N, [N|T]) :- M is N - 1, make(M, T).
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
len([], 0).
len([_|T], N) :- len(T, M), N is M + 1.
bench :- make(1000000, L), app(L, [x], R), len(R, N), write(N), nl.
