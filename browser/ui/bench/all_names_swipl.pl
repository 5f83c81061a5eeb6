% All Names over the rule file and the facts, solved and sorted descending by
% qualified name: prints the rows, the processor seconds and the peak
% resident set in kB.
%   swipl --traditional all_names_swipl.pl RULES FACTS
:- initialization(main, main).

:- op(0, fx, public).
:- op(0, fx, volatile).
:- redefine_system_predicate(public(_)).
:- redefine_system_predicate(volatile(_)).

db_define(Name/Arity, _) :- dynamic(Name/Arity).

main :-
    current_prolog_flag(argv, Argv),
    append(_, [Rules, Facts], Argv),
    set_prolog_flag(character_escapes, false),
    style_check(-singleton),
    consult(Rules),
    consult(Facts),
    ignore(load_pdinterface(done)),
    statistics(cputime, T0),
    findall(Q-row(ID, Name, Q, Kind), eval_and_call((all_names(ID, Name, Q, Kind), true, true)), Rows),
    msort(Rows, Ascending),
    reverse(Ascending, Sorted),
    length(Sorted, N),
    statistics(cputime, T1),
    T is T1 - T0,
    read_file_to_string('/proc/self/status', S, []),
    sub_string(S, B, _, _, 'VmHWM:'), sub_string(S, B, 40, _, L),
    split_string(L, " \t\n", " \t\n", Parts), nth0(1, Parts, KB),
    format("~w ~w ~w~n", [N, T, KB]),
    halt(0).
