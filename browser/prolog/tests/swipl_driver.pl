% Runs one goal in SWI-Prolog the way plrun runs it in the engine: one line
% per solution with the goal's named variables (Name=Value, tab-separated,
% written with write/1) or "true", then "yes N", "no" or "error N".
%   swipl --traditional swipl_driver.pl FILE GOAL
:- initialization(main, main).

main :-
    current_prolog_flag(argv, Argv),
    append(_, [File, GoalText], Argv),
    main_run(File, GoalText).

main_run(File, GoalText) :-
    set_prolog_flag(character_escapes, false),
    consult(File),
    atom_to_term(GoalText, Goal, Bindings),
    nb_setval(solutions, 0),
    catch(solve_all(Goal, Bindings), E, (report(E), halt(1))),
    nb_getval(solutions, N),
    (   N > 0 -> format("yes ~w~n", [N]) ; format("no~n") ),
    halt(0).

solve_all(Goal, Bindings) :-
    (   call(Goal),
        nb_getval(solutions, N0), N is N0 + 1, nb_setval(solutions, N),
        print_bindings(Bindings),
        fail
    ;   true
    ).

print_bindings([]) :- !, write(true), nl.
print_bindings(Bs) :- print_each(Bs), nl.

print_each([N=V]) :- !, write(N), write(=), write(V).
print_each([N=V|Bs]) :- write(N), write(=), write(V), put_code(9), print_each(Bs).

report(error(evaluation_error(_), _)) :- !, format("error 6~n").
report(error(type_error(evaluable, _), _)) :- !, format("error 6~n").
report(error(instantiation_error, _)) :- !, format("error 4~n").
report(error(type_error(_, _), _)) :- !, format("error 4~n").
report(_) :- format("error 3~n").
