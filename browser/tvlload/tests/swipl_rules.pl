% Runs goals over the rule file in SWI-Prolog the way tvlrun runs them in the
% engine: one line per solution with the goal's named variables (Name=Value,
% tab-separated, written with writeq/1), then "yes N", "no" or "error".
%   swipl --traditional swipl_rules.pl RULES FACTS GOALS
% The engine's stored-table declarations become dynamic declarations here;
% the two attribute filters whose names SWI-Prolog keeps for itself are
% redefined in the user module and lose their prefix operators, which the
% engine does not have.
:- initialization(main, main).

:- op(0, fx, public).
:- op(0, fx, volatile).

:- redefine_system_predicate(public(_)).
:- redefine_system_predicate(volatile(_)).

db_define(Name/Arity, _) :- dynamic(Name/Arity).

main :-
    current_prolog_flag(argv, Argv),
    append(_, [Rules, Facts, Goals], Argv),
    set_prolog_flag(character_escapes, false),
    style_check(-singleton),
    consult(Rules),
    consult(Facts),
    read_file_to_string(Goals, Text, []),
    split_string(Text, "\n", "", Lines),
    forall(( member(L, Lines), string_length(L, N), N > 0 ), run_goal(L)),
    halt(0).

run_goal(Line) :-
    term_string(Goal, Line, [variable_names(Bindings)]),
    nb_setval(solutions, 0),
    catch(solve_all(Goal, Bindings), E, (format(user_error, "~q~n", [E]), format("error~n"), fail)),
    !,
    nb_getval(solutions, N),
    (   N > 0 -> format("yes ~w~n", [N]) ; format("no~n") ).
run_goal(_).

solve_all(Goal, Bindings) :-
    (   call(Goal),
        nb_getval(solutions, N0), N is N0 + 1, nb_setval(solutions, N),
        print_bindings(Bindings),
        fail
    ;   true
    ).

print_bindings([]) :- !, write(true), nl.
print_bindings(Bs) :- print_each(Bs), nl.

print_each([N=V]) :- !, write(N), write(=), writeq(V).
print_each([N=V|Bs]) :- write(N), write(=), writeq(V), put_code(9), print_each(Bs).
