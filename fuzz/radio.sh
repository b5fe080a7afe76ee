#!/usr/bin/env bash
# Builds the radio package's libFuzzer targets (answer scans, telnet filter, status lines) with
# clang, ASan and UBSan into build-fuzz/, and with "run [seconds]" fuzzes each on a copy of its
# seed corpus for that long (default 20). A crash leaves its input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
# clang 16: clang 14 cannot build libstdc++'s std::expected with an error type that owns a string.
# Both report an older concepts level than libstdc++ 12 asks for before it offers std::expected,
# although they compile that header fine. Warnings are errors, as in fuzz/build.sh.
CXX=${CXX:-clang++-16}
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -U__cpp_concepts -D__cpp_concepts=202002L -Wall -Wextra -Werror -Isrc)
common=(src/radio/errors.cpp src/radio/drain.cpp src/util/quote.cpp src/model/text.cpp)
declare -A targets=(
  [radio_kenwood_scan]="src/radio/kenwood.cpp"
  [radio_telnet]="src/radio/tcp_transport.cpp src/radio/net.cpp"
  [radio_civ_scan]="src/radio/icom.cpp"
  [radio_flex_status]="src/radio/flex_client.cpp src/radio/net.cpp"
)
# One object per source, compiled through ccache when it is installed (a repeated run and the
# sources the targets share reuse it), then one link per target.
source scripts/ccache-env.sh
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(ccache)
mkdir -p "$out/obj/radio"
for t in "${!targets[@]}"; do
  objects=()
  # shellcheck disable=SC2086
  for src in "fuzz/${t}_fuzzer.cpp" ${targets[$t]} "${common[@]}"; do
    o="$out/obj/radio/${src//\//_}.o"
    "${launcher[@]}" "$CXX" "${flags[@]}" $(pkg-config --cflags re2) -c "$src" -o "$o"
    objects+=("$o")
  done
  "$CXX" "${flags[@]}" "${objects[@]}" $(pkg-config --libs re2) -lfmt -o "$out/${t}_fuzzer"
done

if [ "${1:-}" = run ]; then
  secs=${2:-20}
  # run_one TARGET: fuzzes one target; its log is printed when it fails.
  run_one() {
    local t=$1
    mkdir -p "$out/corpus-$t"
    cp -n fuzz/corpus/"$t"/* "$out/corpus-$t/" 2>/dev/null || true
    if ! "$out/${t}_fuzzer" -max_total_time="$secs" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/$t-" "$out/corpus-$t" >"$out/$t.log" 2>&1; then
      tail -n 40 "$out/$t.log"
      return 1
    fi
    echo "$t: $(grep -E '^Done' "$out/$t.log")"
  }
  # FUZZ_JOBS (default 2) targets at a time, each a process of its own: one core each for the
  # same time as when they ran one after the other.
  names=("${!targets[@]}")
  failed=0
  for ((i = 0; i < ${#names[@]}; i += ${FUZZ_JOBS:-2})); do
    pids=()
    for t in "${names[@]:i:${FUZZ_JOBS:-2}}"; do
      run_one "$t" &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
  done
  exit $failed
fi
