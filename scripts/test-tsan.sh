#!/usr/bin/env bash
# Builds the application-layer tests with ThreadSanitizer into build-tsan and
# runs the hub's concurrency tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELT_TSAN=ON -DVELT_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target app_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/tests/app/app_tests --gtest_filter='WSHub.*'
