#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz/.
# Needs the Debian packages clang and libclang-rt-14-dev.
#   fuzz/build.sh                          build every target
#   fuzz/build.sh run [seconds] [target]   build, then fuzz the target (default: each in turn)
#                                          for that long (default 60) on a copy of its seed
#                                          corpus; a crash leaves its input in build-fuzz/
# Targets: adif_reader, spot_parser.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
CXX=${CXX:-clang++}
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Isrc)

build_adif_reader() {
  local srcs=(fuzz/adif_reader_fuzzer.cpp src/adif/parse.cpp src/adif/record.cpp src/adif/import_notes.cpp
        src/dxcc/entities.cpp src/model/fields.cpp src/model/member_numbers.cpp src/model/text.cpp)
  "$CXX" "${flags[@]}" "${srcs[@]}" $(pkg-config --cflags --libs re2) -lfmt -o "$out/adif_reader_fuzzer"
}

build_spot_parser() {
  local srcs=(fuzz/spot_parser_fuzzer.cpp fuzz/task_log_stub.cpp src/skimmer/spot.cpp
        src/skimmer/spot_processor.cpp src/skimmer/goal_index.cpp src/skimmer/bands.cpp
        src/skimmer/tamarack.cpp src/skimmer/timer_queue.cpp src/jum/areas.cpp src/jum/season.cpp
        src/model/fields.cpp src/model/text.cpp)
  "$CXX" "${flags[@]}" "${srcs[@]}" $(pkg-config --cflags --libs re2) -lfmt -o "$out/spot_parser_fuzzer"
}

targets=(adif_reader spot_parser)
if [ "${1:-}" = run ] && [ -n "${3:-}" ]; then targets=("$3"); fi
for t in "${targets[@]}"; do "build_$t"; done

if [ "${1:-}" = run ]; then
  secs=${2:-60}
  for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t"
    cp -n fuzz/corpus/"$t"/* "$out/corpus/$t/" 2>/dev/null || true
    "$out/${t}_fuzzer" -max_total_time="$secs" -max_len=${FUZZ_MAX_LEN:-4096} -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus/$t"
  done
fi
