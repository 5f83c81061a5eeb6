a :- b, c ; d -> e.
X is 1 + 2 * 3 - 4.
