#!/usr/bin/env bash
# The lock discipline the compiler checks: a syntax-only pass of clang's thread-safety analysis
# (with the beta set, which checks the declared lock order) over the running program and every
# source that uses the annotated mutexes, with its warnings as errors. No objects are built.
# The same pass is the program's second compiler: clang's -Wall -Wextra are errors here too.
# clang 16 reads the std::expected of libstdc++ 12 once told the concepts level it has.
# After a build, the sources are read in the build's own batches (cmake/velt.cmake), so the headers
# a batch shares are parsed once; a source in no batch of two or more checked files is read alone.
set -euo pipefail
cd "$(dirname "$0")/.."
clang=${CLANG:-clang++-16}
build=build-test
[ -f "$build/generated/build_version.h" ] || build=build
gen=$build/generated
mapfile -t files < <( { find src/app -name '*.cpp'; echo src/main.cpp; grep -rl 'util/thread_annotations.h' src --include='*.cpp'; } | sort -u)
declare -A wanted=()
for f in "${files[@]}"; do wanted[$f]=1; done
units=()
if [ -d "$build" ]; then
  while IFS= read -r batch; do
    mapfile -t inside < <(sed -n 's|^#include "\(.*\)"$|\1|p' "$batch")
    n=0
    for f in "${inside[@]}"; do [ -n "${wanted[$f]+x}" ] && n=$((n + 1)); done
    [ $n -ge 2 ] || continue
    units+=("$batch")
    for f in "${inside[@]}"; do unset "wanted[$f]"; done
  done < <(find "$build" -path '*/batches/*.cpp' | sort)
fi
units+=("${!wanted[@]}")
export CHECK_CLANG=$clang CHECK_FLAGS="-std=c++2b -Wall -Wextra -Werror -Wthread-safety -Wthread-safety-beta
  -Wno-unknown-warning-option -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
  -Isrc -I$gen -I/usr/include/nlohmann -I."
# A unit whose preprocessed text passed before, with the same compiler and flags, passes again: the
# digest of that text is kept in a cache folder, so a later run (a fresh clone after a small change)
# analyses only the units whose text changed. Reading a unit's text takes a fraction of analysing it.
export CHECK_CACHE=${VELT_CHECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velt-thread-safety}
mkdir -p "$CHECK_CACHE"
# shellcheck disable=SC2016,SC2086
printf '%s\n' "${units[@]}" | xargs -P "${JOBS:-4}" -I{} bash -c '
  set -eo pipefail
  key=$({ "$CHECK_CLANG" --version; echo $CHECK_FLAGS; "$CHECK_CLANG" $CHECK_FLAGS -E "$1"; } | sha256sum | cut -c1-64)
  [ -e "$CHECK_CACHE/$key" ] && exit 0
  "$CHECK_CLANG" $CHECK_FLAGS -fsyntax-only "$1"
  touch "$CHECK_CACHE/$key"' _ {}
# The faults the analysis must report: -verify fails on a marked warning that is missing.
"$clang" -std=c++2b -fsyntax-only -Wthread-safety -Wthread-safety-beta -Xclang -verify -Isrc tests/util/lock_faults.cc
echo "scripts/check-thread-safety.sh: ${#files[@]} files clean (${#units[@]} units)"
