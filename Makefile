# One command sets up, builds and runs the formatter on a sample (make demo);
# one sets up, builds and runs the tests (make test).
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

DEBIAN_PACKAGES = build-essential cmake ninja-build pkg-config clang-14 \
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libasio-dev clang-format-14 \
  python3 bpftrace

.PHONY: all setup deps npm configure build test demo install clang-check sanitize tsan fuzz fuzz-run fuzz-seeds \
  format format-check bench clean

all: build

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; elif command -v sudo >/dev/null; then SUDO=sudo; else \
	    echo "missing Debian packages:$$missing (run as root or install them)" >&2; exit 1; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@command -v node >/dev/null && command -v npm >/dev/null || { \
	  echo "Node.js and npm are required (install them from nodejs.org packages)" >&2; exit 1; }

node_modules/tree-sitter/vendor/tree-sitter/lib/src/lib.c: package.json package-lock.json
	npm ci --ignore-scripts --no-audit --no-fund
	@touch $@

npm: node_modules/tree-sitter/vendor/tree-sitter/lib/src/lib.c

setup: deps npm

$(BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./$(BUILD)/olvex examples/sample.bt

# $(PREFIX)/bin/olvex; DESTDIR stages it below another root.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The pure layers must keep compiling with clang++-14 (the fuzz targets need it). Only compiled,
# never run: without optimisation or debug information (clang warns alike either way), with
# assertions off as in the real build.
clang-check: setup
	cmake -S . -B $(BUILD)-clang -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
	  -DOLVEX_PURE_ONLY=ON -DOLVEX_TESTS=OFF -DOLVEX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-clang -j $(JOBS) --target olvex_pure

# The suite under AddressSanitizer and UBSan, and under ThreadSanitizer (the language server's
# suites, whose work runs on the pool beside the loop, the kernel metadata cache, which several
# threads share, and the command line's inputs formatted side by side). Asio's recycling
# allocator gives memory taken with malloc back through operator delete, which ASan would stop
# the server for. Whether bpftrace reads the output is the plain build's test: here it would
# only repeat bpftrace's own minute of work. ThreadSanitizer would sleep a second at every
# exit (each test process and each olvex the tests start) to let other threads end; ours are
# joined or idle by then.
ASAN_ENV = ASAN_OPTIONS=alloc_dealloc_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0
TSAN_TESTS ?= ProbeCatalogTest.*:CompletionHandler.*:OlvexInParallel.*:Parallel.*:Workspace.*:Scheduler.*:Backend*.*:DocumentStore.*:Connection.*:Lsp*.*

sanitize: setup
	cmake -S . -B $(BUILD)-asan -G Ninja -DOLVEX_SANITIZE=address,undefined -DOLVEX_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	$(ASAN_ENV) ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -E '^bpftrace\.'

# The ThreadSanitizer build compiles only the test files that hold the suites the filter names.
tsan_suites = $(shell printf '%s' '$(TSAN_TESTS)' | sed 's/-.*//; s/\.[^:]*//g; s/\*/[A-Za-z0-9_]*/g; s/:/|/g')
TSAN_TEST_FILES = $(shell grep -lE '^(TEST|TEST_F|TEST_P|TYPED_TEST).($(tsan_suites)),' tests/*.cpp | paste -sd ';')

tsan: setup
	cmake -S . -B $(BUILD)-tsan -G Ninja -DOLVEX_SANITIZE=thread -DOLVEX_BENCH=OFF '-DOLVEX_TEST_FILES=$(TSAN_TEST_FILES)'
	cmake --build $(BUILD)-tsan -j $(JOBS) --target olvex_tests
	$(TSAN_ENV) GTEST_FILTER='$(TSAN_TESTS)' ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -R '^olvex_tests\.'

# libFuzzer targets (clang-14): `make fuzz` builds them all; `make fuzz-run TARGET=format
# SECONDS=300` runs fuzz/fuzz_format.cpp, keeping what it finds in $(BUILD)-fuzz/corpus/format
# and starting from the seeds under fuzz/corpus (and SEEDS, more folders of inputs, if given);
# `make fuzz-seeds` runs every target once over its seeds.
TARGET ?= parse
SECONDS ?= 60
SEEDS ?=
FUZZ_FLAGS ?=
FUZZ_TARGETS = $(patsubst fuzz/fuzz_%.cpp,%,$(wildcard fuzz/fuzz_*.cpp))
# The parser and the formatter share the scripts and the dictionary of bpftrace tokens.
fuzz_seeds = $(if $(filter parse format,$(1)),fuzz/corpus/scripts examples,fuzz/corpus/$(1))
fuzz_dict = $(if $(filter parse format,$(1)),-dict=fuzz/bpftrace.dict)

fuzz: setup
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DOLVEX_FUZZ=ON -DOLVEX_PURE_ONLY=ON -DOLVEX_TESTS=OFF -DOLVEX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS)

fuzz-run: fuzz
	mkdir -p $(BUILD)-fuzz/corpus/$(TARGET)
	$(BUILD)-fuzz/fuzz_$(TARGET) -max_total_time=$(SECONDS) -timeout=10 $(call fuzz_dict,$(TARGET)) \
	  -artifact_prefix=$(BUILD)-fuzz/ \
	  $(FUZZ_FLAGS) $(BUILD)-fuzz/corpus/$(TARGET) $(call fuzz_seeds,$(TARGET)) $(SEEDS)

fuzz-seeds: fuzz
	@$(foreach t,$(FUZZ_TARGETS),$(BUILD)-fuzz/fuzz_$(t) -runs=0 -artifact_prefix=$(BUILD)-fuzz/ $(call fuzz_seeds,$(t)) \
	  >$(BUILD)-fuzz/seeds-$(t).log 2>&1 || { tail -40 $(BUILD)-fuzz/seeds-$(t).log; exit 1; };)

# The C and C++ sources clang-format-14 lays out (.clang-format); the files our scripts generate
# keep the generators' layout.
CLANG_FORMAT ?= clang-format-14
FORMAT_FILES = $(filter-out src/platform/unicode.cpp src/syntax/syntax_names.hpp,\
  $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' | sort))

format: deps
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check: deps
	$(CLANG_FORMAT) --dry-run -Werror $(FORMAT_FILES)

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done
	@bench/format_ratio.sh $(BUILD)
	@bench/cli_check_bench.sh $(BUILD)/olvex

clean:
	rm -rf $(BUILD) $(BUILD)-clang $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-ci
