# The two entry points a newcomer needs (see README.md). Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON := /usr/bin/python3
export TAMLO_CLI_BIN := $(abspath $(BUILD))/tamlo-cli

.PHONY: deps build run test lint unit e2e package bench bench-scale clean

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

# Then the long-running modes at scale against Python peers (several minutes; see the script's docstring
# for flags that scale it down).
bench-scale: build bench
	$(PYTHON) bench/bulk_ingest_bench.py --bin $(BUILD)/tamlo-cli --bench-dir $(BUILD)-bench/bench

clean:
	rm -rf $(BUILD)
