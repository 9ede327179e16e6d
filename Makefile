# `make run` starts the workbench; `make test` installs what is missing,
# builds everything and runs every test; `make bench` prints the figures;
# `make package` builds $(BUILD)/kestrova_<version>_<arch>.deb; `make format`
# formats our C++ sources; `make lint` checks their format and runs
# clang-tidy over src/ (both come from Debian packages, see scripts/install-deps).
BUILD ?= build
JOBS ?= 2

.PHONY: all deps configure build test lint format bench run web package clean

all: build

deps:
	@scripts/install-deps

# Warnings are errors in the builds `make test` makes (and so in CI).
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_WERROR=ON

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: deps
	$(MAKE) build
	$(MAKE) lint
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Our C++ sources, tracked or new, wherever they are; generated files live in
# the build tree and are not among them.
CXX_SOURCES = $(shell git ls-files --cached --others --exclude-standard -- \
	'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h')

format:
	clang-format -i $(CXX_SOURCES)

# clang-tidy reads the compile commands of the configured build. Only the
# translation units under src/ are checked, with the headers of ours they
# include; its report is kept in $(BUILD)/clang-tidy.log.
lint: configure
	clang-format --dry-run -Werror $(CXX_SOURCES)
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

package: deps
	$(MAKE) build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
