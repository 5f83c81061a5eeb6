% A failure-driven loop over 1,000,000 asserted facts.
fill :- repeat(1000000), assertz(fact(1)), fail.
fill.
walk :- fact(X), X < 0, write(X), fail.
walk.
bench :- fill, walk, walk, count(fact(_), C), write(C), nl.
