# The two entry points a newcomer needs (see CONTRIBUTING.md). Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON := /usr/bin/python3
export TAMLO_CLI_BIN := $(abspath $(BUILD))/tamlo-cli

.PHONY: deps build run test lint unit e2e package bench bench-scale check-sanitize fuzz clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Builds the program, starts the local service emulator and embeds "hello world" with it.
run: build
	bash scripts/run-demo.sh

# Builds everything and runs every test: unit tests through CTest, the end-to-end suite (which installs the
# package built here), then the style check.
test: build
	$(MAKE) --no-print-directory unit package e2e lint

# The Debian package, $(BUILD)/tamlo-cli_<version>_<arch>.deb (see packaging/install.cmake).
package: build
	cmake --build $(BUILD) --target package

# Layout (clang-format) and naming and bug-prone checks (clang-tidy); see CONTRIBUTING.md.
lint: deps
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/check-style.sh

unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

e2e:
	$(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e

# Builds and runs the micro-benchmarks (bench/*_bench.cpp) in their own build folder, then the CPU of each
# one-shot command beside curl, Python grpcio and a C++ hello world (bench/commands_bench.py, about a minute).
bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DTAMLO_BUILD_BENCH=ON -DTAMLO_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	for b in $(BUILD)-bench/bench/*_bench; do "$$b"; done
	$(PYTHON) bench/commands_bench.py --bin $(BUILD)-bench/tamlo-cli

# Then the long-running modes at scale against Python peers (several minutes; see the scripts' docstrings
# for flags that scale them down), bulk ingest and folder embedding against a rate-limited service, and the
# time to the first post from a bucket of 100,000 objects beside the time its whole listing takes.
bench-scale: build bench
	$(PYTHON) bench/bulk_ingest_bench.py --bin $(BUILD)/tamlo-cli --bench-dir $(BUILD)-bench/bench
	$(PYTHON) bench/throttle_bench.py --bin $(BUILD)/tamlo-cli --bench-dir $(BUILD)-bench/bench
	$(PYTHON) bench/grpc_throttle_bench.py --bin $(BUILD)/tamlo-cli --bench-dir $(BUILD)-bench/bench
	$(PYTHON) bench/bucket_stream_bench.py --bin $(BUILD)/tamlo-cli

# The unit tests and the end-to-end tests that exercise memory and threads again, against a build with
# AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer in $(BUILD)-sanitize. Any report fails
# the run. The build holds only what those tests run, at -O1 with line tables (-g1): reports still name
# file and line, and it compiles in about two thirds of the time of -O2 -g.
#
# End-to-end files left out, each for a reason:
# - the byte-exact text of help, man pages, completion scripts and the update check (test_shell,
#   test_man_pages, test_completion, test_update), of the configuration file and the score table
#   (test_config, test_quality; their parsers are fuzzed with both sanitizers, see `make fuzz`), and of the
#   signed request (test_sigv4_botocore; the signer is fuzzed too): the release run checks those bytes, and
#   what lies behind them is parsing and formatting of text, which the unit tests run here;
# - the container image (test_container; the image holds a release build's libraries, not the sanitizers'
#   runtime) and the package (test_package; a package of the instrumented binary would depend on that
#   runtime, and it is not what ships);
# - the Slurm and Kubernetes runs (test_slurm, test_kubernetes_job): they drive the same bulk ingest and
#   folder workers as test_bulk_ingest, test_embed_dir and test_faults, which stay, through a scheduler;
# - the system-call fault sweep (test_fault_sweep): it starts the program some 550 times under strace, and
#   each instrumented start costs about a second on busy cores; the failure paths it drives (full disk,
#   failed rename, closed output, a kill mid-run) run here through test_faults and test_hard_kill.
# And two tests that signal runs at random moments of their first 0.3 s or 0.7 s and require most signals
# to land after start-up, which an instrumented binary does not reach in time (it took about 1 s on busy
# cores); test_interrupt_saves_progress_and_resume_completes still drives the interrupt path here.
SANITIZE_BUILD := $(BUILD)-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZE_TARGETS := tamlo-cli unit_tests s3_probe
SANITIZE_E2E_SKIP := test_shell test_man_pages test_completion test_update test_config test_quality \
	test_sigv4_botocore test_container test_package test_slurm test_kubernetes_job test_fault_sweep
SANITIZE_E2E ?= not repeated_interrupts_never_lose and not stopped_by_sigterm_at_random
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(abspath tests/sanitizers/lsan.supp):print_suppressions=0 \
	TAMLO_CLI_BIN=$(abspath $(SANITIZE_BUILD))/tamlo-cli

check-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TARGETS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)
	$(SANITIZE_ENV) $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e -k "$(SANITIZE_E2E)" \
		$(foreach f,$(SANITIZE_E2E_SKIP),--ignore=tests/e2e/$(f).py)

# Builds the libFuzzer targets of fuzz/ with clang in $(BUILD)-fuzz and runs each for FUZZ_SECONDS on its
# seed corpus (scripts/run-fuzzers.sh; CONTRIBUTING.md: fuzzing).
FUZZ_SECONDS ?= 180
fuzz: deps
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
		-DTAMLO_BUILD_FUZZ=ON -DTAMLO_BUILD_TESTS=OFF
	cmake --build $(BUILD)-fuzz --target fuzzers -j $(JOBS)
	FUZZ_BUILD=$(BUILD)-fuzz FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-fuzzers.sh

clean:
	rm -rf $(BUILD)
