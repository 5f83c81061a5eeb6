# The toolset's two commands: `make run` and `make test`.
# Both run scripts/bootstrap first (missing Debian packages, CMake configure).
# `make run` uses an optimized build of its own (build-release, no sanitizers)
# and builds only what the samples run; `make test` uses the sanitized build.

JOBS     ?= $(shell nproc)
BUILD    ?= build
RELEASE  ?= build-release
FUZZ_SECONDS ?= 60
# VORNDALE's long walk takes every VORNDALE_WALK_STRIDE-th zoom step (1: all).
VORNDALE_WALK_STRIDE ?= 1
# The random Prolog programs `make fuzz` compares with SWI-Prolog: from seed
# PLFUZZ_FIRST on (by default one taken from the clock, printed), at most
# PLFUZZ_PROGRAMS of them, none started after PLFUZZ_SECONDS (0: no limit).
PLFUZZ_PROGRAMS ?= 10000
PLFUZZ_SECONDS ?= 0
# Seconds per program: the fuzz build's plrun (sanitizers and coverage) runs
# the heaviest programs about twelve times slower than a release one.
PLFUZZ_TIMEOUT ?= 120
PLFUZZ_FIRST ?= $(shell date +%s)

# `make oracle-coverage`: the random-program check's programs (CTest's seed
# set, then ORACLE_PROGRAMS more from seed ORACLE_FIRST) in a gcov build of
# their own; prints line and branch coverage of KQ's driver and code
# generator and every function and case label no program reached.
ORACLE_PROGRAMS ?= 400
ORACLE_FIRST ?= 100000
# `make oracle-run`: ORACLE_RUN programs from seed ORACLE_RUN_FIRST, each
# under every configuration, in pieces of 125 seeds, JOBS processes at a time
# in the optimized build (a fresh process a piece: the emulator library
# crashes after some thousands of programs in one process); prints each
# mismatch with its seed, configuration and shrunk program, and each piece's
# summary (the output of the piece from seed A is kept in
# RELEASE/oracle/A.txt; a piece that ended without its summary is named).
ORACLE_RUN ?= 10000
ORACLE_RUN_FIRST ?= 200000
# `make oracle-enum`: the bounded-exhaustive check (kqoracle --enum): every
# combination of forms of each dimension (operations, conversions, shift
# counts, pairs, chains and trees of operations, calls, variable argument
# lists, exits, x87 values kept across calls, 16:32 pointers, addresses of
# symbols of every storage class), each program at every level plain and with one variant of
# the option slots, in the optimized build, in ORACLE_ENUM_PIECES pieces
# (a fresh process each) JOBS at a time; prints each mismatching case, the
# number of cases, programs and runs and the wall time (the output of piece
# K is kept in RELEASE/oracle-enum/K.txt). ORACLE_ENUM_ARGS: more kqoracle
# arguments (--dims D,..., --config C instead of the rotation).
# ORACLE_ENUM_RESUME=1 keeps the pieces a stopped run of the same arguments
# finished and runs the others (with more JOBS, say).
ORACLE_ENUM_PIECES ?= 400
ORACLE_ENUM_ARGS ?= --rotate --show 1
ORACLE_ENUM_RESUME ?=
# `make oracle-enum-cgint`: the bounded-exhaustive check's dimensions of
# inline integer code (divisions by constants of every class, bit-field
# stores of every width and position, fills and block copies of every size
# and displacement, switches on every selector type with cases at the ends
# of the ranges), whole, in ORACLE_ENUM_PIECES pieces JOBS at a time; prints
# each mismatching case, the number of cases, programs and runs and the time.
# `make oracle-folds`: the bounded-exhaustive check's dimensions of what the
# optimizer folds and how it passes parameters (`folds`: every integer
# operation with a constant of every class on either side; `subs`: loads
# and stores through subscripts of every stride, lower bound and index form;
# `regparams`: linkage-1 functions of every short signature, two in a row;
# `datarec`: statics initialised by data records of every element kind,
# repeat, gap and order; `stmts`: every three statements among constant
# jumps, gotos, values thrown away and a store; `locals`: three automatic
# variables of every type written and read back),
# each program at every level plain and with one variant of the option
# slots, in one process of the optimized build; prints each mismatching
# case, the number of cases, programs and runs and the time.
# `make oracle-trees`: the bounded-exhaustive check's dimensions of what the
# tree builder and the statement lists make of the IL (`members`: a member
# of a member of every type, of a static or an automatic aggregate, written
# and read by every record class, opcode 81, an address constant, a pointer
# and an initialiser; `argrecs`: calls, directly and through a pointer,
# whose arguments are given by number around calls nested among them, in
# every order; `listends`: a goto after every kind of list end), each program at every level plain and with one
# variant of the option slots, in two processes of the optimized build;
# prints each mismatching case, the number of cases, programs and runs and
# the time.
# `make walk-kq-names`: the names KQ gives symbols of every kind (public,
# communal, external, defined and external functions of every linkage),
# with a plain, a mixed-case and no name, small and large numbers, with and
# without option A, read back from the object by the test reader and
# compared with a model of the naming rules; prints the cases, the
# differences and the time.
# `make encoder-peer`: every instruction form the encoder emits, assembled
# by GNU as and compared byte for byte, each fix-up where the assembler's
# relocation of its width lies (kqencpeer, optimized build); prints the
# failing forms, the alternatives taken, the count and the time.

