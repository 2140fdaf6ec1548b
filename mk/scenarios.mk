# `make test-scenarios`: `tovikmon-sim test` on the example scenarios and on the edge-case scenarios of
# tests/scenarios (each states what the monitor must and must not do). Part of `make test`.
.PHONY: test-scenarios
TEST_EXTRA += test-scenarios

test-scenarios: native
	build/native/tovikmon-sim test examples/*.scenario tests/scenarios/*.scenario
