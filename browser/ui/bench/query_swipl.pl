% The window goals of the query benchmark over the rule file and the facts:
% each row's goals solved, the shown column of every answer formatted, the
% answers sorted as the window sorts them. Prints per row the answers and
% the processor seconds, then the peak resident set in kB.
%   swipl --traditional query_swipl.pl RULES FACTS GOALS
% GOALS holds row(Label, ShownColumn, Order, GoalTexts) terms; Order is
% ascending, descending or none.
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
    ignore(load_pdinterface(done)),
    read_file_to_terms(Goals, Rows, []),
    forall(member(row(_, Shown, Order, Texts), Rows), run_row(Shown, Order, Texts)),
    read_file_to_string('/proc/self/status', S, []),
    sub_string(S, B, _, _, 'VmHWM:'), sub_string(S, B, 40, _, L),
    split_string(L, " \t\n", " \t\n", Parts), nth0(1, Parts, KB),
    format("~w~n", [KB]),
    halt(0).

run_row(Shown, Order, Texts) :-
    statistics(cputime, T0),
    foldl(run_goal(Shown, Order), Texts, 0, N),
    statistics(cputime, T1),
    T is T1 - T0,
    format("~w ~w~n", [N, T]).

run_goal(Shown, Order, Text, N0, N) :-
    read_term_from_atom(Text, Goal, [variable_names(Vs)]),
    memberchk(Shown = V, Vs),
    findall(K-Vs, (call(Goal), format(atom(K), '~w', [V])), Answers),
    order(Order, Answers, Sorted),
    length(Sorted, Count),
    N is N0 + Count.

order(none, Answers, Answers).
order(ascending, Answers, Sorted) :- msort(Answers, Sorted).
order(descending, Answers, Sorted) :- msort(Answers, Ascending), reverse(Ascending, Sorted).
