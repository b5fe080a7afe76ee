#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz/.
# Needs the Debian packages clang and libclang-rt-14-dev, and for code that uses std::expected
# clang-16 and libclang-rt-16-dev (clang 14 cannot compile libstdc++ 12's std::expected).
#   fuzz/build.sh                              build every target
#   fuzz/build.sh run [seconds] [target...]    build, then fuzz each named target (default: all)
#                                              for that long (default 60) on a copy of its seed
#                                              corpus; a crash leaves its input in build-fuzz/
# Targets are listed in build() below, one case each.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
CXX=${CXX:-clang++}
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Isrc)
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full,
# which clang 16 handles without announcing it.
CXX_EXPECTED=${CXX_EXPECTED:-clang++-16}
expected=(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)

build() {
  case "$1" in
    adif_reader)
      "$CXX" "${flags[@]}" -Ifuzz fuzz/adif_reader_fuzzer.cpp fuzz/reference_reader.cpp \
        src/adif/parse.cpp src/adif/record.cpp src/adif/import_notes.cpp src/dxcc/entities.cpp \
        src/model/fields.cpp src/model/member_numbers.cpp src/model/text.cpp \
        $(pkg-config --cflags --libs re2) -lfmt -o "$out/adif_reader_fuzzer" ;;
    spot_parser)
      "$CXX" "${flags[@]}" fuzz/spot_parser_fuzzer.cpp fuzz/task_log_stub.cpp src/skimmer/spot.cpp \
        src/skimmer/spot_processor.cpp src/skimmer/goal_index.cpp src/skimmer/bands.cpp \
        src/skimmer/tamarack.cpp src/skimmer/timer_queue.cpp src/jum/areas.cpp src/jum/season.cpp \
        src/model/fields.cpp src/model/text.cpp $(pkg-config --cflags --libs re2) -lfmt \
        -o "$out/spot_parser_fuzzer" ;;
    teams_frame)
      "$CXX_EXPECTED" "${flags[@]}" "${expected[@]}" fuzz/teams_frame_fuzzer.cpp src/teams/frames.cpp -lfmt \
        -o "$out/teams_frame_fuzzer" ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

all=(adif_reader spot_parser teams_frame)
if [ "${1:-}" = run ]; then
  secs=${2:-60}
  targets=("${@:3}")
  [ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
  for t in "${targets[@]}"; do build "$t"; done
  for t in "${targets[@]}"; do
    mkdir -p "$out/corpus-$t"
    cp -n fuzz/corpus/"$t"/* "$out/corpus-$t/" 2>/dev/null || true
    "$out/${t}_fuzzer" -max_total_time="$secs" -max_len=${FUZZ_MAX_LEN:-4096} -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus-$t"
  done
else
  for t in "${all[@]}"; do build "$t"; done
fi
