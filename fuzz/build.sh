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

# One object per source, compiled through ccache when it is installed (a repeated run reuses it),
# then one link per target.
source scripts/ccache-env.sh
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(ccache)
objects=()
objs() {  # objs <compiler> <extra flags...> -- <sources...>
  local cxx=$1 extra=() src o
  shift
  while [ "$1" != -- ]; do extra+=("$1"); shift; done
  shift
  objects=()
  mkdir -p "$out/obj"
  for src in "$@"; do
    o="$out/obj/$(basename "$cxx")_${src//\//_}.o"
    "${launcher[@]}" "$cxx" "${flags[@]}" "${extra[@]}" $(pkg-config --cflags re2) -c "$src" -o "$o"
    objects+=("$o")
  done
}

build() {
  case "$1" in
    adif_reader)
      objs "$CXX" -Ifuzz -- fuzz/adif_reader_fuzzer.cpp fuzz/reference_reader.cpp src/adif/parse.cpp src/adif/record.cpp \
        src/adif/import_notes.cpp src/dxcc/entities.cpp src/model/fields.cpp src/model/member_numbers.cpp \
        src/model/text.cpp
      "$CXX" "${flags[@]}" "${objects[@]}" $(pkg-config --libs re2) -lfmt -o "$out/adif_reader_fuzzer" ;;
    spot_parser)
      objs "$CXX" -- fuzz/spot_parser_fuzzer.cpp fuzz/task_log_stub.cpp src/skimmer/spot.cpp \
        src/skimmer/spot_processor.cpp src/skimmer/goal_index.cpp src/skimmer/bands.cpp \
        src/skimmer/tamarack.cpp src/skimmer/timer_queue.cpp src/jum/areas.cpp src/jum/season.cpp \
        src/model/fields.cpp src/model/text.cpp
      "$CXX" "${flags[@]}" "${objects[@]}" $(pkg-config --libs re2) -lfmt -o "$out/spot_parser_fuzzer" ;;
    teams_frame)
      objs "$CXX_EXPECTED" "${expected[@]}" -- fuzz/teams_frame_fuzzer.cpp src/teams/frames.cpp
      "$CXX_EXPECTED" "${flags[@]}" "${objects[@]}" -lfmt -o "$out/teams_frame_fuzzer" ;;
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
