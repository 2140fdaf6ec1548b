# `make bench`: the native build, then the benchmarks of the hot paths, ending with one summary table
# (docs/performance.md shows a run). Not part of `make test`: benchmarks measure, they do not check.
.PHONY: bench

bench: native
	cd build/native && ./bench/tovikmon_bench --benchmark_min_time=0.2 $(BENCH_ARGS)