.PHONY: run test build tsan fuzz bench release-check gallery screenshots clean bootstrap oracle-coverage oracle-run \
	oracle-enum encoder-peer walk-vorndale walk-install walk-plugins walk-trace walk-engine-files walk-ktvlq walk-ktvl walk-qvrnfix \
	walk-qvrncc walk-loader walk-engine-store walk-engine-kept walk-ktvl-start walk-strpool \
	oracle-enum-cgint oracle-folds oracle-trees walk-kq-names walk-omf-records walk-ktvl-ui \
	oracle-enum-cg walk-unit-records walk-kq-driver walk-engine-reader walk-rule-file walk-ktvl-text walk-ktvl-save \
	oracle-options walk-unload

bootstrap:
	@scripts/bootstrap $(BUILD)

build: bootstrap
	cmake --build $(BUILD) -j $(JOBS)

run:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target samples
	@scripts/run-samples $(RELEASE)

test: build tsan
	scripts/run-tests $(BUILD) --output-on-failure -j $(JOBS)
	scripts/run-tests build-tsan --output-on-failure -j $(JOBS)

# The platform libraries (the Dos core, the window system, the test kit) and
# their tests (the cross-thread stress test among them) under
# ThreadSanitizer, in a build of their own.
tsan:
	@scripts/bootstrap build-tsan --tsan
	cmake --build build-tsan -j $(JOBS)

# Outside CI: the whole optimized build and its tests as a new user meets
# them: ctest, then each gtest program run whole, with TMP and TMPDIR eight
# levels deep; nothing may be left in /tmp.
release-check:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS)
	scripts/release-check $(RELEASE) $(JOBS)

# Outside CI: every walk test (CTest label gallery) with the window detector
# on; the pictures and their findings go to BUILD/gallery, with an index page.
GALLERY = $(BUILD)/gallery
gallery: build
	rm -rf $(GALLERY)
	mkdir -p $(GALLERY)
	@status=0; OS2_PM_DETECT=$(abspath $(GALLERY)) scripts/run-tests $(BUILD) -L gallery --output-on-failure \
	    -j $(JOBS) || status=1; scripts/gallery-index $(GALLERY) || status=1; exit $$status

# Outside CI: VORNDALE's long walk of view operations, in the optimized
# build: every ordered pair of operations (clicks, Space, cursor keys, zoom,
# expand, abridge, the graph-changing commands) with the overview open, at
# every zoom step (or every VORNDALE_WALK_STRIDE-th), on each walk trace, one
# process a trace; each prints its progress and the number of sequences it
# walked. Then the start-up: each way of naming the trace, every sequence
# of up to three actions in the Startup Information dialog, each kind of
# trace. The window's place: every stored field at its bounds, and
# each way a session leaves its place with the profile changed before the
# next one reads it. The graph dialogs: Function Information's times under
# every condition, every sequence of up to three actions in Select Threads,
# Function Search after every sequence of up to two graph changes. Every
# trace of up to three items (calls, returns, a call of id 0, a second
# thread, a user event, time markers) under two depths, stamped or not,
# loaded and built against the loading and building rules (JOBS shares).
# `make test` runs a slice of each but the last (its random traces check the
# same rules).
walk-vorndale:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target vorndale_program_test vorndale_app_test traceload vorndaleq
	printf '%s\n' recursion crossing threads | xargs -P 3 -I{} env VORNDALE_WALK=long \
	    VORNDALE_WALK_STRIDE=$(VORNDALE_WALK_STRIDE) \
	    TOOLSET_SESSION=vorndalewalk.{} $(RELEASE)/tests/vorndale_program_test \
	    --gtest_filter='vorndale/ViewWalk.*/{}'
	VORNDALE_PREFERENCES_WALK=whole VORNDALE_STARTUP_WALK=whole TOOLSET_SESSION=vorndalewalk.preferences \
	    $(RELEASE)/tests/vorndale_program_test --gtest_filter='PreferencesWalk.*:Program.StartupWalk'
	VORNDALE_DIALOGS_WALK=whole TOOLSET_SESSION=vorndalewalk.dialogs $(RELEASE)/tests/vorndale_app_test \
	    --gtest_filter='DialogsTest.*Walk'
	rm -rf $(RELEASE)/enum-walk
	@status=0; for i in $$(seq 0 $$(($(JOBS) - 1))); do \
	  python3 trace/callgraph/tests/random_check.py $(RELEASE)/tests/traceload $(RELEASE)/bin/vorndaleq \
	    trace/recorder/tests $(RELEASE)/enum-walk/$$i --enum 3 --share $$i/$(JOBS) & pids="$$pids $$!"; \
	done; for p in $$pids; do wait $$p || status=1; done; exit $$status

