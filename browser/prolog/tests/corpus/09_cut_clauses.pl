% Cut removes later clauses; failure after a cut fails the call.
t(X) :- X = 1, !, fail.
t(2).
s(a). s(b). s(c).
u(X) :- s(X), !.
u(z).
%? t(1)
%? t(X)
%? t(2)
%? u(X)
