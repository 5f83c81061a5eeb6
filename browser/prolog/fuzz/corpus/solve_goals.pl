repeat, fail.
G = call(G), call(G).
G = (true, G), G.
X = f(X), Y = f(Y), X = Y.
\+ \+ (X = f(X, a), Y = f(Y, a), X = Y).
count((repeat(10) ; true), N).
group(X, (X = 1 ; X = 2 ; X = 1)).
(fail -> true ; repeat(3)), !.
execute((repeat(5), !)).
call((repeat(1000000), fail)).
