% Clause heads matched by the ops stored with them (hf: every compound
% argument holds no compound) and the same heads made to take the general
% unifier by an extra argument holding a compound inside a compound (hg):
% every kind of goal argument against every kind of head argument, shared
% variables on either side, the anonymous variable, and the compound
% arities around the ops' limit.
hf(a, 1, f(X, b, 2, _), X, Y, Y, [H|T], H, T) :- true.
hg(a, 1, f(X, b, 2, _), X, Y, Y, [H|T], H, T, w(w(0))) :- true.
hf_open(A, B, P, Q, R, D, E, F, G, H, I) :- hf(A, B, C, D, E, F, G, H, I), C = f(P, Q, R, _).
hg_open(A, B, P, Q, R, D, E, F, G, H, I) :- hg(A, B, C, D, E, F, G, H, I, w(w(0))), C = f(P, Q, R, _).
pair(p(X, X), X) :- true.
pair_g(p(X, X), X, w(w(0))) :- true.
lst([X, Y|Z], X, Y, Z) :- true.
lst_g([X, Y|Z], X, Y, Z, w(w(0))) :- true.
wide(A0, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11, A12, A13, A14, A15, A16, A17, A18, A19, A20, A21, A22, A23, A24, A25, A26, A27, A28, A29, A30, A31, A32, A33, last) :- true.
wide_g(A0, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11, A12, A13, A14, A15, A16, A17, A18, A19, A20, A21, A22, A23, A24, A25, A26, A27, A28, A29, A30, A31, A32, A33, last, w(w(0))) :- true.
xs(0, []) :- !.
xs(N, [x|T]) :- M is N - 1, xs(M, T).
big(N, G) :- xs(N, [_|L]), H =.. [g, Z|L], assertz((bigh(H, Z) :- true)), xs(N, [_|K]), G =.. [g, A|K].
big_try(N, A) :- big(N, G), bigh(G, 7), arg(1, G, A).
big_miss(N) :- big(N, _), xs(N, [_, _|K]), G =.. [g, 7, y|K], bigh(G, 7).
%? hf(a, 1, f(7, b, 2, z), D, 5, F, [1, 2], H, T)
%? hg(a, 1, f(7, b, 2, z), D, 5, F, [1, 2], H, T, w(w(0)))
%? hf(a, 1, f(V, b, 2, V), V, W, W, L, 3, [4]), V = 9, W = 8
%? hg(a, 1, f(V, b, 2, V), V, W, W, L, 3, [4], w(w(0))), V = 9, W = 8
%? hf(_, _, _, _, _, _, _, _, _)
%? hg(_, _, _, _, _, _, _, _, _, _)
%? hf(a, 1, f(1, b, 2, _), 2, _, _, _, _, _)
%? hg(a, 1, f(1, b, 2, _), 2, _, _, _, _, _, w(w(0)))
%? hf(b, 1, _, _, _, _, _, _, _)
%? hg(b, 1, _, _, _, _, _, _, _, w(w(0)))
%? hf(a, 2, _, _, _, _, _, _, _)
%? hg(a, 2, _, _, _, _, _, _, _, w(w(0)))
%? hf(a, a, _, _, _, _, _, _, _)
%? hg(a, a, _, _, _, _, _, _, _, w(w(0)))
%? hf(1, 1, _, _, _, _, _, _, _)
%? hg(1, 1, _, _, _, _, _, _, _, w(w(0)))
%? hf(a, f(1), _, _, _, _, _, _, _)
%? hg(a, f(1), _, _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, g(1, b, 2, z), _, _, _, _, _, _)
%? hg(a, 1, g(1, b, 2, z), _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, f(1, b, 2), _, _, _, _, _, _)
%? hg(a, 1, f(1, b, 2), _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, f(1, c, 2, z), _, _, _, _, _, _)
%? hg(a, 1, f(1, c, 2, z), _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, f(1, b, 3, z), _, _, _, _, _, _)
%? hg(a, 1, f(1, b, 3, z), _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, f(1, 2, b, z), _, _, _, _, _, _)
%? hg(a, 1, f(1, 2, b, z), _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, f(1, f(b), 2, z), _, _, _, _, _, _)
%? hg(a, 1, f(1, f(b), 2, z), _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, a, _, _, _, _, _, _)
%? hg(a, 1, a, _, _, _, _, _, _, w(w(0)))
%? hf(a, 1, f(X, b, 2, z), g(Y), _, _, _, _, _), X = g(Q), Y = 1
%? hg(a, 1, f(X, b, 2, z), g(Y), _, _, _, _, _, w(w(0))), X = g(Q), Y = 1
%? hf(a, 1, f(X, b, 2, z), X, Y, Y, [], _, _)
%? hg(a, 1, f(X, b, 2, z), X, Y, Y, [], _, _, w(w(0)))
%? hf(a, 1, f(X, b, 2, z), Y, Y, X, [Y|Z], 5, Z), Z = []
%? hg(a, 1, f(X, b, 2, z), Y, Y, X, [Y|Z], 5, Z, w(w(0))), Z = []
%? X = 3, hf(a, 1, f(X, b, 2, z), 3, 4, 4, [X], 3, [])
%? X = 3, hg(a, 1, f(X, b, 2, z), 3, 4, 4, [X], 3, [], w(w(0)))
%? X = 3, hf(a, 1, f(X, b, 2, z), 4, _, _, _, _, _)
%? X = 3, hg(a, 1, f(X, b, 2, z), 4, _, _, _, _, _, w(w(0)))
%? X = f(1, b, 2, z), hf(a, 1, X, D, 1, 1, [a|b], H, T)
%? X = f(1, b, 2, z), hg(a, 1, X, D, 1, 1, [a|b], H, T, w(w(0)))
%? N is 2 - 1, hf(a, N, f(M, b, 2, z), D, _, _, _, _, _), M is 1 + 1
%? N is 2 - 1, hg(a, N, f(M, b, 2, z), D, _, _, _, _, _, w(w(0))), M is 1 + 1
%? pair(p(A, B), C), A = 1
%? pair_g(p(A, B), C, w(w(0))), A = 1
%? pair(p(1, 2), C)
%? pair_g(p(1, 2), C, w(w(0)))
%? pair(A, 1), A = p(B, C)
%? pair_g(A, 1, w(w(0))), A = p(B, C)
%? pair(p(A, B), A), A = 2
%? pair_g(p(A, B), A, w(w(0))), A = 2
%? lst([1, 2, 3], X, Y, Z)
%? lst_g([1, 2, 3], X, Y, Z, w(w(0)))
%? lst([1], X, Y, Z)
%? lst_g([1], X, Y, Z, w(w(0)))
%? lst(L, 1, 2, []), L = [P|Q]
%? lst_g(L, 1, 2, [], w(w(0))), L = [P|Q]
%? lst([A, B|C], 1, 2, [3])
%? lst_g([A, B|C], 1, 2, [3], w(w(0)))
%? big_try(255, A)
%? big_try(256, A)
%? big_try(300, A)
%? big_miss(255)
%? big_miss(256)
%? hf_open(A, B, P, Q, R, D, E, F, G, H, I), P = 1, E = e, G = [g|t]
%? hg_open(A, B, P, Q, R, D, E, F, G, H, I), P = 1, E = e, G = [g|t]
%? wide(A0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, A31, A32, A33, L), A0 = 0, A31 = 31, A32 = 32, A33 = 33
%? wide_g(A0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, A31, A32, A33, L, w(w(0))), A0 = 0, A31 = 31, A32 = 32, A33 = 33
%? wide(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, L)
%? wide_g(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, L, w(w(0)))
