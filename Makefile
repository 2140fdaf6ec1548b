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

# The Windows end-to-end suite under wine: TovikMon.exe with the stand-in driver and programs, on the
# Python harness that the soak uses too (tests/e2e, pytest from Debian's python3-pytest). One line per
# case, the logs of a failed case in its report, and the closing line "e2e: N passed, N failed". The
# strings cases compare with the native build's reader, hence native. E2E_ARGS passes pytest options,
# say E2E_ARGS='-k tray'. test-e2e-py is the same, under the name it had before.
PYTHON ?= /usr/bin/python3
E2E_ARGS ?=
test-e2e: windows native
	$(PYTHON) -m pytest tests/e2e -p no:cacheprovider -v --tb=short -rfE $(E2E_ARGS)

test-e2e-py: test-e2e

test: test-native $(TEST_EXTRA) test-e2e

run: windows
	scripts/run-demo.sh

clean:
	rm -rf build
