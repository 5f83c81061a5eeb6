% Deterministic tail recursion to 10,000,000: each level makes a new integer.
count(0) :- !.
count(N) :- M is N - 1, count(M).
bench :- count(10000000), write(done), nl.
