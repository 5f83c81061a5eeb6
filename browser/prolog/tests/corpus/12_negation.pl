% Negation as failure.
bird(tweety). bird(polly). penguin(polly).
flies(X) :- bird(X), \+ penguin(X).
%? flies(X)
%? \+ flies(polly)
%? \+ bird(tweety)
