% Failure-driven loops with side effects.
item(a). item(b). item(c).
all :- item(X), write(X), nl, fail.
all.
%? all
%? item(X), write(X), fail
