# One command sets up, builds and runs the formatter on a sample (make demo);
# one sets up, builds and runs the tests (make test).
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

DEBIAN_PACKAGES = build-essential cmake ninja-build pkg-config clang-14 \
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libasio-dev

.PHONY: all setup deps npm configure build test demo install clang-check bench clean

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

# The pure layers must keep compiling with clang++-14 (the fuzz targets need it).
clang-check: setup
	cmake -S . -B $(BUILD)-clang -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DOLVEX_PURE_ONLY=ON -DOLVEX_TESTS=OFF -DOLVEX_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-clang -j $(JOBS) --target olvex_pure

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done
	@bench/format_ratio.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-clang
