#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer into build-tsan and runs them: the hub's, the
# log book's, the saver's and the journal's, the HTTP server's and its handler threads', the spot
# processor's gathering timers, callback and Close, the award engine's pieces processed side by
# side and the progress panel's jobs on the award pool, the RBN connection's tasks, the team relay
# session's against its stand-in relay (with the outbox and QSO replication), the shared callsign
# look-up and the QRZ client's login gate, the roster downloads that share four slots, the grid
# resolver's background tasks with the bulk fill's cancel, and the look-up pool. Only the files
# holding these tests are built (the TSAN lists in tests/*/CMakeLists.txt): a test added to a
# filter below needs its file in that list.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELT_TSAN=ON -DVELT_BENCH=OFF -DVELT_WERROR=ON \
  "${CMAKE_LAUNCHER[@]}" >/dev/null
cmake --build build-tsan -j "$(nproc)" --target app_tests skimmer_tests awardengine_tests rbn_tests teams_tests qrz_tests roster_tests lookup_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
./build-tsan/tests/app/app_tests --gtest_filter='WSHub.*:HttpServer.*:Coalescer.*:LogSaverTest.*:QSOOpsTest.*:JournalTest.*:WorkPool.*:WorkerPool.*'
./build-tsan/tests/skimmer/skimmer_tests --gtest_filter='SpotProcessor.*'
./build-tsan/tests/awardengine/awardengine_tests --gtest_filter='AwardEngine.SharedIndexAndPiecesGiveTheSameBuckets:FullAwardProgress.*'
./build-tsan/tests/rbn/rbn_tests --gtest_filter='Connection.*'
./build-tsan/tests/teams/teams_tests --gtest_filter='SessionTest.*:SessionRules.*:WebSocket.*:OutboxTest.*:ReplicationRelayTest.*:ReplicatorTest.*:EventControlTest.*:TeamsCoalescerTest.*'
./build-tsan/tests/qrz/qrz_tests --gtest_filter='CachedLookup*:QrzClientTest.Concurrent*:QrzClientTest.Refused*'
./build-tsan/tests/roster/roster_tests --gtest_filter='RosterDownloadTest.First*:RosterServiceTest.Overlapping*'
./build-tsan/tests/lookup/lookup_tests --gtest_filter='GridResolver.SkedGrid*:GridResolver.Blanks*:GridFill.Cancel*:GridFill.Resumes*'
