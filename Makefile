# Thin wrapper around CMake. `make` builds into build/ (executables in build/bin/);
# `make test` also installs missing Debian packages and runs every test through CTest;
# `make demo` installs, builds and runs sendbin against the receiver simulator in this
# terminal, which prints its decoded summary of what sendbin sent when sendbin ends.
BUILD   ?= build
JOBS    ?= $(shell nproc)
WERROR  ?= $(if $(CI),ON,OFF)
PACKAGES = cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libtermkey-dev libvterm-dev tmux

.PHONY: all build deps configure test demo bench clean

all: build

deps:
	@./scripts/install-deps $(PACKAGES)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUPITER_WERROR=$(WERROR)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

demo: deps
	$(MAKE) build
	$(BUILD)/bin/jupiter-sim run $(BUILD)/bin/sendbin

bench: deps
	$(MAKE) build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
