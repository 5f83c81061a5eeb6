% Disjunction in bodies and goals.
p(X) :- (X = 1 ; X = 2 ; X = 3).
q(X, Y) :- (X > 0, Y = pos ; X < 0, Y = neg ; X =:= 0, Y = zero).
%? p(X)
%? q(5, Y)
%? q(-5, Y)
%? q(0, Y)
