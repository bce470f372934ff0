# make          build into build/ (executable build/kalvora)
# make deps     install the missing Debian packages to build and run (tools/debian-packages.txt)
# make test-deps     the same and those the tests need (tools/debian-packages-test.txt)
# make run      deps, build only the program, start it in this terminal on the built-in modem emulator
# make test     test-deps, build, run every test through ctest
# make format   test-deps, rewrite every C++ file in the house format (.clang-format, Debian's clang-format)
# make format-check  test-deps, list the C++ files that differ from the house format; fails if any does
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all build deps test-deps run test future-test asan-test fuzz fuzz-seeds bench install package clean format format-check

all: build

build/build.ninja:
	cmake --preset default

build: build/build.ninja
	cmake --build build -j $(JOBS)

deps:
	@sh tools/install-deps.sh

test-deps:
	@sh tools/install-deps.sh --test

run: deps build/build.ninja
	cmake --build build -j $(JOBS) --target kalvora
	./build/kalvora --modem emulator

test: test-deps build
	ctest --test-dir build --output-on-failure --timeout 300 -j $(JOBS) $(CTEST_ARGS)

# The date-sensitive tests with the date and the time floor moved 14 years ahead (tools/future-test.sh).
future-test: test-deps build
	JOBS=$(JOBS) sh tools/future-test.sh build

asan-test: test-deps
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure --timeout 600 -j $(JOBS) $(CTEST_ARGS)

fuzz: test-deps
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all

fuzz-seeds: fuzz
	ctest --test-dir build-fuzz/fuzz --output-on-failure -j $(JOBS)

bench: build
	@for b in build/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(or $(PREFIX),/usr/local)" --component kalvora
	@prefix="$(or $(PREFIX),/usr/local)"; script="$$prefix/share/kalvora/grant-rights.sh"; \
	if [ -n "$(DESTDIR)" ]; then \
	  echo "Installed into $(DESTDIR); rights are granted on the target system: $$script"; \
	elif [ "$$(id -u)" = 0 ] && [ -t 0 ]; then \
	  sh "$$script" --binary "$$prefix/bin/kalvora"; \
	else \
	  echo "Kalvora installed. To give it rights (ICMP, modem, clock), run: sudo $$script"; \
	fi

package: build
	cpack --config build/CPackConfig.cmake -B build

format: test-deps
	@sh tools/format.sh

format-check: test-deps
	@sh tools/format.sh --check

clean:
	rm -rf build build-asan build-fuzz
