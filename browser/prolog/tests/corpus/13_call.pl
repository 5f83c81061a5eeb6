% call/1 with built goals and conjunctions.
p(1). p(2).
twice(G) :- call(G), call(G).
%? G = p(X), call(G)
%? call((p(X), X > 1))
%? twice(p(1))
%? X = write(hello), call(X), nl
