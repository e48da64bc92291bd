# Entry points for people and CI. Each target installs the Debian packages it needs first.
PRESET ?= dev
BUILD_PACKAGES := qtbase5-dev libgtest-dev cmake ninja-build g++ binutils

.PHONY: all deps build test demo install bench bench-instructions test-asan fuzz test-tsan \
        test-32 lint clean
CLANG_PACKAGES := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60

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

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang); this build also
# holds the fuzz target.
test-asan:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The fuzz target for FUZZ_SECONDS, over a copy of the committed seed corpus.
fuzz: test-asan
	rm -rf build/asan/fuzz-corpus && mkdir -p build/asan/fuzz-corpus
	build/asan/tests/fuzz/mount_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build/asan/fuzz-corpus tests/fuzz/corpus

# The stress test under ThreadSanitizer.
test-tsan:
	@./scripts/install-deps.sh $(BUILD_PACKAGES)
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# The whole suite as a 32-bit program.
test-32:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) g++-multilib qtbase5-dev:i386 libgtest-dev:i386
	cmake --preset linux32
	cmake --build --preset linux32
	ctest --preset linux32

# clang-format and clang-tidy over the sources; needs the configured ci build.
lint:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) clang-format clang-tidy
	cmake --preset ci
	./scripts/lint.sh build/ci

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
