#!/usr/bin/env bash
# Builds the ADIF reader's libFuzzer target with clang, ASan and UBSan into build-fuzz/.
# Needs the Debian packages clang and libclang-rt-14-dev.
#   fuzz/build.sh                      build only
#   fuzz/build.sh run [seconds]        build, then fuzz for that long (default 60) on a copy of
#                                      the seed corpus; a crash leaves its input in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
CXX=${CXX:-clang++}
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Isrc)
srcs=(fuzz/adif_reader_fuzzer.cpp src/adif/parse.cpp src/adif/record.cpp src/adif/import_notes.cpp
      src/dxcc/entities.cpp src/model/fields.cpp src/model/member_numbers.cpp src/model/text.cpp)
"$CXX" "${flags[@]}" "${srcs[@]}" $(pkg-config --cflags --libs re2) -lfmt -o "$out/adif_reader_fuzzer"

if [ "${1:-}" = run ]; then
  secs=${2:-60}
  mkdir -p "$out/corpus"
  cp -n fuzz/corpus/adif_reader/* "$out/corpus/" 2>/dev/null || true
  "$out/adif_reader_fuzzer" -max_total_time="$secs" -max_len=${FUZZ_MAX_LEN:-4096} -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus"
fi
