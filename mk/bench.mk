# `make bench`: the native build, then the benchmarks of the hot paths, ending with one summary table
# (docs/performance.md shows a run). Not part of `make test`: benchmarks measure, they do not check.
.PHONY: bench

bench: native
	cd build/native && ./bench/tovikmon_bench --benchmark_min_time=0.2 $(BENCH_ARGS)

# `make bench-wine`: the latencies a user feels and the resident cost, with the real TovikMon.exe under
# wine (scripts/bench-wine.sh; BENCH_WINE_ARGS adds builds to compare, as label=path/to/TovikMon.exe).
.PHONY: bench-wine
bench-wine: windows
	scripts/bench-wine.sh $(BENCH_WINE_ARGS)
