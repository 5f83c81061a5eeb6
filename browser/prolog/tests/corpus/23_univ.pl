% =.. in both directions.
%? f(a, b) =.. L
%? X =.. [point, 1, 2]
%? foo =.. L
%? X =.. [foo]
%? [1,2] =.. L
