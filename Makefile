# Front door: make run, make test, make bench, make fuzz, make install, make deb.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
FUZZ_DIR := build/fuzz
DEB_DIR := build/deb

KEYS_SECONDS ?= 600
# make test runs each libFuzzer target for a fixed number of runs from a fixed seed, so that
# it tries the same inputs on every machine, however loaded (about 10 s each when idle).
FUZZ_TEST_SEED := 1
FUZZ_TEST_RUNS_fuzz_frontend := 40000
FUZZ_TEST_RUNS_fuzz_output := 450000
# Warnings are errors in the project's own checks (make test, and CI through it), never in a
# user's or a distribution's build, where a newer compiler may warn of something new.
WERROR ?= OFF
STATIC_READLINE ?= OFF

.PHONY: all run test bench fuzz fuzz-keys install uninstall deb format clean setup-build setup-test \
	setup-bench setup-deb release test-build fuzz-build

all: release

setup-build:
	@scripts/setup.sh build

setup-test:
	@scripts/setup.sh test

setup-bench:
	@scripts/setup.sh bench

setup-deb:
	@scripts/setup.sh deb

# The install prefix is configured in, as the folder of the line editor module compiled in.
release: setup-build
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINDREVEL_WERROR=$(WERROR) \
		-DTINDREVEL_STATIC_READLINE=$(STATIC_READLINE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(RELEASE_DIR) --target tindrevel man_page -j $(JOBS)

# The shell's exit status is its own, not the build's: make run ends with 0 once the shell has
# run, and says the status when it is not 0.
run: release
	@$(RELEASE_DIR)/bin/tindrevel || echo "make run: the shell ended with status $$?"

test-build: setup-test release
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTINDREVEL_SANITIZE=ON -DTINDREVEL_WERROR=$(WERROR) \
		-DTINDREVEL_PLAIN_BIN=$(CURDIR)/$(RELEASE_DIR)/bin/tindrevel -DTINDREVEL_DEB_DIR=$(CURDIR)/$(DEB_DIR) \
		>/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

# The package is built (and checked with lintian) first, for the test that installs it.
test: WERROR = ON
test: test-build fuzz-build deb
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@fuzz/run.sh $(FUZZ_DIR) --seed $(FUZZ_TEST_SEED) \
		fuzz_frontend=$(FUZZ_TEST_RUNS_fuzz_frontend) fuzz_output=$(FUZZ_TEST_RUNS_fuzz_output)

bench: setup-bench release
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@bench/run.sh $(RELEASE_DIR)

fuzz-build: setup-test
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
		-DTINDREVEL_FUZZ=ON -DTINDREVEL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build fuzz-keys
	@fuzz/run.sh $(FUZZ_DIR) $${FUZZ_RUNS:-2000000} $${FUZZ_SECONDS:-300}

# Random editor keys at a pseudo-terminal into the sanitizer build, KEYS_SECONDS long each:
# the key fuzzer (Ctrl-C among the keys), then the same keys into the shell and into a plain
# readline() loop, whose lines must be the shell's.
fuzz-keys: test-build
	@TINDREVEL_BIN=$(CURDIR)/$(TEST_DIR)/bin/tindrevel $(TEST_DIR)/keys_fuzz --seconds $(KEYS_SECONDS)
	@TINDREVEL_BIN=$(CURDIR)/$(TEST_DIR)/bin/tindrevel TINDREVEL_REF=$(CURDIR)/$(TEST_DIR)/readline_ref \
		$(TEST_DIR)/keys_diff --seconds $(KEYS_SECONDS)

# install records the folders it makes (in $(RELEASE_DIR)), and uninstall removes those left
# empty.
install: release
	@scripts/install.sh install $(RELEASE_DIR) "$(PREFIX)" "$(DESTDIR)"

uninstall:
	@scripts/install.sh uninstall $(RELEASE_DIR) "$(PREFIX)" "$(DESTDIR)"

# A native Debian package built with debhelper in $(DEB_DIR) from a copy of the tree.
deb: setup-deb
	@scripts/deb.sh $(DEB_DIR) $(JOBS)

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
