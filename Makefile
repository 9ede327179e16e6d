# `make run` starts the workbench; `make test` installs what is missing,
# builds everything and runs every test; `make bench` prints the figures;
# `make package` builds $(BUILD)/kestrova_<version>_<arch>.deb.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps configure build test bench run web package clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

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
