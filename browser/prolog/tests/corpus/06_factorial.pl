% Factorial with a cut.
fact(0, 1) :- !.
fact(N, F) :- M is N - 1, fact(M, G), F is N * G.
%? fact(5, F)
%? fact(10, F)
%? fact(0, F)
