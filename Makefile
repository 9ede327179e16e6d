# `make run` starts the workbench; `make test` installs what is missing,
# builds everything (warnings are errors), lints and runs every test (then
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# toolkit, engine, research and command-line tests under ThreadSanitizer, then
# each fuzz target briefly, then builds the Debian packages twice and compares
# their bytes); `make bench` prints the figures; `make fuzz` runs each fuzz
# target for FUZZ_SECONDS; `make package` builds the Debian source and binary
# packages in $(BUILD)/deb/; `make check-reproducible` builds them twice and
# compares the bytes; `make format` formats our C++
# sources; `make lint` checks their format, the layering of src/
# (scripts/check-layers, docs/design.md) and runs clang-tidy over src/ (both
# tools come from Debian packages, see scripts/install-deps), and runs eslint
# over the page's script and the browser tests (from npm, with the browser
# tests' packages in e2e/node_modules).
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= 2
FUZZ_SECONDS ?= 60
# How long `make test` runs each fuzz target: enough to show it builds and runs.
TEST_FUZZ_SECONDS ?= 5
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))

# Any sanitizer report ends the program with a non-zero status, which fails
# the test; leaks are checked, and only the system libraries named in
# scripts/lsan.supp may leak.
SANITIZER_ENV = \
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=0:exitcode=86:print_stacktrace=1 \
  LSAN_OPTIONS=exitcode=86:suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0

# The same for ThreadSanitizer: any data race, lock-order inversion or misuse
# of a lock fails the test; only the system libraries named in
# scripts/tsan.supp are let off.
TSAN_ENV = \
  TSAN_OPTIONS=halt_on_error=1:abort_on_error=0:exitcode=86:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp:print_suppressions=0

.PHONY: all deps configure build test test-asan test-tsan fuzz-build fuzz lint format bench run web package \
	check-reproducible clean

all: build

deps:
	@scripts/install-deps

# Warnings are errors in the builds `make test` makes (and so in CI).
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON $(LAUNCHER)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: deps
	$(MAKE) build
	$(MAKE) lint
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)
	$(MAKE) check-reproducible

# The whole suite, browser and window tests included, built with both
# sanitizers in $(ASAN_BUILD)/: the programs the browser tests start are the
# sanitized ones too. The package and npm-install checks run in the normal
# build only: they test packaging and scripts, not our code's memory.
$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_SANITIZE=ON $(LAUNCHER)

test-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	env $(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) -E '^(packaging_deb|e2e_npm_ci_offline)$$'

# The tests that tests/CMakeLists.txt chooses for ThreadSanitizer (label
# "tsan": the toolkit, the engine, the research run and the command line),
# built with it in $(TSAN_BUILD)/: only those test binaries and the programs
# they start, not the window program, the benchmarks or the package. The run
# has address-space randomisation turned off (setarch -R): gcc's ThreadSanitizer
# cannot map its shadow memory beside a kernel's widest randomisation.
#

$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TSAN=ON $(LAUNCHER)

test-tsan: $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) --target tsan_tests -j$(JOBS)
	env $(TSAN_ENV) setarch $$(uname -m) -R ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) -L '^tsan$$'

# libFuzzer targets (clang) in $(FUZZ_BUILD)/; see fuzz/run.
$(FUZZ_BUILD)/CMakeCache.txt:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON $(LAUNCHER)

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) --target fuzzers -j$(JOBS)

fuzz: deps
	$(MAKE) fuzz-build
	env $(SANITIZER_ENV) fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Our C++ sources, tracked or new, wherever they are; generated files live in
# the build tree and are not among them.
CXX_SOURCES = $(shell git ls-files --cached --others --exclude-standard -- \
	'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h')

format:
	clang-format -i $(CXX_SOURCES)

# The layering check reads src/ alone. clang-tidy reads the compile commands
# of the configured build. Only the
# translation units under src/ are checked, with the headers of ours they
# include; its report is kept in $(BUILD)/clang-tidy.log. eslint, with the
# rules in e2e/eslint.config.mjs, checks the page's script (src/ui/assets) and
# the browser tests; it is among the browser tests' npm packages, installed
# first when missing or out of date.
ESLINT = e2e/node_modules/.bin/eslint
lint: configure
	clang-format --dry-run -Werror $(CXX_SOURCES)
	scripts/check-layers
	scripts/e2e-npm-ci
	$(ESLINT) --config e2e/eslint.config.mjs --max-warnings 0 src/ui/assets e2e
	run-clang-tidy -quiet -p $(BUILD) -j$(JOBS) \
	  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error '^$(CURDIR)/src/.*\.cc$$' >$(BUILD)/clang-tidy.log 2>&1 \
	  || { grep -E 'error:|warning:' -A3 $(BUILD)/clang-tidy.log; exit 1; }

bench: deps
	$(MAKE) build
	cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	@for b in $(BUILD)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

# Builds only the two programs it may run and says what it does at each step.
run:
	@echo "==> checking the Debian packages the workbench needs (installing any that are missing)"
	@scripts/install-deps
	@[ -f $(BUILD)/CMakeCache.txt ] || echo "==> configuring the build in $(BUILD)/"
	@$(MAKE) --no-print-directory configure >/dev/null
	@echo "==> building kestrova and kestrova-web"
	@MAKEFLAGS=--no-print-directory cmake --build $(BUILD) -j$(JOBS) --target kestrova kestrova-web
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then echo "==> opening the workbench window"; exec $(BUILD)/kestrova; \
	else echo "==> no display here: serving the workbench to a browser instead of opening its window; open the address it prints:"; \
	exec $(BUILD)/kestrova-web; fi

# The Debian packages, built from this tree's sources by dpkg-buildpackage
# (scripts/build-deb, debian/) with Debian's hardening flags into $(BUILD)/deb/:
# the source package (kestrova_<version>.orig.tar.xz, kestrova_<version>-<revision>.dsc
# and .debian.tar.xz), kestrova-cli, kestrova and their -dbgsym packages.
package: deps
	rm -rf $(BUILD)/deb
	scripts/build-deb $(BUILD)/deb -us -uc -j$(JOBS)

# Two builds of the packages, in two folders and environments, give the same
# bytes (tests/packaging/reproducible_test.sh). The last step of `make test`:
# two whole builds take some minutes.
check-reproducible: deps
	mkdir -p $(BUILD)
	tests/packaging/reproducible_test.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
