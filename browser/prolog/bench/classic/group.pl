% Distinct solutions with group/2: 100,000 facts holding 1,000 values, the
% distinct ones counted 10 times.
fill(0) :- !.
fill(N) :- K is N mod 1000, assertz(pair(N, K)), M is N - 1, fill(M).
loop :- repeat(10), count(group(K, pair(_, K)), N), N =:= 1000, fail.
loop.
bench :- fill(100000), loop, count(group(K, pair(_, K)), N), write(N), nl.
