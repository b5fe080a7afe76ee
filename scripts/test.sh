#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test:
# CTest, the frontend's unit and browser tests, the ThreadSanitizer runs and short fuzz runs.
# Each configuration is built once; ccache keeps what was compiled for the next run.
# One test: ctest --test-dir build-test -R <name>
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
report() { echo "scripts/test.sh: $1 after $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"; }
trap 'report "failed"' ERR
source scripts/ccache-env.sh
jobs=$(nproc)
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELT_SANITIZE=ON -DVELT_BENCH=ON "${CMAKE_LAUNCHER[@]}" >/dev/null
cmake --build build-test -j "$jobs"
report "built"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
report "CTest passed"
# The lock discipline, checked by clang's thread-safety analysis (syntax only, no second build).
scripts/check-thread-safety.sh
# The pages were built above: the browser tests use them as embedded in build-test/veltlogger.
VELT_BINARY="$PWD/build-test/veltlogger" VELT_FRONTEND_BUILT=1 scripts/test-browser.sh
# The concurrency tests under ThreadSanitizer, and short runs of the fuzz targets.
scripts/test-tsan.sh
FUZZ_JOBS=3 fuzz/build.sh run 20
fuzz/radio.sh run 10
report "every test passed"
