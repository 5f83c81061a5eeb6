# The toolset's two commands: `make run` and `make test`.
# Both run scripts/bootstrap first (missing Debian packages, CMake configure).
# `make run` uses an optimized build of its own (build-release, no sanitizers)
# and builds only what the samples run; `make test` uses the sanitized build.

JOBS     ?= $(shell nproc)
BUILD    ?= build
RELEASE  ?= build-release
FUZZ_SECONDS ?= 60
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
ORACLE_ENUM_PIECES ?= 400
ORACLE_ENUM_ARGS ?= --rotate --show 1

.PHONY: run test build tsan fuzz bench release-check gallery screenshots clean bootstrap oracle-coverage oracle-run \
	oracle-enum walk-vorndale walk-install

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
# expand, abridge) at every zoom step, on each walk trace, one process a
# trace; each prints the number of sequences it walked. `make test` runs a
# slice of it.
walk-vorndale:
	@scripts/bootstrap $(RELEASE) --release
	cmake --build $(RELEASE) -j $(JOBS) --target vorndale_program_test
	printf '%s\n' recursion crossing threads | xargs -P 3 -I{} env VORNDALE_WALK=long \
	    TOOLSET_SESSION=vorndalewalk.{} $(RELEASE)/tests/vorndale_program_test \
	    --gtest_filter='vorndale/ViewWalk.*/{}'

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
# its model (`make test` walks a slice), in JOBS shares side by side in the
# sanitized build; each share prints how many sequences it walked and how long
# it took.
walk-install: bootstrap
	cmake --build $(BUILD) -j $(JOBS) --target install_walk_test
	@pids=; for i in $$(seq $(JOBS)); do \
	  INSTALL_WALK=$$i/$(JOBS) $(BUILD)/tests/install_walk_test --gtest_filter=Walk.Whole \
	    > $(BUILD)/walk-install-$$i.txt 2>&1 & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; \
	cat $(BUILD)/walk-install-*.txt | grep -v '^\[\|^Running main\|^Note:'; exit $$status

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
	scripts/oracle-enum $(RELEASE) --pieces $(ORACLE_ENUM_PIECES) --jobs $(JOBS) -- $(ORACLE_ENUM_ARGS)

clean:
	rm -rf build build-release build-fuzz build-bench build-tsan build-coverage
