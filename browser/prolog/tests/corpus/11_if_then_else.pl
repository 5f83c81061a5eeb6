% If-then-else.
sign(X, S) :- (X > 0 -> S = plus ; X < 0 -> S = minus ; S = zero).
classify(X, C) :- (integer(X) -> C = int ; atom(X) -> C = atom ; C = other).
%? sign(3, S)
%? sign(-3, S)
%? sign(0, S)
%? classify(1, C)
%? classify(a, C)
%? classify(f(x), C)
