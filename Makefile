# Entry points for people and CI. Each target installs the Debian packages it needs first.
PRESET ?= dev
BUILD_PACKAGES := qtbase5-dev libgtest-dev cmake ninja-build g++ binutils

.PHONY: all deps build test demo install bench bench-instructions clean

all: build

deps:
	@./scripts/install-deps.sh $(BUILD_PACKAGES)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

demo: build
	build/$(PRESET)/tools/sramctl demo

# PREFIX=/usr/local by default.
PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

# Benchmarks: a Release build of their own.
bench:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) libbenchmark-dev
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/store_bench

bench-instructions:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) libbenchmark-dev valgrind
	cmake --preset bench
	cmake --build --preset bench
	./scripts/bench-instructions.sh build/bench

clean:
	rm -rf build
