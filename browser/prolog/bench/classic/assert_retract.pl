% Asserting 100,000 facts and retracting them one by one, twice.
fill :- repeat(100000), assertz(g(1, x)), fail.
fill.
drain :- retract(g(_, _)), fail.
drain.
bench :- fill, drain, fill, drain, count(g(_, _), C), write(C), nl.
