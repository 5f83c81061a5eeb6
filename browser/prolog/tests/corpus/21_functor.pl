% functor/3 both ways.
%? functor(foo(a, b, c), N, A)
%? functor(abc, N, A)
%? functor(7, N, A)
%? functor(T, pt, 2), T = pt(X, Y), X = 1, Y = 2