# Outside CI: the trace recorder's walks in the optimized build (`make test`
# walks a slice of each), each printing how many cases it ran, what differed
# and the time: every sequence of up to three trace events on two threads
# (and an exception to end) recorded by ksylvoq, each trace checked against
# its sequence and by the decoder (with the table of which item follows
# which); every field of the debug information at its bounds, the reader's
# tables against a model of the format; every write of the trace file
# failing and falling short in turn; every sequence of up to four user
# actions on the outline against a model of its rules, with the marks saved
# and read back on the same and on a rebuilt program; every sequence of up
# to three outline actions through the window (keys, clicks, menus, scroll
# bar, slider, Default setup) from four start states at two heights against
# what the user relies on: the selection is a row that exists, is drawn
# highlighted and is what the commands act on; every pair of settings
# actions in KSYLVO's dialogs and menu, saved or not, read back in a second
# session after the profile or the program changed; the profile's location
# from every start state through every sequence of up to three actions in
# dialog 900, changed, and read by a second start-up (about an hour).
walk-trace:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target ksylvoq lxgen ksylvo_app_outline_test ksylvo_program_test \
	    trace_common_test
	python3 trace/recorder/tests/event_walk.py $(abspath $(RELEASE))/bin/lxgen $(abspath $(RELEASE))/bin/ksylvoq \
	    $(abspath $(RELEASE))/event-walk --whole --jobs $(JOBS)
	python3 trace/recorder/tests/reader_walk.py $(abspath $(RELEASE))/bin/lxgen $(abspath $(RELEASE))/bin/ksylvoq \
	    $(abspath $(RELEASE))/reader-walk --whole --jobs $(JOBS)
	python3 trace/recorder/tests/write_fail_walk.py $(abspath $(RELEASE))/bin/lxgen \
	    $(abspath $(RELEASE))/bin/ksylvoq $(abspath $(RELEASE))/write-fail-walk --whole
	OUTLINE_WALK=whole TOOLSET_SESSION=outlinewalk $(RELEASE)/tests/ksylvo_app_outline_test \
	    --gtest_filter='OutlineWalk.*'
	OUTLINE_SELECTION_WALK=whole TOOLSET_SESSION=outlineselect $(RELEASE)/tests/ksylvo_app_outline_test \
	    --gtest_filter='OutlineSelectionWalk.*'
	KSYLVO_SETTINGS_WALK=whole TOOLSET_SESSION=settingswalk $(RELEASE)/tests/ksylvo_program_test \
	    --gtest_filter='KsylvoSettingsWalk.*'
	PROFILE_LOCATION_WALK=whole TOOLSET_SESSION=profilewalk $(RELEASE)/tests/trace_common_test \
	    --gtest_filter='*.ProfileLocationWalk'

# Outside CI: the browser's walks of the user's sequences (an exit at every
# point of the start-up and of a new window's first request, with and without
# held requests; every dialog open while a load or an unload waits, closed by
# Esc, Close, Cancel or left to the load; sequences of three List and Text
# window actions against models of the windows), a process a walk case, JOBS
# at a time, in the optimized build; prints the number of sequences per walk,
# the failures and the time. `make test` runs a slice of them.
walk-ktvl:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target browser_walk_test
	KTVL_WALK=all scripts/walk-cases $(RELEASE)/tests/browser_walk_test --jobs $(JOBS)

