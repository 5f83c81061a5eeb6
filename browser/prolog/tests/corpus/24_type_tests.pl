% Type tests.
kind(X, var) :- var(X), !.
kind(X, int) :- integer(X), !.
kind(X, atom) :- atom(X), !.
kind(_, compound).
%? kind(_, K)
%? kind(3, K)
%? kind(foo, K)
%? kind(f(x), K)
%? atomic(a), atomic(1), nonvar(f(_)), var(_)
%? atom([])
