#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# One test: ctest --test-dir build-test -R <name>
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELT_SANITIZE=ON -DVELT_BENCH=ON >/dev/null
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
VELT_BINARY="$PWD/build-test/veltlogger" scripts/test-browser.sh
# The concurrency tests under ThreadSanitizer, and short runs of the fuzz targets.
scripts/test-tsan.sh
fuzz/build.sh run 30 adif_reader
fuzz/build.sh run 20 spot_parser
fuzz/build.sh run 15 teams_frame
fuzz/radio.sh run 10