# Outside CI: the browser windows' own state against models of them: every
# sequence of three Graph window actions (keys, Find, zoom, orientation,
# Collapse All, Expand, Collapsed Arcs, Reset) on three graphs, of three List window Find actions
# (texts, Wrap Around, Case Sensitive, Find Next), of four Control window
# View menu actions, and of up to four query history operations from lists
# of 0 to 25 entries, in the optimized build;
# prints the sequences per walk, the differences and the time. `make test`
# walks a slice of each.
walk-ktvl-ui:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target browser_graph_walk_test browser_list_find_walk_test \
	    browser_history_walk_test browser_control_view_walk_test
	KTVL_WALK=all $(RELEASE)/tests/browser_history_walk_test
	KTVL_WALK=all $(RELEASE)/tests/browser_control_view_walk_test
	KTVL_WALK=all scripts/walk-cases $(RELEASE)/tests/browser_list_find_walk_test --jobs $(JOBS)
	KTVL_WALK=all scripts/walk-cases $(RELEASE)/tests/browser_graph_walk_test --jobs $(JOBS) --timeout 1200

# Outside CI: the Text window's What is and Copy to Object List against a
# model of their answers: every sequence of up to three of What is or Copy on
# a name at its first or last place or on text naming nothing, an edit moving
# the text a line down, the source changed or removed on disk, each from a
# fresh Query Object (the answer, the box, the object copied, the text, the
# occurrence and the goal after each), in the optimized build; prints the
# sequences, the differences and the time. `make test` walks a slice.
walk-ktvl-text:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target browser_text_commands_walk_test
	KTVL_WALK=all $(RELEASE)/tests/browser_text_commands_walk_test --gtest_filter='TextCommandsTest.WhatIs*'

# Outside CI: every question the Text and List windows ask before the text or
# the rows go (Reset, Next, Previous, the Occurrences list, Search Database,
# Query Object, closing, a load or unload, Save As), answered every way (Yes,
# No, Cancel, Esc; the file dialog cancelled, a new name, an existing file
# with each answer to the replace question, a missing folder, a full disk),
# with the source changed or removed, the chosen name made to appear, or a
# load or unload at the first or second prompt, against what the user relies
# on (the typed text stays in the editor or whole in the file chosen; no file
# written unasked), a process a trigger JOBS at a time, in the optimized
# build; prints the sequences, the differences and the time. `make test`
# walks a slice.
walk-ktvl-save:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target browser_save_walk_test
	KTVL_WALK=all scripts/walk-cases $(RELEASE)/tests/browser_save_walk_test --jobs $(JOBS) --timeout 1800

# Outside CI: the programs' main windows and dialogs on an Xvfb of their own,
# shot with xwd after the script player walked the real program there.
screenshots: build
	rm -rf $(BUILD)/screenshots
	tests/x11/screenshots.py --bin $(BUILD)/bin --source . --out $(BUILD)/screenshots

# libFuzzer targets built with clang; each runs FUZZ_SECONDS on a scratch copy
# of its seed corpus. Then PLFUZZ_PROGRAMS random Prolog programs run in
# plrun and in SWI-Prolog, JOBS at a time; both parts run whatever the other found.
fuzz:
	@scripts/bootstrap build-fuzz --fuzz
	cmake --build build-fuzz -j $(JOBS)
	@status=0; scripts/run-fuzz build-fuzz $(FUZZ_SECONDS) || status=1; \
	python3 browser/prolog/tests/plfuzz.py --plrun build-fuzz/bin/plrun --first $(PLFUZZ_FIRST) \
	    --count $(PLFUZZ_PROGRAMS) --seconds $(PLFUZZ_SECONDS) --timeout $(PLFUZZ_TIMEOUT) --jobs $(JOBS) \
	    || status=1; exit $$status

bench:
	@scripts/bootstrap build-bench --bench
	cmake --build build-bench -j $(JOBS)
	@scripts/run-bench build-bench

# Outside CI: every sequence of the installer's user actions walked against
# its model, sessions of two installations, and every file operation of the
# configuration phase (opens for writing, the first write after a good open,
# renames, deletes, the TMP directory) failed in turn (`make test` walks a
# slice), in JOBS shares side by side in the sanitized build; each share
# prints how many sequences it walked and how long it took.
walk-install: bootstrap
	cmake --build $(BUILD) -j $(JOBS) --target install_walk_test
	@pids=; for i in $$(seq $(JOBS)); do \
	  INSTALL_WALK=$$i/$(JOBS) $(BUILD)/tests/install_walk_test --gtest_filter=Walk.Whole \
	    > $(BUILD)/walk-install-$$i.txt 2>&1 & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; \
	cat $(BUILD)/walk-install-*.txt | grep -v '^\[\|^Running main\|^Note:'; exit $$status

