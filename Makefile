# `make run` starts the workbench; `make test` installs what is missing,
# builds everything and runs every test; `make bench` prints the figures.
BUILD ?= build
JOBS ?= 2

.PHONY: all deps configure build test bench run web clean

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

run: deps
	$(MAKE) build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(BUILD)/kestrova; \
	else echo "No display here: serving the workbench to a browser instead of opening its window. Open this address:"; \
	exec $(BUILD)/kestrova-web; fi

clean:
	rm -rf $(BUILD)
