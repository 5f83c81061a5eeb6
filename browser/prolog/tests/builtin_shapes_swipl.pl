% SWI-Prolog's side of builtin_shapes.py, run as
%   swipl --traditional builtin_shapes_swipl.pl SECONDS
% Reads goals from standard input, one a line, and answers each as plrun -e
% does: a line per solution with the goal's named variables (Name=Value,
% tab-separated, written with write/1; "cyclic" instead when a value is a
% cyclic term) or "true", at most five solutions ("more" when there is a
% sixth), then "yes N", "no", "error C" (the engine's error class) or
% "timeout", and at last a line "%%end". Each goal runs in a module of its
% own, where an undefined predicate fails, and the module is wiped after it.
:- initialization(main, main).

main :-
    current_prolog_flag(argv, Argv),
    append(_, [SecondsText], Argv),
    atom_number(SecondsText, Seconds),
    set_prolog_flag(character_escapes, false),
    serve(Seconds, 0).

serve(Seconds, K) :-
    read_line_to_codes(user_input, Line),
    (   \+ is_list(Line)
    ->  halt(0)
    ;   format(atom(M), 'shapes~w', [K]),
        set_prolog_flag(M:unknown, fail),
        answer(Line, M, Seconds),
        format("%%end exit 0~n"),
        flush_output,
        wipe(M),
        K1 is K + 1,
        serve(Seconds, K1)
    ).

answer(Line, M, Seconds) :-
    atom_codes(Text, Line),
    read_term_from_atom(Text, Goal, [variable_names(Bindings)]),
    nb_setval(shapes_solutions, 0),
    catch(call_with_time_limit(Seconds, solve(M:Goal, Bindings)), E, true),
    (   var(E)
    ->  nb_getval(shapes_solutions, N),
        (   N > 0 -> format("yes ~w~n", [N]) ; format("no~n") )
    ;   E == more
    ->  format("more~nyes 5~n")
    ;   report(E)
    ).

solve(Goal, Bindings) :-
    (   call(Goal),
        nb_getval(shapes_solutions, N0),
        (   N0 =:= 5 -> throw(more) ; true ),
        N is N0 + 1, nb_setval(shapes_solutions, N),
        print_bindings(Bindings),
        fail
    ;   true
    ).

print_bindings([]) :- !, write(true), nl.
print_bindings(Bs) :- \+ acyclic_term(Bs), !, write(cyclic), nl.
print_bindings(Bs) :- print_each(Bs), nl.

print_each([N=V]) :- !, write(N), write(=), write(V).
print_each([N=V|Bs]) :- write(N), write(=), write(V), put_code(9), print_each(Bs).

% Error classes as the engine numbers them.
report(time_limit_exceeded) :- !, format("timeout~n").
report(error(evaluation_error(_), _)) :- !, format("error 6~n").
report(error(type_error(evaluable, _), _)) :- !, format("error 6~n").
report(error(instantiation_error, _)) :- !, format("error 4~n").
report(error(type_error(_, _), _)) :- !, format("error 4~n").
report(error(permission_error(_, _, _), _)) :- !, format("error 8~n").
report(error(resource_error(_), _)) :- !, format("error 101~n").
report(_) :- format("error 3~n").

wipe(M) :-
    forall(( current_predicate(M:Name/Arity),
             functor(H, Name, Arity),
             \+ predicate_property(M:H, imported_from(_)) ),
           abolish(M:Name/Arity)).
