% Integer arithmetic: precedence, division and mod.
%? X is 1 + 2 * 3 - 4
%? X is 7 - 2 * 3
%? X is (-7) + 2
%? X is 7 mod 3
%? X is (2 + 3) * (4 - 1)
%? X is 100 - 7 * 7 + 100 mod 7
%? X is - (3 + 4)
