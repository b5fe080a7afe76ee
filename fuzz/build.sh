#!/usr/bin/env bash
# Builds the libFuzzer targets (one per parser of outside input) with clang, ASan and UBSan into
# build-fuzz/. Needs the Debian packages clang-16 and libclang-rt-16-dev.
#   fuzz/build.sh                               build only
#   fuzz/build.sh run [seconds] [target...]     build, then fuzz each target (default: all) for that
#                                               long (default 60) on a copy of its seed corpus, at most
#                                               FUZZ_JOBS (default 2) at a time; a crash leaves its
#                                               input in build-fuzz/<target>/ (FUZZ_TIMEOUT: seconds
#                                               one input may take, default 10)
# The radio package's targets are built and run by fuzz/radio.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
CXX=${CXX:-clang++-16}
# libstdc++ 12 offers std::expected only when __cpp_concepts is 202002; clang 16 handles
# <expected> but still reports an older value, so the value is given here. The test command runs
# this build: clang's warnings are errors here, as g++'s are in the test builds.
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -U__cpp_concepts -D__cpp_concepts=202002L
       -Wno-builtin-macro-redefined -Wall -Wextra -Werror -Isrc -Ifuzz)

# target -> its sources besides fuzz/<target>_fuzzer.cpp
declare -A srcs=(
  [adif_reader]="fuzz/reference_reader.cpp src/adif/parse.cpp src/adif/record.cpp src/adif/import_notes.cpp
                 src/dxcc/entities.cpp src/model/field_text.cpp src/model/fields.cpp src/model/member_numbers.cpp
                 src/model/qso_list.cpp src/model/text.cpp"
  [settings_json]="src/config/config.cpp src/config/json.cpp src/util/json_text.cpp src/model/text.cpp"
  [member_cache]="src/membership/member_cache.cpp src/membership/member_db.cpp src/model/member_numbers.cpp
                  src/model/text.cpp src/util/files.cpp src/util/quote.cpp"
  [roster_text]="src/membership/member_db.cpp src/model/member_numbers.cpp src/model/text.cpp"
  [multipart_upload]="src/app/logfiles/upload_form.cpp src/model/text.cpp"
  [path_unescape]="src/app/web/http.cpp src/app/web/router.cpp src/model/text.cpp"
  [spot_parser]="fuzz/task_log_stub.cpp src/skimmer/spot.cpp src/skimmer/spot_processor.cpp src/skimmer/goal_index.cpp
                 src/skimmer/bands.cpp src/awards/prefix.cpp src/skimmer/timer_queue.cpp src/jum/areas.cpp
                 src/jum/season.cpp src/model/fields.cpp src/model/text.cpp"
  [teams_frame]="src/teams/frames.cpp"
  [roster_page]="src/roster/rosters.cpp src/roster/cache_file.cpp src/model/text.cpp src/util/files.cpp src/util/quote.cpp"
  [qrz_xml]="src/qrz/xml_reply.cpp"
  [update_manifest]="src/update/manifest.cpp src/util/json_text.cpp src/model/text.cpp"
  [skimmer_cfg]="src/skimmer/cfg_reader.cpp src/model/text.cpp src/util/quote.cpp src/util/files.cpp"
  [award_request]="src/awards/member_dates.cpp src/awards/request_json.cpp src/model/text.cpp"
  [theme_comment]="src/sprints/calendar.cpp src/sprints/codes.cpp src/sprints/comment_patterns.cpp
                   src/sprints/participation.cpp src/sprints/roster_services.cpp src/sprints/scoring.cpp
                   src/sprints/theme_bonus.cpp $(echo src/themes/*.cpp) src/grid/locator.cpp src/membership/member_db.cpp
                   src/util/quote.cpp src/model/fields.cpp src/model/member_numbers.cpp src/model/qso_list.cpp src/model/text.cpp"
)
all=(adif_reader settings_json member_cache roster_text multipart_upload path_unescape spot_parser teams_frame roster_page qrz_xml theme_comment update_manifest skimmer_cfg award_request)

# Objects are compiled through ccache when it is installed (a repeated run reuses them).
source scripts/ccache-env.sh
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(ccache)
re2cflags=$(pkg-config --cflags re2)
# Every target compiles with the same flags, so a source several targets link (the text helpers,
# the roster reader) is compiled once into build-fuzz/obj/ and linked into each of them.
object() { local src=$1; echo "$out/obj/${src//\//_}.o"; }
compile() {
  # shellcheck disable=SC2086
  "${launcher[@]}" "$CXX" "${flags[@]}" $re2cflags -c "$1" -o "$(object "$1")"
}
link() {
  local t=$1 src objects=()
  for src in "fuzz/${t}_fuzzer.cpp" ${srcs[$t]}; do objects+=("$(object "$src")"); done
  "$CXX" "${flags[@]}" "${objects[@]}" $(pkg-config --libs re2) -lfmt -lcrypto -lpugixml -o "$out/${t}_fuzzer"
}
# side_by_side COMMAND ARG...: runs COMMAND ARG for each ARG, FUZZ_JOBS (default 2) at a time.
side_by_side() {
  local cmd=$1 arg failed=0
  shift
  for arg in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-2}" ]; do wait -n || failed=1; done
    "$cmd" "$arg" &
  done
  while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
  return $failed
}

mode=${1:-build}
if [ "$mode" = run ]; then
  secs=${2:-60}
  shift $(( $# < 2 ? $# : 2 ))
  targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
else
  targets=("${all[@]}")
fi
for t in "${targets[@]}"; do
  [ -n "${srcs[$t]+x}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done
mkdir -p "$out/obj"
# shellcheck disable=SC2046
mapfile -t sources < <(for t in "${targets[@]}"; do printf '%s\n' "fuzz/${t}_fuzzer.cpp" ${srcs[$t]}; done | sort -u)
failed=0
side_by_side compile "${sources[@]}" && side_by_side link "${targets[@]}" || failed=1
[ $failed = 0 ] || { echo "fuzz: a target failed to build" >&2; exit 1; }

if [ "$mode" = run ]; then
  run_one() {
    local t=$1
    mkdir -p "$out/$t/corpus"
    cp -n fuzz/corpus/"$t"/* "$out/$t/corpus/" 2>/dev/null || true
    "$out/${t}_fuzzer" -max_total_time="$secs" -max_len=${FUZZ_MAX_LEN:-4096} -timeout=${FUZZ_TIMEOUT:-10} -rss_limit_mb=4096 \
      -artifact_prefix="$out/$t/" -print_final_stats=1 "$out/$t/corpus" > "$out/$t/run.log" 2>&1 \
      || { echo "fuzz: $t failed, see $out/$t/run.log"; tail -40 "$out/$t/run.log"; return 1; }
    echo "fuzz: $t clean for ${secs}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t/run.log" | grep -o '[0-9]*$') runs)"
  }
  side_by_side run_one "${targets[@]}" || failed=1
  exit $failed
fi
