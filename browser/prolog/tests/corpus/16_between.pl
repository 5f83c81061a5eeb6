% Counting loops written by hand.
btw(L, H, L) :- L =< H.
btw(L, H, X) :- L < H, L1 is L + 1, btw(L1, H, X).
sum([], 0).
sum([H|T], S) :- sum(T, S1), S is S1 + H.
%? btw(1, 5, X)
%? sum([1,2,3,4,5,6,7,8,9,10], S)
