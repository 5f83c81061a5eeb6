% Collecting 100,000 facts into a list and counting it.
fill :- repeat(100000), assertz(item(1)), fail.
fill.
collect([X|Xs]) :- retract(item(X)), !, collect(Xs).
collect([]).
len([], N, N).
len([_|Xs], N0, N) :- N1 is N0 + 1, len(Xs, N1, N).
bench :- fill, collect(L), len(L, 0, N), write(N), nl.
