% Naive reverse of a 30-element list, 20,000 times in a failure-driven loop.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
data([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30]).
bench :- (repeat(20000), data(L), nrev(L, _), fail ; true), data(L), nrev(L, R), R = [X|_], write(X), nl.
