% Double-quoted strings are code lists.
len([], 0).
len([_|T], N) :- len(T, M), N is M + 1.
%? X = "abc"
%? len("hello", N)
%? "ab" = [A|B]
