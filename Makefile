# The two everyday commands: `make run` (the monitor under wine, with the stand-in keyboard) and
# `make test` (every test: native, then the Windows end-to-end suite under wine).
JOBS ?= $(shell nproc)

.PHONY: all deps native windows test test-native test-e2e test-e2e-py run clean

# Further suites (sanitizers, fuzzing, benchmarks) add their targets here and name the ones that
# `make test` runs in TEST_EXTRA.
.DEFAULT_GOAL := all
TEST_EXTRA :=
-include mk/*.mk

all: native windows

deps:
	@scripts/install-deps.sh

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

test-native: native
	cd build/native && ./tovikmon_tests --gtest_brief=1

test-e2e: windows
	tests/e2e/run-e2e.sh

# The same cases on the Python harness that the soak uses (tests/e2e, pytest from Debian's python3-pytest);
# it ends with "e2e: N passed, N failed". E2E_ARGS passes pytest options, say E2E_ARGS='-k tray'.
PYTHON ?= /usr/bin/python3
E2E_ARGS ?=
test-e2e-py: windows
	$(PYTHON) -m pytest tests/e2e -p no:cacheprovider -v --durations=0 $(E2E_ARGS)

test: test-native $(TEST_EXTRA) test-e2e

run: windows
	scripts/run-demo.sh

clean:
	rm -rf build
