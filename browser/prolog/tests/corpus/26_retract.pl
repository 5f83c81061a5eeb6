% Retracting facts the query does not iterate.
:- dynamic(stock/2).
stock(apple, 3).
stock(pear, 5).
stock(plum, 0).
%? retract(stock(pear, _)), stock(X, N)
%? retract(stock(apple, N))
%? retract(stock(kiwi, _))
