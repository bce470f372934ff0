# make          build into build/ (executable build/kalvora)
# make deps     install the missing Debian packages
# make run      deps, build, start Kalvora in this terminal on the built-in modem emulator
# make test     deps, build, run every test through ctest
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all build deps run test asan-test fuzz bench install package clean

all: build

build/build.ninja:
	cmake --preset default

build: build/build.ninja
	cmake --build build -j $(JOBS)

deps:
	@sh tools/install-deps.sh

run: deps build
	./build/kalvora --modem emulator

test: deps build
	ctest --test-dir build --output-on-failure --timeout 300 -j $(JOBS) $(CTEST_ARGS)

asan-test: deps
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure --timeout 600 -j $(JOBS) $(CTEST_ARGS)

fuzz: deps
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all

bench: build
	@for b in build/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-fuzz
