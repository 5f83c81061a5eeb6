% SWI-Prolog's side of the random-program comparison (plfuzz.py), run as
%   swipl --traditional plfuzz_swipl.pl SECONDS
% Reads program file names from standard input, one a line. Each program is
% loaded into a module of its own the way the engine consults a file: its
% clauses are appended in order and its directives run as they come. Then
% main/0 runs to its end and the driver prints what plrun prints for the goal
% `main`: the program's own output, "true" per solution, then "yes N", "no",
% "error C" (the engine's error class) or "timeout" after SECONDS; and at last
% the line "%%end", so that the reader knows the program is done.
:- initialization(main, main).

% The engine's stored tables behave as plain dynamic predicates here: under
% the logical update view a walk of either sees the tuples or clauses live
% when it began.
:- module_transparent db_define/2, db_define/3, db_ext/1, db_index/2, db_size/2.
db_define(Name/Arity, _) :- context_module(M), dynamic(M:Name/Arity).
db_define(Name/Arity, _, _) :- context_module(M), dynamic(M:Name/Arity).
db_ext(Name/Arity) :- context_module(M), dynamic(M:Name/Arity).
db_index(_, _).
db_size(_, _).

% count/2: the number of solutions of a goal.
:- meta_predicate count(0, ?).
count(Goal, N) :- aggregate_all(count, Goal, N).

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
    ;   format(atom(M), 'plfuzz~w', [K]),
        atom_codes(File, Line),
        run_file(File, M, Seconds),
        format("%%end~n"),
        flush_output,
        wipe(M),
        K1 is K + 1,
        serve(Seconds, K1)
    ).

run_file(File, M, Seconds) :-
    set_prolog_flag(M:unknown, fail),
    (   catch(load(File, M), _, fail)
    ->  nb_setval(plfuzz_solutions, 0),
        catch(call_with_time_limit(Seconds, solve_main(M)), E2, true),
        (   var(E2)
        ->  nb_getval(plfuzz_solutions, N),
            (   N > 0 -> format("yes ~w~n", [N]) ; format("no~n") )
        ;   report(E2)
        )
    ;   format("cannot consult~n")
    ).

solve_main(M) :-
    (   M:main,
        nb_getval(plfuzz_solutions, N0), N is N0 + 1, nb_setval(plfuzz_solutions, N),
        write(true), nl,
        fail
    ;   true
    ).

load(File, M) :-
    setup_call_cleanup(open(File, read, S), load_terms(S, M), close(S)).

load_terms(S, M) :-
    read_term(S, T, [module(M)]),
    (   T == end_of_file
    ->  true
    ;   store(T, M),
        load_terms(S, M)
    ).

% A failing directive is passed over, as the engine's consult does.
store((:- D), M) :- !, ( M:D -> true ; true ).
store(T, M) :- assertz(M:T).

% Error classes as the engine numbers them.
report(time_limit_exceeded) :- !, format("timeout~n").
report(error(evaluation_error(_), _)) :- !, format("error 6~n").
report(error(type_error(evaluable, _), _)) :- !, format("error 6~n").
report(error(instantiation_error, _)) :- !, format("error 4~n").
report(error(type_error(_, _), _)) :- !, format("error 4~n").
report(error(permission_error(_, _, _), _)) :- !, format("error 8~n").
report(error(resource_error(_), _)) :- !, format("error 101~n").
report(E) :- format("error 3~n"), print_message(error, E).

wipe(M) :-
    forall(( current_predicate(M:Name/Arity),
             functor(H, Name, Arity),
             \+ predicate_property(M:H, imported_from(_)) ),
           abolish(M:Name/Arity)).
