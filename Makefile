# Thin wrapper around CMake. `make` builds into build/ (executables in build/bin/);
# `make test` also installs missing Debian packages and runs every test through CTest;
# `make demo` installs, builds and runs sendbin against the receiver simulator in this
# terminal, which prints its decoded summary of what sendbin sent when sendbin ends.
# `make install` (PREFIX, DESTDIR) installs the four programs and their man pages;
# `make deb` writes a Debian package of them to build/package/.
BUILD   ?= build
JOBS    ?= $(shell nproc)
WERROR  ?= $(if $(CI),ON,OFF)
# OFF configures the programs alone, without the tests, benchmarks and their packages.
TESTING ?= ON
PREFIX  ?= /usr/local
DESTDIR ?=
PROGRAMS = sendbin hexread setnmea jupiter-sim
# What the programs need to build, what the tests and benchmarks add, and what the
# Debian package adds (dpkg-shlibdeps and file read the programs' library dependencies).
PACKAGES      = cmake g++ make pkg-config
TEST_PACKAGES = libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux
DEB_PACKAGES  = dpkg-dev file
ifeq ($(TESTING),ON)
PACKAGES += $(TEST_PACKAGES)
endif

.PHONY: all build programs deps configure test demo bench install deb clean

all: build

deps:
	@./scripts/install-deps $(PACKAGES)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUPITER_WERROR=$(WERROR) \
	      -DBUILD_TESTING=$(TESTING)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The four programs only, and the man pages (written when CMake configures).
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

demo: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target jupiter-sim sendbin
	$(BUILD)/bin/jupiter-sim run $(BUILD)/bin/sendbin

bench: deps
	$(MAKE) build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

deb: programs
	@./scripts/install-deps $(DEB_PACKAGES)
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/package/*.deb

clean:
	rm -rf $(BUILD)
