% Length with an accumulator and arithmetic.
len([], N, N).
len([_|T], A, N) :- A1 is A + 1, len(T, A1, N).
%? len([a,b,c,d], 0, N)
%? len([], 0, N)