# Outside CI: the option plug-ins' walks against their models (`make test`
# walks a slice of each): every stored value of every page-owned field under
# each sequence of a user's steps in the compile and link notebooks, the
# commands over those values alone and in pairs, names with double-byte
# characters, every byte in an include name, kept dependency contexts across
# changes of the record, and across files with the user's output names under
# every output option (targets against what the command writes); the browse
# and trace-analysis notebooks, prompt and
# commands; the contract all four share (titles, the host's buffers and their
# growth refused in turn, record growth, project keys, every allocation of a
# plug-in failed in turn) and the compiler's error lines; in the
# optimized build, one process a walk and code page, JOBS at a time. Each
# prints how many sequences it walked, how long it took and what differed
# (its output in RELEASE/walk-plugins/).
WALK_PLUGINS = CompileWalk.Notebook CompileWalk.Commands CompileWalk.KeptContext CompileWalk.KeptOutputs \
	CompileWalk.IncludeNames \
	LinkWalk.Notebook LinkWalk.Commands BrowseWalk.Notebook BrowseWalk.Commands AnalyzeWalk.Notebook \
	AnalyzeWalk.Target ContractWalk.Titles ContractWalk.HostBuffers ContractWalk.RecordGrowth \
	ContractWalk.ProjectKeys ContractWalk.Allocations ErrorLineWalk.ResourceId ErrorLineWalk.ParseError
