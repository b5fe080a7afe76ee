#!/usr/bin/env bash
# Browser tests of the built-in frontend: headless Debian Chromium driven by
# playwright-core, against the program VELT_BINARY (default build/veltlogger).
# VELT_FRONTEND_BUILT=1 skips building the pages (the caller built them into that program).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VELT_FRONTEND_BUILT:-}" = 1 ] || (cd frontend && npm run --silent build)
export VELT_BINARY="${VELT_BINARY:-$PWD/build/veltlogger}"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# Test files run side by side: most of a file's time is spent waiting on Chromium and the
# program, so a small machine runs at least four at once; a big one one per core but one.
cores=$(nproc)
export VELT_BROWSER_JOBS="${VELT_BROWSER_JOBS:-$(( cores - 1 > 4 ? cores - 1 : 4 ))}"
cd frontend
npm run --silent test:unit
npm run --silent test:browser
