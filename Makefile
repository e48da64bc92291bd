# Entry points for people and CI. Each target installs the Debian packages it needs first; the
# test targets run a CMake workflow preset (configure, build, test) of CMakePresets.json.
PRESET ?= dev
BUILD_PACKAGES := qtbase5-dev libgtest-dev cmake ninja-build g++ binutils help2man

.PHONY: all deps build test demo install bench bench-instructions bench-compare build-asan test-asan fuzz \
        test-tsan test-32 qt-win32 test-win32 dist dist-win32 test-dist test-dist-win32 lint clean
CLANG_PACKAGES := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60

all: build

deps:
	@./scripts/install-deps.sh $(BUILD_PACKAGES)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: deps
	cmake --workflow --preset $(PRESET)

demo: build
	build/$(PRESET)/tools/sramctl demo

# PREFIX=/usr/local by default.
PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang); this build also
# holds the fuzz target.
build-asan:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	cmake --preset asan
	cmake --build --preset asan

test-asan:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	cmake --workflow --preset asan

# The fuzz target for FUZZ_SECONDS, over a copy of the committed seed corpus. A crashing input
# is written to build/asan/fuzz-artifacts/, never into the source tree.
fuzz: build-asan
	rm -rf build/asan/fuzz-corpus && mkdir -p build/asan/fuzz-corpus build/asan/fuzz-artifacts
	build/asan/tests/fuzz/mount_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/asan/fuzz-artifacts/ build/asan/fuzz-corpus tests/fuzz/corpus

# The stress test under ThreadSanitizer.
test-tsan:
	@./scripts/install-deps.sh $(BUILD_PACKAGES)
	cmake --workflow --preset tsan

# The whole suite as a 32-bit program.
test-32:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) g++-multilib qtbase5-dev:i386 libgtest-dev:i386
	cmake --workflow --preset linux32

# The 32-bit Windows DLL, cross-built with mingw-w64 against Qt 5 Core for that target, and the
# whole suite run under Wine. qt-win32 unpacks that Qt from the archive beside the project, or
# says what to do when neither is there.
QT_WIN32_ARCHIVE ?= $(CURDIR)/../shared/toolchains/qt5-win32.tar.xz
QT_WIN32_DIR ?= $(HOME)/.cache/sramapp/qt5-win32
WIN32_PACKAGES := cmake ninja-build binutils-mingw-w64-i686 g++-mingw-w64-i686
qt-win32:
	@./scripts/unpack-qt-win32.sh $(QT_WIN32_ARCHIVE) $(QT_WIN32_DIR)

test-win32: qt-win32
	@./scripts/install-deps.sh $(WIN32_PACKAGES) wine wine32:i386
	QT_WIN32_DIR=$(QT_WIN32_DIR) cmake --workflow --preset win32

# The release archives (docs/release.md): a Release build without tests, packed by CPack into
# build/release/dist (the .tar.gz and the .deb packages) or build/release-win32/dist (the .zip).
# The test-dist targets unpack each archive into an empty folder and use it as a user does.
# test-dist then runs make test PRESET=$(PRESET) as from a clone inside a folder of mode 0700
# on a machine with the .deb packages installed, in a mount namespace of its own
# (tests/archives/check_clone.sh), over the build tree of that preset as it is: CI gives the
# preset of its first part, whose tree is built.
DIST_PACKAGES := qtbase5-dev cmake ninja-build g++ binutils dpkg-dev file help2man lintian make \
                 pkgconf
dist:
	@./scripts/install-deps.sh $(DIST_PACKAGES)
	rm -rf build/release/dist
	cmake --workflow --preset dist

dist-win32: qt-win32
	@./scripts/install-deps.sh $(WIN32_PACKAGES)
	rm -rf build/release-win32/dist
	QT_WIN32_DIR=$(QT_WIN32_DIR) cmake --preset debug-win32
	cmake --build build/debug-win32
	QT_WIN32_DIR=$(QT_WIN32_DIR) cmake --workflow --preset dist-win32

test-dist: dist
	cmake -DSOURCE_DIR=$(CURDIR) -DDIST_DIR=$(CURDIR)/build/release/dist \
	    -DWORK_DIR=$(CURDIR)/build/release/archive_test -P tests/archives/check_linux.cmake
	@./scripts/install-deps.sh $(BUILD_PACKAGES)
	tests/archives/check_clone.sh $(CURDIR)/build/release/dist \
	    $(CURDIR)/build/release/archive_test/installed $(PRESET)

test-dist-win32: dist-win32
	@./scripts/install-deps.sh wine wine32:i386
	cmake -DSOURCE_DIR=$(CURDIR) -DDIST_DIR=$(CURDIR)/build/release-win32/dist \
	    -DWORK_DIR=$(CURDIR)/build/release-win32/archive_test -DQT_WIN32_DIR=$(QT_WIN32_DIR) \
	    -P tests/archives/check_win32.cmake

# clang-format and clang-tidy over the sources; needs the configured ci build.
lint:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) clang-format clang-tidy
	cmake --preset ci
	./scripts/lint.sh build/ci

# Benchmarks: a Release build of their own.
bench:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) libbenchmark-dev
	cmake --workflow --preset bench
	build/bench/bench/store_bench
	build/bench/bench/crashtest_rate

bench-instructions:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) libbenchmark-dev valgrind
	cmake --workflow --preset bench
	./scripts/bench-instructions.sh build/bench

# The working tree's library beside the one of BASE (by default the commit before the owner
# marks), in one run: store_bench over each, the system calls of 2000 sector reads, the
# instructions per operation and sramctl verify. BASE is built in a temporary folder.
BASE ?=
bench-compare:
	@./scripts/install-deps.sh $(BUILD_PACKAGES) libbenchmark-dev valgrind strace git
	cmake --workflow --preset bench
	./scripts/bench-owner-cost.sh build/bench $(BASE)

clean:
	rm -rf build
