# Thin wrapper around CMake. `make` builds into build/ (executables in build/bin/);
# `make test` also installs missing Debian packages and runs every test through CTest;
# `make demo` installs, builds and runs sendbin against the receiver simulator in this
# terminal, which prints its decoded summary of what sendbin sent when sendbin ends.
# `make install` (PREFIX, DESTDIR) installs the programs and their man pages;
# `make deb` writes a Debian package of them to build/package/ (MAINTAINER sets its
# Maintainer field). `make programs`, `make install` and `make deb` need only what the
# programs need: a build tree they configure has no tests, whatever TESTING says.
# The compiler and linker flags of the environment (CXXFLAGS, CPPFLAGS, LDFLAGS, as
# dpkg-buildflags sets them) are read when the build tree is first configured.
BUILD   ?= build
JOBS    ?= $(shell nproc)
WERROR  ?= $(if $(CI),ON,OFF)
# OFF configures the programs alone, without the tests, benchmarks and their packages;
# a tree configured the other way is configured again.
TESTING ?= ON
PREFIX  ?= /usr/local
DESTDIR ?=
MAINTAINER ?=
# What the programs need to build, what the Debian package adds (dpkg-shlibdeps and
# file read the programs' library dependencies), and what the tests and benchmarks
# add (the doc-example tests build the package, the package test checks it with
# lintian and hardening-check).
PACKAGES      = cmake g++ make
DEB_PACKAGES  = dpkg-dev file
TEST_PACKAGES = pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux \
                lintian devscripts $(DEB_PACKAGES)
ifeq ($(TESTING),ON)
PACKAGES += $(TEST_PACKAGES)
endif

.PHONY: all build programs deps configure configure-programs test demo bench install deb clean \
        fuzz sanitize tsan soak

all: build

deps:
	@./scripts/install-deps $(PACKAGES)

# $(call configure_tree,<BUILD_TESTING>): configures $(BUILD). A configure that
# fails leaves configure-failed behind, so that the next make configures again
# instead of building on the half-configured tree.
define configure_tree
	mkdir -p $(BUILD) && touch $(BUILD)/configure-failed
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUPITER_WERROR=$(WERROR) -DBUILD_TESTING=$(1)
	rm -f $(BUILD)/configure-failed
endef
# True when $(BUILD) has a build system from a configure that did not fail.
CONFIGURED = [ -f $(BUILD)/Makefile ] && [ ! -f $(BUILD)/configure-failed ]

# The tree with TESTING as asked: configured when it is not yet, or when its tests
# are not as TESTING says.
configure:
	@if $(CONFIGURED) && grep -qx 'BUILD_TESTING:BOOL=$(TESTING)' $(BUILD)/CMakeCache.txt; then :; else \
	  $(MAKE) --no-print-directory configure-tree CONFIGURE_TESTING=$(TESTING); fi

# The tree as it is when it is configured (with the tests or without), else
# configured without the tests.
configure-programs:
	@if $(CONFIGURED); then :; else $(MAKE) --no-print-directory configure-tree CONFIGURE_TESTING=OFF; fi

.PHONY: configure-tree
configure-tree:
	$(call configure_tree,$(CONFIGURE_TESTING))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs only, and their man pages.
programs: configure-programs
	cmake --build $(BUILD) -j $(JOBS) --target jupiter_programs

test:
	$(MAKE) deps TESTING=ON
	$(MAKE) build TESTING=ON
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

demo: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target jupiter-sim sendbin jupiter-mon
	$(BUILD)/bin/jupiter-sim run $(BUILD)/bin/sendbin
	@echo "Next, the decoded live view of the receiver (n switches it to NMEA, q ends it):"
	@echo "  $(BUILD)/bin/jupiter-sim --start-binary run $(BUILD)/bin/jupiter-mon"

bench: deps
	$(MAKE) build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

deb: programs
	@./scripts/install-deps $(DEB_PACKAGES)
	cd $(BUILD) && cpack -G DEB $(if $(MAINTAINER),-D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$(MAINTAINER)")
	@ls $(BUILD)/package/*.deb

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# --- Hardening: sanitizer builds, fuzz targets, the soak run ---------------
# Each has its own build directory, so none of them disturbs build/.

# `make sanitize`: the whole suite built with ASan+UBSan; `make tsan`: with
# TSan. Any report ends the test that made it with a failure. The compiler is
# SANITIZE_CXX if given, else clang++ (its UBSan also sees overflows that g++
# folds away before instrumenting), else g++.
SANITIZE_BUILD ?= build-asan
TSAN_BUILD     ?= build-tsan
SANITIZE_CXX   ?=
CLANG_PACKAGES  = clang-14 libclang-rt-14-dev
ASAN_FLAGS      = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
TSAN_FLAGS      = -fsanitize=thread
SANITIZER_ENV   = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
                  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# $(call sanitized_suite,<build dir>,<compiler flags>)
define sanitized_suite
	@./scripts/install-deps $(CLANG_PACKAGES) || echo "could not install $(CLANG_PACKAGES): g++ builds"
	cxx="$(SANITIZE_CXX)"; cxx="$${cxx:-$$(command -v clang++-14 || command -v clang++ || echo g++)}"; \
	cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$$cxx" \
	  -DJUPITER_WERROR=OFF "-DCMAKE_CXX_FLAGS=$(2)"
	cmake --build $(1) -j $(JOBS)
	cd $(1) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600
endef

sanitize: deps
	$(call sanitized_suite,$(SANITIZE_BUILD),$(ASAN_FLAGS))

tsan: deps
	$(call sanitized_suite,$(TSAN_BUILD),$(TSAN_FLAGS))

# `make fuzz`: every libFuzzer target of tests/fuzz for FUZZ_SECONDS each,
# built with clang (ASan+UBSan) in $(FUZZ_BUILD). Where no clang++ can be
# had the targets are skipped with a note. New inputs go to
# $(FUZZ_BUILD)/corpus/<target>, crashes to $(FUZZ_BUILD)/crashes/<target>;
# a crasher belongs in tests/fuzz/corpus/<target> once it is fixed.
FUZZ_BUILD    ?= build-fuzz
FUZZ_SECONDS  ?= 60
FUZZ_CXX      ?=
FUZZ_FLAGS     = -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined \
                 -fno-sanitize-recover=all

fuzz: deps
	@./scripts/install-deps $(CLANG_PACKAGES) || echo "fuzz: could not install $(CLANG_PACKAGES)"
	@cxx="$(FUZZ_CXX)"; cxx="$${cxx:-$$(command -v clang++-14 || command -v clang++ || true)}"; \
	if [ -z "$$cxx" ]; then echo "fuzz: no clang++ on this machine: fuzz targets skipped"; exit 0; fi; \
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$$cxx" -DJUPITER_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" && \
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets && \
	tests/fuzz/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# `make soak` (not in CI): hexread in an emulated terminal for SOAK_SECONDS at
# the line rate against a known byte sequence; prints what was lost,
# duplicated or reordered, its CPU time and its RSS at start and end.
SOAK_SECONDS ?= 600

soak: deps
	$(MAKE) build
	$(BUILD)/bin/soak_hexread $(SOAK_SECONDS) $(BUILD)/bin/hexread
