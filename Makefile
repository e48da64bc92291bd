# Entry points for people and CI. Each target installs the Debian packages it needs first.
PRESET ?= dev
BUILD_PACKAGES := qtbase5-dev libgtest-dev cmake ninja-build g++ binutils

.PHONY: all deps build test demo install clean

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

clean:
	rm -rf build
