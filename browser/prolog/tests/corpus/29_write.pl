% Output from the goal, interleaved with the answers.
show([]).
show([H|T]) :- write(H), nl, show(T).
%? show([one, two, three])
%? write(f(x, [1, 2])), nl
%? X = 1, write(X), nl ; X = 2, write(X), nl
