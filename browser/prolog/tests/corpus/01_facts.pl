% Facts and conjunctions over them.
parent(tom, bob). parent(tom, liz). parent(bob, ann). parent(bob, pat). parent(pat, jim).
%? parent(tom, X)
%? parent(X, ann)
%? parent(X, Y), parent(Y, jim)
%? parent(liz, X)
