# The soak: TovikMon.exe under wine for SOAK_MINUTES (default 60) on a seeded random schedule of presses,
# macros, held keys, switches, unplugs and faults of the peer programs, with the monitor's handles, GDI
# objects, windows and memory sampled throughout (tests/e2e/soak.py says what it checks).
#   make soak [SOAK_MINUTES=n] [SOAK_SEED=s]   a failed run prints the command that replays it
#   make soak-short                            three minutes (part of `make test`)
SOAK_MINUTES ?= 60
SOAK_SEED ?=
SOAK_SHORT_MINUTES := 3

.PHONY: soak soak-short

soak: windows
	$(PYTHON) tests/e2e/soak.py --minutes $(SOAK_MINUTES) $(if $(SOAK_SEED),--seed $(SOAK_SEED))

soak-short: windows
	$(PYTHON) tests/e2e/soak.py --minutes $(SOAK_SHORT_MINUTES) --name soak-short $(if $(SOAK_SEED),--seed $(SOAK_SEED))

TEST_EXTRA += soak-short
