% Towers of Hanoi, printing the moves.
hanoi(0, _, _, _) :- !.
hanoi(N, A, B, C) :- M is N - 1, hanoi(M, A, C, B), write(A), write('-'), write(B), nl, hanoi(M, C, B, A).
%? hanoi(3, left, right, middle)
