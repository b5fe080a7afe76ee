#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test:
# CTest, the frontend's unit and browser tests, the ThreadSanitizer runs and short fuzz runs.
# Each configuration is built once; ccache keeps what was compiled for the next run.
# Each stage prints its duration when it ends, and the last line sums them up.
# One test: ctest --test-dir build-test -R <name>
set -eEuo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
times=()
fmt_secs() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
# stage NAME COMMAND...: runs one stage and notes how long it took.
current=""
stage() {
  local name=$1 t0=$SECONDS
  current=$name
  shift
  "$@"
  times+=("$name $(fmt_secs $((SECONDS - t0)))")
  echo "scripts/test.sh: $name took $(fmt_secs $((SECONDS - t0)))"
}
summary() {
  echo "scripts/test.sh: $1 after $(fmt_secs $((SECONDS - start)))"
  local t
  for t in "${times[@]}"; do echo "  $t"; done
}
trap 'summary "failed in the stage \"$current\""' ERR
source scripts/ccache-env.sh
jobs=$(nproc)
build_test() {
  if [ -f frontend/package.json ]; then
    (cd frontend && npm run --silent build)
  fi
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELT_SANITIZE=ON -DVELT_BENCH=ON -DVELT_BENCH_COMPILE_ONLY=ON \
    -DVELT_WERROR=ON "${CMAKE_LAUNCHER[@]}" >/dev/null
  cmake --build build-test -j "$jobs"
}
stage "build" build_test
# The optimised program once more, with warnings as errors: the optimiser's own warnings
# (-Wrestrict, -Wformat-truncation) show only there. In a folder of its own, so the README's
# build/ keeps its flags.
build_optimised() {
  cmake -S . -B build-werror -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=OFF -DVELT_WERROR=ON \
    "${CMAKE_LAUNCHER[@]}" >/dev/null
  cmake --build build-werror -j "$jobs" --target veltlogger
}
stage "optimised build" build_optimised
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
stage "CTest" ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
# The lock discipline, checked by clang's thread-safety analysis (syntax only, no second build).
stage "thread-safety check" scripts/check-thread-safety.sh
# The pages were built above: the browser tests use them as embedded in build-test/veltlogger.
stage "browser tests" env VELT_BINARY="$PWD/build-test/veltlogger" VELT_FRONTEND_BUILT=1 scripts/test-browser.sh
# The concurrency tests under ThreadSanitizer, and short runs of the fuzz targets.
stage "ThreadSanitizer build and run" scripts/test-tsan.sh
fuzz() {
  FUZZ_JOBS=3 fuzz/build.sh run 20
  fuzz/radio.sh run 10
}
stage "fuzz build and run" fuzz
summary "every test passed"
