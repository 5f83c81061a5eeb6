% Counting the solutions of a goal with count/2: 100,000 facts, 20 times.
fill(0) :- !.
fill(N) :- assertz(item(N)), M is N - 1, fill(M).
loop :- repeat(20), count(item(_), N), N =:= 100000, fail.
loop.
bench :- fill(100000), loop, count(item(_), N), write(N), nl.
