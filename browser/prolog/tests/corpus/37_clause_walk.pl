% Clause walks by first-argument key: clauses that may match separated by
% runs of 0 to 6 that cannot (around the walk's look-ahead), variables and
% compound terms as first arguments, and bodies opened by cuts and tests,
% including a cut reached through a variable (it cuts none of the goals
% after it; that it cuts the clause's alternatives is a pinned divergence),
% errors raised by an opened body, and cuts inside \+ and call/1.
k(a, 1).
k(a, 2).
k(b, 1). k(a, 3).
k(b, 1). k(c, 1). k(a, 4).
k(b, 1). k(c, 1). k(d, 1). k(a, 5).
k(b, 1). k(c, 1). k(d, 1). k(e, 1). k(a, 6).
k(b, 1). k(c, 1). k(d, 1). k(e, 1). k(f, 1). k(a, 7).
k(b, 1). k(c, 1). k(d, 1). k(e, 1). k(f, 1). k(g, 1). k(a, 8).
k(X, 9) :- X = z.
k(f(a), 10).
k(f(X), 11) :- X = b.
k(1, 12). k(2, 13). k(1, 14).
down(0, done) :- !.
down(N, R) :- N > 0, M is N - 1, down(M, R).
down(_, never).
sign(X, neg) :- X < 0, !.
sign(0, zero) :- !.
sign(_, pos).
mem(X, [X|_]).
mem(X, [_|T]) :- mem(X, T).
cut_var(G, X) :- G, mem(X, [1, 2]).
only(X) :- X = 1, !, fail.
only(_).
err(a, X) :- X is foo + 1.
err(b, 1).
err(a, 2).
err2(a, X) :- 1 < 2, !, X is 1 / 0.
err2(a, 2).
z(a, 1) :- \+ (!, fail).
z(b, 0). z(c, 0).
z(a, 2) :- call(!), fail.
z(a, 3).
first_z(X) :- z(a, X), !.
first_z(none).
%? k(a, X)
%? k(b, X)
%? k(g, X)
%? k(z, X)
%? k(q, X)
%? k(f(Y), X)
%? k(1, X)
%? k(2, X)
%? k(3, X)
%? k(K, 12)
%? k(K, X)
%? k(a, X), X > 4, !
%? down(5, R)
%? down(100000, R), !
%? sign(-3, S)
%? sign(0, S)
%? sign(7, S)
%? cut_var(!, X)
%? G = !, cut_var(G, X)
%? only(1)
%? only(2)
%? err(a, X)
%? err(b, X)
%? err2(a, X)
%? z(a, X)
%? first_z(X)
