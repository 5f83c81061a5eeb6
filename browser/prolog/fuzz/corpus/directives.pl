:- mode p(+).
f((a,b)) :- \+ g, X =.. [f|Y], Z = (a :- b).
