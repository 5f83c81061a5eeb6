% What the engine has built in and SWI-Prolog names otherwise.
repeat(N) :- between(1, N, _).
count(G, N) :- aggregate_all(count, G, N).
