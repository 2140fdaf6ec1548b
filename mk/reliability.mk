# Reliability: the native tests under AddressSanitizer + UndefinedBehaviorSanitizer and the threaded
# tests under ThreadSanitizer (test binary only), and the libFuzzer targets of fuzz/.
#   make fuzz [FUZZ_SECONDS=n]   every target for n seconds (default 30), on its committed corpus
#   make fuzz-ci                 every target for 30 seconds (what `make test` runs)
#   make test-asan / test-tsan
FUZZ_SECONDS ?= 30
FUZZ_TARGETS := xml_file entities encoding settings monitor
FUZZ_BUILD := build/fuzz
# The threaded tests: the driver channel with its reader thread and floods, the simulated Windows' own
# threads, semaphores, critical sections, spinning threads and held reads, and the fault scenarios where
# the driver goes away under the reader thread or events arrive while the user-interface thread waits for
# the OSD program (missing, slow or hung), or for a media player, the foreground program or the
# configuration program that hangs.
TSAN_FILTER ?= DriverChannel.*:SimWorldTest.*:SimWorldEnd.*:SimDriverTest.*:SimThreads.*:SimCriticalSections.*:SimDevice.*:ButtonEvents.*:*DriverUnload*:*OsdProgramFaults*:*OsdProgramHung*:*HungPeer*

.PHONY: test-asan test-tsan fuzz-build fuzz fuzz-ci

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target tovikmon_tests
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		./tovikmon_tests --gtest_brief=1

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target tovikmon_tests
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		./tovikmon_tests --gtest_brief=1 --gtest_filter='$(TSAN_FILTER)'

fuzz-build: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# New inputs go to a scratch corpus in $(FUZZ_BUILD) (the committed corpus is only read), so that a run
# adds nothing to the repository; a crash, leak or sanitizer report fails the run and leaves its input in
# $(FUZZ_BUILD)/artifacts. Timing never fails a run: -timeout and -rss_limit_mb are generous.
fuzz: fuzz-build
	@set -e; mkdir -p $(FUZZ_BUILD)/artifacts; for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
		echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
		if $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=120 -rss_limit_mb=4096 \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
			$(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t >$(FUZZ_BUILD)/fuzz_$$t.log 2>&1; then \
			grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' $(FUZZ_BUILD)/fuzz_$$t.log; \
		else \
			tail -n 60 $(FUZZ_BUILD)/fuzz_$$t.log; exit 1; \
		fi; \
	done

# CI runs a fixed number of inputs from a fixed seed, so that every CI run tries the same inputs. The
# counts keep each target to about 30 seconds on a 2-core machine: about 60 % of what one process did
# in such a run on the development machine (inputs per second: XML file 1,670, entities 62,000 and
# encoding 50,000 on the short inputs a run from the seed corpus makes; settings 250 and monitor 875
# after the speed-ups of docs/reliability.md, measured with these very commands).
FUZZ_CI_RUNS := xml_file:30000 entities:1000000 encoding:800000 settings:4500 monitor:15000

fuzz-ci: fuzz-build
	@set -e; mkdir -p $(FUZZ_BUILD)/artifacts; for tr in $(FUZZ_CI_RUNS); do \
		t=$${tr%%:*}; runs=$${tr##*:}; \
		rm -rf $(FUZZ_BUILD)/ci-corpus/$$t; mkdir -p $(FUZZ_BUILD)/ci-corpus/$$t; \
		echo "== fuzz_$$t: $$runs inputs from seed 1"; \
		if $(FUZZ_BUILD)/fuzz_$$t -seed=1 -runs=$$runs -timeout=120 -rss_limit_mb=4096 \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
			$(FUZZ_BUILD)/ci-corpus/$$t fuzz/corpus/$$t >$(FUZZ_BUILD)/fuzz_$$t.log 2>&1; then \
			grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' $(FUZZ_BUILD)/fuzz_$$t.log; \
		else \
			tail -n 60 $(FUZZ_BUILD)/fuzz_$$t.log; exit 1; \
		fi; \
	done

TEST_EXTRA += test-asan test-tsan fuzz-ci
