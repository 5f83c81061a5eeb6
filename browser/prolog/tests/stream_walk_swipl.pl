% SWI-Prolog's side of stream_walk.py: runs goals the way plrun -e runs them.
%   swipl --traditional stream_walk_swipl.pl -- PROGRAM < GOALS
% Consults PROGRAM, then solves each line of GOALS in a process of its own
% (forked) whose standard input is /dev/null. Per goal: what the goal wrote,
% one line with the goal's named variables (Name=Value, tab-separated,
% written with write/1) or "true", then "yes 1", "no" or "error N" (5 for a
% file that cannot be opened); then "%%end exit N". walk_seeing/1 and
% walk_telling/1 give the names plrun's seeing/1 and telling/1 give: the
% file's name, user_input or user_output.
% The process keeps to one thread (no garbage collection thread, no alarms):
% a child forked while another thread held a lock would wait for ever.
:- use_module(library(unix)).
:- initialization(main, main).
:- dynamic p/1.
:- multifile p/1.

main :-
    set_prolog_flag(gc_thread, false),
    current_prolog_flag(argv, Argv),
    append(_, [Program], Argv),
    set_prolog_flag(character_escapes, false),
    consult(Program),
    read_string(user_input, _, Text),
    split_string(Text, "\n", "", Lines),
    forall(( member(Line, Lines), string_length(Line, Length), Length > 0 ), run_one(Line)).

run_one(Line) :-
    flush_output(user_output),
    fork(Pid),
    (   Pid == child
    ->  child(Line)
    ;   wait(Pid, Status),
        (   Status = exited(N) -> format("%%end exit ~w~n", [N])
        ;   format("%%end ~w~n", [Status])
        ),
        flush_output(user_output)
    ).

child(Line) :-
    open('/dev/null', read, Null),
    set_stream(Null, alias(user_input)),
    set_input(Null),
    term_string(Goal, Line, [variable_names(Bindings)]),
    catch(once_or_none(Goal, Found), E, true),
    (   nonvar(E)
    ->  report(E), halt(1)
    ;   Found == yes
    ->  print_bindings(Bindings), format(user_output, "yes 1~n", []), halt(0)
    ;   format(user_output, "no~n", []), halt(0)
    ).

once_or_none(Goal, yes) :- call(Goal), !.
once_or_none(_, no).

print_bindings([]) :- !, format(user_output, "true~n", []).
print_bindings(Bs) :- print_each(Bs), nl(user_output).

print_each([N=V]) :- !, format(user_output, "~w=~w", [N, V]).
print_each([N=V|Bs]) :- format(user_output, "~w=~w\t", [N, V]), print_each(Bs).

report(error(existence_error(source_sink, _), _)) :- !, format(user_output, "error 5~n", []).
report(error(permission_error(_, _, _), _)) :- !, format(user_output, "error 5~n", []).
report(E) :- print_message(error, E), format(user_output, "error 3~n", []).

stream_name(user, Console, Console) :- !.
stream_name(S, _, Name) :- is_stream(S), stream_property(S, file_name(Name)), !.
stream_name(S, _, S).

walk_seeing(Name) :- seeing(S), stream_name(S, user_input, Name).
walk_telling(Name) :- telling(S), stream_name(S, user_output, Name).
