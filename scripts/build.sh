#!/usr/bin/env bash
# Builds the frontend (when present) and the optimised program at build/veltlogger.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=OFF -DVELT_WERROR=OFF \
  "${CMAKE_LAUNCHER[@]}" >/dev/null
cmake --build build --target veltlogger
