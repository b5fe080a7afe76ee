#!/usr/bin/env bash
# Builds the benchmarks optimised without sanitizers (build-bench) and prints the README's table of
# figures, one row per benchmark case, with the load average it started at and the target where there
# is one.
#   scripts/bench-table.sh                 every benchmark, then the two browser benchmarks
#   scripts/bench-table.sh sort qso_add    only these (names of bench/<name>.cmake)
# Figures depend on the machine and its load: run it on a quiet machine and say which in the README.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build) >&2
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=ON "${CMAKE_LAUNCHER[@]}" >/dev/null

names=("$@")
browser=0
if [ ${#names[@]} -eq 0 ]; then
  for f in bench/*.cmake; do names+=("$(basename "$f" .cmake)"); done
  browser=1
fi
targets=()
for n in "${names[@]}"; do targets+=("bench_$n"); done
[ "$browser" = 0 ] || targets+=(veltlogger)
cmake --build build-bench --target "${targets[@]}" >&2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for n in "${names[@]}"; do
  echo "running bench_$n" >&2
  ./build-bench/bench/bench_"$n" --benchmark_format=console \
    --benchmark_out="$out/$n.json" --benchmark_out_format=json >&2
done
if [ "$browser" = 1 ]; then
  for b in frontend_main_refresh frontend_enter_reset; do
    echo "running $b" >&2
    cut -d' ' -f1 /proc/loadavg >"$out/$b.load"
    (cd frontend && VELT_BINARY="$PWD/../build-bench/veltlogger" node "../bench/$b.mjs") | tail -n 1 >"$out/$b.txt"
  done
fi

python3 - "$out" <<'PY'
import json, pathlib, re, sys

# Targets by benchmark name (the start of it); a benchmark without one shows a dash.
TARGETS = [
    ("BM_SortByDateWithIndexMap", "60 ms"), ("BM_SortByCallWithIndexMap", "60 ms"),
    ("BM_SaveWindowGeometry", "5 ms"), ("BM_TrivialGetSideBySide", "ratio 0.7"), ("BM_TrivialGet", "20,000 requests/s"),
    ("BM_AddQSO_", "p99 2,000 µs"), ("BM_StatsRound", "150 ms"), ("BM_WriteADIF", "300 MB/s"),
    ("BM_ReadADIF", "200 MB/s"), ("BM_LoadOverAPI", "1,500 ms"), ("BM_SaveWithLockProbe", "1,000 ms"),
    ("BM_JournalAppend", "p99 1,000 µs"), ("BM_List50SessionsOf20k", "50 ms"), ("BM_Parse", "50 ms"),
    ("BM_CacheLoad", "20 ms"), ("BM_LookupCall", "2 million/s"), ("BM_CreditQSOs", "100 ms"),
    ("BM_StartToURLAndShutdown", "start 1.5 s, shutdown 1 s"),
]
UNITS = {"ns": "ns", "us": "µs", "ms": "ms", "s": "s"}

def target(name):
    return next((t for p, t in TARGETS if name.startswith(p)), "—")

def num(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.3g}"

print("| benchmark | figure | load | target |")
print("|---|---|---|---|")
folder = pathlib.Path(sys.argv[1])
for f in sorted(folder.glob("*.json")):
    run = json.loads(f.read_text())
    # The machine's load average (one minute) as the benchmark started.
    load = f"{run['context']['load_avg'][0]:.1f}" if run["context"].get("load_avg") else "—"
    for b in run["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = [f"{num(b['real_time'])} {UNITS.get(b['time_unit'], b['time_unit'])}"]
        for k, v in b.items():
            if k == "bytes_per_second":
                parts.append(f"{num(v / 1e6)} MB/s")
            elif k == "items_per_second":
                parts.append(f"{num(v)}/s")
            elif k not in ("name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                           "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
                           "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message") \
                    and isinstance(v, (int, float)):
                parts.append(f"{k} {num(v)}")
        print(f"| {f.stem}: {b['name']} | {', '.join(parts)} | {load} | {target(b['name'])} |")
for f in sorted(folder.glob("*.txt")):
    line = f.read_text().strip()
    m = re.match(r"(.*?): (.*?)(?: \(target (.*)\))?$", line)
    loadFile = f.with_suffix(".load")
    load = f"{float(loadFile.read_text()):.1f}" if loadFile.exists() else "—"
    if m:
        print(f"| {f.stem}: {m.group(1)} | {m.group(2)} | {load} | {m.group(3) or '—'} |")
PY
