% Cut commits to the first solution and to the clause.
color(red). color(green). color(blue).
first_color(C) :- color(C), !.
max(X, Y, X) :- X >= Y, !.
max(_, Y, Y).
%? first_color(C)
%? max(3, 7, M)
%? max(9, 2, M)