walk-plugins:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target plugin_walk_test
	rm -rf $(RELEASE)/walk-plugins
	mkdir -p $(RELEASE)/walk-plugins
	@cd $(RELEASE) && { for w in $(WALK_PLUGINS); do echo "$$w 0"; echo "$$w 932"; done; echo "CompileWalk.Names 932"; } | \
	  xargs -P $(JOBS) -L 1 sh -c 'LIBPATH=$$PWD/lib DPATH=$$PWD/bin HELP=$(abspath plugins/host/tests/help) \
	    PLUGIN_WALK=all TOOLSET_CODEPAGE=$$1 TOOLSET_SESSION=pluginwalk.$$0.$$1 tests/plugin_walk_test \
	    --gtest_filter=$$0 > walk-plugins/$$0.$$1.txt 2>&1' ; status=$$?; \
	  for f in walk-plugins/*.txt; do echo "== $$f"; grep -v '^\[\|^Running main\|^Note:\|^$$' $$f; done; exit $$status

# Outside CI: the engine's file builtins in every sequence of up to three
# steps, beside a model of its streams and SWI-Prolog, in the optimized
# build, JOBS at a time; prints the number of sequences and the time
# (`make test` walks those of up to two steps).
walk-engine-files:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target plrun
	python3 browser/prolog/tests/stream_walk.py --plrun $(RELEASE)/bin/plrun --length 3 --jobs $(JOBS)

# Outside CI: the engine's predicate store, database and stored fact table
# builtins in every sequence of up to three steps (each in one goal, and each
# in a consulted file of its own with the store compacted between), then its
# own builtins (divpath, concat, is_included, wildcard_match, regexp_match,
# arithmetic, arity, identifier, count, group) at every value class, beside
# models of their rules, in the optimized build; each prints its number of
# cases, what differed and the time (`make test` walks a slice).
walk-engine-store:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target plrun
	python3 browser/prolog/tests/store_walk.py --plrun $(RELEASE)/bin/plrun --length 3 --jobs $(JOBS)
	python3 browser/prolog/tests/dialect_values.py --plrun $(RELEASE)/bin/plrun --jobs $(JOBS)

# Outside CI: one engine kept across goals beside a fresh engine: every
# sequence of up to two goals that leave state behind (a failure, errors
# among choice points, the memory limit, the heap refusing under an
# address-space limit and plrun_heap's budget, a long goal, a write that
# failed, a cut, a commit, an update undone, count and group over errors)
# before each test goal, with the cells numbered from 0, across the 32- and
# 48-bit wraps and 3*2^30 apart; then every output builtin with its writes
# failing in turn (a file-size limit, the platform's full disk and short
# writes) against a model of what the file and the answer must be, in the
# optimized build, JOBS at a time; prints the cases, the differences and the
# time (`make test` walks the cases that once differed).
walk-engine-kept:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target plrun plrun_heap
	python3 browser/prolog/tests/engine_walk.py --plrun $(RELEASE)/bin/plrun --length 3 --jobs $(JOBS)

# Outside CI: the engine's reader beside a model of its rules: every text of
# up to three pieces of a token-class alphabet (every layout and comment at
# every place for up to two), every pair of operators in their prefix and
# infix forms, each read twice by read/1 from a file of its own (the term,
# or the error, its message and the line up to the full stop that ended the
# skip), in the optimized build; prints the number of texts, the differences
# and the time (`make test` reads a slice).
walk-engine-reader:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target plrun
	python3 browser/prolog/tests/reader_walk.py --plrun $(RELEASE)/bin/plrun --length 3 --jobs $(JOBS)

# Outside CI: the rule file beside what the browser requires of it: every
# predicate the browser calls with every argument class at every position,
# values from its answers passed back, unloading then asking again, and the
# rule file cut short after and inside every clause (exit codes 0, 6, 7);
# prints the calls, the cuts, the differences and the time (`make test`
# cuts at every 80th place).
walk-rule-file:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target ktvlq tvlgen browser_rule_file
	python3 browser/ui/tests/rule_file_walk.py --ktvlq $(RELEASE)/bin/ktvlq --tvlgen $(RELEASE)/bin/tvlgen \
	    --rules browser/ktvldbq.pro --demo browser/ui/tests/testdata/demo --jobs $(JOBS)

# Outside CI: the browser-file loader beside a model written from the format
# and the loader's rules: every record kind and field at its bounds, every
# object kind met by every kind of cross-reference under every load option
# with a second unit after it, every sequence of up to three loads, reloads
# and unloads; every fact compared. Prints each part's cases, differences and
# time (`make test` walks a slice).
walk-loader:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target tvlrun tvlgen
	python3 browser/tvlload/tests/loader_walk.py --bin $(abspath $(RELEASE))/bin --rules $(abspath browser/ktvldbq.pro) \
	    --jobs $(JOBS)

# Outside CI: the browser database as a function of the set of loaded browser
# files, beside a model of that promise (every fact tied to the file it came
# from): every sequence of up to three loads, rebuilds, unloads (unload_tvl/1,
# the unload-all goal, unsconsult/1 of a primary source) of four browser files
# sharing a source, a header, a static function's name, a class name and an
# include cycle, under each /X option, then the four loaded in every order and
# two operations more; ktvlq started with two to four of them in every order
# and unloaded by the main thread's goals. After each step every pd_ fact and
# the rule file's answers are compared; prints cases, differences and time
# (`make test` walks the sequences that once differed).
walk-unload:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target tvlrun tvlgen ktvlq
	python3 browser/tvlload/tests/unload_walk.py --bin $(abspath $(RELEASE))/bin --rules $(abspath browser/ktvldbq.pro) \
	    --length 3 --four --jobs $(JOBS)

# Outside CI: every ordered pair of ktvlq goals (every outcome, each display
# and sort pattern) through one query cursor beside a model, in the optimized
# build; prints the number of pairs and the time (`make test` walks fewer
# patterns).
walk-ktvlq:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target ktvlq tvlgen browser_rule_file
	python3 browser/ui/tests/ktvlq_walk.py --ktvlq $(RELEASE)/bin/ktvlq --tvlgen $(RELEASE)/bin/tvlgen \
	    --demo browser/ui/tests/testdata/demo --jobs $(JOBS)
	python3 browser/ui/tests/ktvlq_walk.py --ktvlq $(RELEASE)/bin/ktvlq --tvlgen $(RELEASE)/bin/tvlgen \
	    --demo browser/ui/tests/testdata/demo --pieces 3 --jobs $(JOBS)

# Outside CI: the browser's command line and its start-up load through ktvlq
# beside models of their rules: every argument's value class alone, every
# ordered pair of a subset and every triple of a smaller one, the 100-entry
# limits reached in each way (record and messages compared); the browser
# files found and loaded under each /B choice for every name class alone and
# in ordered pairs (files loaded, read per entry, messages); the window
# titles through the script player over every sequence of up to three opens
# and closes. Prints the number of command lines, start-ups and sequences and
# the time (`make test` walks the command lines' singles and fewer pairs).
walk-ktvl-start:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target ktvlq tvlgen browser_rule_file ktvl platform_testkit
	python3 browser/ui/tests/command_line_walk.py --ktvlq $(abspath $(RELEASE))/bin/ktvlq --jobs $(JOBS)
	python3 browser/ui/tests/startup_walk.py --ktvlq $(abspath $(RELEASE))/bin/ktvlq \
	    --tvlgen $(abspath $(RELEASE))/bin/tvlgen --jobs $(JOBS)
	python3 browser/app/tests/titles_walk.py --bin $(abspath $(RELEASE))/bin --source $(abspath .) --jobs $(JOBS)

# Outside CI: the loader's string pools beside a model, every sequence of
# five takes (each pool, each size around the bytes left), copies and frees
# (`make test` walks those of three); prints the sequences and the time.
walk-strpool:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target browser_util_test
	STRPOOL_WALK=whole ASAN_OPTIONS=allocator_may_return_null=1 $(RELEASE)/tests/browser_util_test \
	    --gtest_filter='StringPoolWalk.*' | grep -v '^\[\|^Running main\|^Note:'

# Outside CI: QVRNFIX's shared area across fork, exec and kill: every order
# of a forked child's and its parent's fates, a newcomer's look after each
# step; prints the number of sequences and the time. `make test` runs a slice.
walk-qvrnfix: bootstrap
	cmake --build $(BUILD) -j $(JOBS) --target qvrnfix_host_test qvrnfix_probe
	@QVRNFIX_WALK=1 $(BUILD)/tests/qvrnfix_host_test --gtest_filter=ForkWalk.Whole > $(BUILD)/walk-qvrnfix.txt 2>&1; \
	status=$$?; grep -v '^\[\|^Running main\|^Note:' $(BUILD)/walk-qvrnfix.txt; exit $$status

# Outside CI: QVRNCC's exceptions and engines against models of their rules:
# every sequence of up to three operations over small collections, cursors
# recorded before a change and read after it, every allocation of every
# engine operation that allocates failed in turn, in the optimized build;
# each walk prints its cases and time (`make test` walks a slice).
walk-qvrncc:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target qvrncc_walk_test qvrncc_engine_test
	@cd $(RELEASE) && { KOLTAMSG= DPATH= QVRNCC_WALK=whole tests/qvrncc_walk_test && \
	  QVRNCC_WALK=whole tests/qvrncc_engine_test --gtest_filter='*EveryInsertionAndRemovalOrder*'; } \
	  > walk-qvrncc.txt 2>&1; status=$$?; grep -v '^\[\|^Running main\|^Note:' walk-qvrncc.txt; exit $$status

# Outside CI: KQ as a program beside a model of its driver: every sequence of
# up to three command-line words before nothing, three stream names or a base
# name; option values and names at their length limits; TMP values and paths
# around the limit; sequences of up to three units with information, warnings
# and errors under -S and a missing message file; the streams of a unit and of
# the reader's fixtures (every record class) cut after every byte, each
# record's length field broken; the trap report after signals; the tree
# builder's limits; every file-size limit below the object's size; open-file
# limits; every address-space limit up to the run's need. Optimized build, JOBS at a time; prints each walk's cases,
# differences and time (`make test` walks a slice).
walk-kq-driver:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kq ilasm
	python3 backend/tests/driver_walk.py --kq $(RELEASE)/bin/kq --ilasm $(RELEASE)/bin/ilasm --jobs $(JOBS)

# Outside CI.
oracle-coverage:
	@scripts/bootstrap build-coverage --coverage
	cmake --build build-coverage -j $(JOBS) --target kqoracle kq_messages
	scripts/oracle-coverage build-coverage --programs $(ORACLE_PROGRAMS) --first $(ORACLE_FIRST) --jobs $(JOBS)

# Outside CI.
oracle-run:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	@rm -rf $(RELEASE)/oracle && mkdir -p $(RELEASE)/oracle; \
	last=$$(( $(ORACLE_RUN_FIRST) + $(ORACLE_RUN) - 1 )); \
	seq $(ORACLE_RUN_FIRST) 125 $$last | xargs -P $(JOBS) -I@ sh -c \
	  'b=$$((@ + 124)); [ $$b -le '$$last' ] || b='$$last'; $(RELEASE)/bin/kqoracle --seeds @-$$b > $(RELEASE)/oracle/@.txt 2>/dev/null'; \
	status=$$?; \
	cat $(RELEASE)/oracle/*.txt | grep -v '^kqoracle:' | grep -v '^Information:'; grep -h '^kqoracle:' $(RELEASE)/oracle/*.txt; \
	for f in $(RELEASE)/oracle/*.txt; do grep -q '^kqoracle:' $$f || { echo "piece $$f ended without its summary"; status=1; }; done; \
	exit $$status

# Outside CI.
oracle-enum:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	scripts/oracle-enum $(RELEASE) --pieces $(ORACLE_ENUM_PIECES) --jobs $(JOBS) $(if $(ORACLE_ENUM_RESUME),--resume) -- $(ORACLE_ENUM_ARGS)

# `make oracle-enum-cg`: the enumeration's dimensions of conversions at the
# values that round or leave a range, register pressure around the
# instructions that need fixed registers, deep x87 stacks, and nested frames
# with dynamic stack space, converted values with a further use, and the
# call-then-return form between every two linkages and signatures
# (convround, pressure, x87deep, dynframe, sharedconv, tailsizes), as
# `make oracle-enum` runs them; prints each mismatching case, the number of
# cases, programs and runs and the wall time.
# Outside CI.
oracle-enum-cg:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	scripts/oracle-enum $(RELEASE) --pieces 16 --jobs $(JOBS) --dims convround,pressure,x87deep,dynframe,sharedconv,tailsizes -- $(ORACLE_ENUM_ARGS)

# `make walk-unit-records`: every sequence of up to three unit records
# (initialised bytes, comment texts, the unit comment set again, exports and
# imports; longer runs where a buffer's end starts a record) through ilasm
# and `kq -O`, the object read back by the OMF reader and compared with a
# model of the records; prints the differences, the count and the time.
# Outside CI.
walk-unit-records:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kq ilasm
	python3 backend/omf/tests/unit_records_walk.py $(RELEASE)/bin/kq $(RELEASE)/bin/ilasm --whole --jobs $(JOBS)

# Outside CI.
oracle-enum-cgint:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	scripts/oracle-enum $(RELEASE) --pieces $(ORACLE_ENUM_PIECES) --jobs $(JOBS) \
	  --dims divisors,bitstores,fills,copies,switches,switchnest,subscripts,builtins,narrowstores -- --rotate --show 1

oracle-folds:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	$(RELEASE)/bin/kqoracle --enum --dims folds,subs,regparams,datarec,stmts,locals --rotate --show 1

# `make oracle-options`: the bounded-exhaustive check's dimensions of option
# nodes and labels (`optnodes`: every option slot set by a node before,
# inside, between and after functions, with and without debug opcodes;
# `labelreaders`: every jump to label 1, labels of a function's own number
# and labels of the symbol stream, in every function, under both label
# numberings, and jumps to labels never placed) and `datarec`, every object
# through the separate OMF reader's strict check; each program at every
# level plain and with one variant of the option slots, in the optimized
# build, 30 pieces JOBS at a time; prints each mismatching case, the number
# of cases, programs and runs and the time.
# Outside CI.
oracle-options:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	scripts/oracle-enum $(RELEASE) --pieces 30 --jobs $(JOBS) --dims optnodes,labelreaders,datarec -- --rotate --show 1

# Outside CI.
oracle-trees:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqoracle
	scripts/oracle-enum $(RELEASE) --pieces 8 --jobs 2 --dims members,argrecs,listends -- --rotate --show 1

# Outside CI.
walk-kq-names:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kq ilasm
	python3 backend/omf/tests/symbol_names_walk.py $(RELEASE)/bin/kq $(RELEASE)/bin/ilasm

# Outside CI.
encoder-peer:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kqencpeer
	$(RELEASE)/bin/kqencpeer

# Outside CI: where KQ's PUBDEF, EXTDEF, COMDEF, weak-external, LNAMES and
# LINNUM32 records split, against a model of their limits (names of every
# length around each limit, counts across the first and later records, the
# three line-number layouts, also in a named code segment of index 130);
# COMDAT align bytes; named data segments of every alignment and size; the
# unit's "@BSS" name; the named segments' contents under debug output and
# target model set by option nodes; then the debug type indexes of every
# primitive code and size and of pointers to them. Through ilasm and kq in
# the optimized build, every object read back by the separate reader
# (`make test` runs a slice of each); prints the number of cases, the
# differences and the time.
walk-omf-records:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target kq ilasm
	python3 backend/omf/tests/record_split_walk.py $(abspath $(RELEASE))/bin/kq $(abspath $(RELEASE))/bin/ilasm \
	    --whole --jobs $(JOBS)
	python3 backend/omf/tests/debug_index_walk.py $(abspath $(RELEASE))/bin/kq $(abspath $(RELEASE))/bin/ilasm \
	    --whole --jobs $(JOBS)

clean:
	rm -rf build build-release build-fuzz build-bench build-tsan build-coverage
