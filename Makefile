# Front door: make run, make test, make bench, make fuzz, make install.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
FUZZ_DIR := build/fuzz

KEYS_SECONDS ?= 600

.PHONY: all run test bench fuzz fuzz-keys install uninstall format clean setup-build setup-test setup-bench release test-build fuzz-build

all: release

setup-build:
	@scripts/setup.sh build

setup-test:
	@scripts/setup.sh test

setup-bench:
	@scripts/setup.sh bench

release: setup-build
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) --target tindrevel -j $(JOBS)

run: release
	@$(RELEASE_DIR)/tindrevel

test-build: setup-test release
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTINDREVEL_SANITIZE=ON \
		-DTINDREVEL_PLAIN_BIN=$(CURDIR)/$(RELEASE_DIR)/tindrevel >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build fuzz-build
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@fuzz/run.sh $(FUZZ_DIR) 1000000 12

bench: setup-bench release
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@bench/run.sh $(RELEASE_DIR)

fuzz-build: setup-test
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
		-DTINDREVEL_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build fuzz-keys
	@fuzz/run.sh $(FUZZ_DIR) $${FUZZ_RUNS:-2000000} $${FUZZ_SECONDS:-300}

# Random editor keys at a pseudo-terminal into the sanitizer build, KEYS_SECONDS long.
fuzz-keys: test-build
	@$(TEST_DIR)/keys_fuzz --seconds $(KEYS_SECONDS)

install: release
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 0755 $(RELEASE_DIR)/tindrevel $(DESTDIR)$(PREFIX)/bin/tindrevel
	install -m 0644 doc/tindrevel.1 $(DESTDIR)$(PREFIX)/share/man/man1/tindrevel.1

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/tindrevel $(DESTDIR)$(PREFIX)/share/man/man1/tindrevel.1

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
