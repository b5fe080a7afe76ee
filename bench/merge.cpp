// Merging a 200,000-QSO file of which half are duplicates into an open 200,000-QSO log, as a
// merge does: the parse of the file's text, the keys of the open log, the duplicate test and
// append, the re-sort by date and the tracker rebuild. Each round starts from a fresh copy of
// the open log (not timed); the figures are medians.
//   bench_merge [--rounds N]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adif/merge.h"
#include "adif/parse.h"
#include "log_generator.h"
#include "model/sort_orders.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Processor time of the calling thread alone, in milliseconds: 2 s and 500,000,000 ns give 2500.
// Work that a step hands to other threads is not in it, so it can't be read as the cost of the
// whole process.
double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty. With
// an even count it gives the upper of the two middle values: the third of four.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first 100,000 QSOs of the open log's generator, then 100,000 of another seed.
std::string MergedFileText() {
  std::string text = velt::bench::GenerateLog({1, 100'000});
  const std::string other = velt::bench::GenerateLog({2, 100'000});
  // The last header line and the blank line after it. The second text is cut just behind it, so
  // the joined file has one header followed by the records of both. The string must match what the
  // generator writes exactly, or the cut lands in the wrong place.
  const std::string headerEnd = "Operator Callsign: K1VLT\r\n\r\n";
  text += other.substr(other.find(headerEnd) + headerEnd.size());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  // Arguments are read in pairs, and i + 1 < argc guarantees that the value exists; a lone
  // "--rounds" at the end is ignored. Zero or text that is no number becomes one round, so the
  // medians have a value to work on.
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

  velt::model::LogFile open;
  {
    const std::string text = velt::bench::GenerateLog();
    open = velt::adif::ParseReader(text);
  }
  // Sorted before anything is marked, because the marks below go by row position and a later sort
  // would move the rows away from them.
  velt::model::SortQSOs(open.QSOs, "date", velt::model::kSortAscending);
  // Some unsaved work: ten rows edited, ten added by hand.
  velt::model::ChangeTracker tracker;
  for (int i = 0; i < 10; ++i) tracker.MarkEdited(i * 1000, open.QSOs[static_cast<size_t>(i) * 1000]);
  // Copies of rows 0, 7, 14 and so on up to 63, put at the end of the log with a changed call.
  // Each is marked after the push_back, when its position is size - 1.
  for (int i = 0; i < 10; ++i) {
    velt::model::QSO q = open.QSOs[static_cast<size_t>(i) * 7];
    q.Call += "/P";
    q.OriginalIndex = -1;
    open.QSOs.push_back(std::move(q));
    tracker.MarkNew(static_cast<int>(open.QSOs.size()) - 1);
  }
  const std::string fileText = MergedFileText();
  std::printf("open log %zu QSOs; merged file %.1f MB\n", open.QSOs.size(), fileText.size() / 1e6);

  std::vector<double> parse, keys, append, sort, rebuild, package, total;
  std::vector<double> cpuParse, cpuKeys, cpuAppend, cpuSort, cpuRebuild, cpuPackage, cpuTotal;
  for (int r = 0; r < rounds; ++r) {
    velt::model::LogFile log = open;
    velt::model::ChangeTracker t = tracker;
    // Both clocks are read at each boundary, and one reading ends a step and starts the next, so
    // the five steps of a round add up to its total.
    const double c0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    velt::adif::LogWithNotes file = velt::adif::ParseReaderWithNotes(fileText, "merged_file.adi");
    const auto t1 = Clock::now();
    const double c1 = ThreadCpuMs();
    // The order matters. The merger reads the tracker while its positions still fit the log,
    // before Append adds rows and the sort moves them; t is brought up to date only by
    // RebuildTracker, once the rows are in their final order.
    velt::adif::LogMerger merger(log, file.Log.QSOs.size());
    merger.ReadTracker(log, t);
    const auto t2 = Clock::now();
    const double c2 = ThreadCpuMs();
    const velt::adif::MergeCounts counts = merger.Append(log, file.Log.QSOs.TakeVector());
    const auto t3 = Clock::now();
    const double c3 = ThreadCpuMs();
    velt::model::SortQSOs(log.QSOs, "date", velt::model::kSortAscending);
    const auto t4 = Clock::now();
    const double c4 = ThreadCpuMs();
    merger.RebuildTracker(log, t);
    const auto t5 = Clock::now();
    const double c5 = ThreadCpuMs();
    // Checks the merge itself, with exit status 1 on a mismatch. The first 100,000 QSOs must all
    // be skipped; more may be, as the other seed can also produce duplicates. With exactly 100,000
    // added, the tracker must count 100,010, the ten rows added by hand included, and still hold
    // its ten edits.
    if (counts.skipped < 100'000 || counts.added + counts.skipped != 200'000 || t.AddedCount != counts.added + 10 ||
        t.EditedCount != 10)
      return 1;
    parse.push_back(Ms(t0, t1));
    keys.push_back(Ms(t1, t2));
    append.push_back(Ms(t2, t3));
    sort.push_back(Ms(t3, t4));
    rebuild.push_back(Ms(t4, t5));
    package.push_back(Ms(t1, t3) + Ms(t4, t5));
    total.push_back(Ms(t0, t5));
    cpuParse.push_back(c1 - c0);
    cpuKeys.push_back(c2 - c1);
    cpuAppend.push_back(c3 - c2);
    cpuSort.push_back(c4 - c3);
    cpuRebuild.push_back(c5 - c4);
    // Keys and append lie between c1 and c3, the rebuild between c4 and c5; the sort from c3 to c4
    // is left out.
    cpuPackage.push_back(c3 - c1 + c5 - c4);
    cpuTotal.push_back(c5 - c0);
    std::printf("round %d: %s; parse %.0f ms, keys %.0f, append %.0f, sort %.0f, rebuild %.0f, total %.0f ms\n", r + 1,
                velt::adif::MergeMessage(counts.added, counts.skipped).c_str(), parse.back(), keys.back(),
                append.back(), sort.back(), rebuild.back(), total.back());
  }
  // Each median is taken over its own column, so the steps may come from different rounds and need
  // not add up to the median of the whole merge.
  std::printf("median: parse %.0f ms, keys of the open log %.0f ms, duplicate test and append %.0f ms, "
              "sort %.0f ms, tracker rebuild %.0f ms\n",
              Median(parse), Median(keys), Median(append), Median(sort), Median(rebuild));
  std::printf("median: key matching (keys, append, rebuild) %.0f ms; whole merge %.0f ms (target < 1500 ms)\n",
              Median(package), Median(total));
  std::printf("median cpu time: parse %.0f ms, keys %.0f ms, append %.0f ms, sort %.0f ms, rebuild %.0f ms; "
              "key matching %.0f ms; whole merge %.0f ms\n",
              Median(cpuParse), Median(cpuKeys), Median(cpuAppend), Median(cpuSort), Median(cpuRebuild),
              Median(cpuPackage), Median(cpuTotal));
  return 0;
}
