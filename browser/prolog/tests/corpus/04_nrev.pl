% Naive reverse.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
%? nrev([1,2,3,4,5,6,7,8,9,10], R)
%? nrev([], R)
