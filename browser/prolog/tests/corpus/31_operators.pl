% Terms built with operators and written back.
%? X = (a :- b, c ; d)
%? X = f(1 + 2 * 3, (4 + 5) * 6)
%? X = [a = b, c < d, e =:= f]
%? X = (1 - 2) - 3
