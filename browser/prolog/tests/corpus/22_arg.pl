% arg/3 and walking arguments.
args(T, L) :- functor(T, _, N), args(1, N, T, L).
args(I, N, _, []) :- I > N, !.
args(I, N, T, [A|As]) :- arg(I, T, A), I1 is I + 1, args(I1, N, T, As).
%? arg(2, f(a, b, c), X)
%? arg(4, f(a, b, c), X)
%? args(date(2024, 12, 31), L)
