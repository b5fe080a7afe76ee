#include "app/spots/jum_progress.h"

#include <charconv>
#include <mutex>
#include <shared_mutex>

#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/logfiles/log_files_component.h"
#include "app/spots/jum_live_slots.h"
#include "app/spots/rbn_feed.h"
#include "awards/basis.h"
#include "jum/progress.h"

namespace velt::app {

namespace {

// A decimal integer ("+" or "-" allowed); anything else is 0.
int YearParam(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

nlohmann::ordered_json GetJUMProgress(LogBook& logBook, LogFiles& logFiles, const Clock& clock, int q7xYear,
                                      int cjumYear) {
  jum::ProgressScan scan;
  {
    // The awards' log: the award log when one is loaded and is not the open log's file.
    const auto award = logFiles.AwardLog();  // never changed once in its slot
    scan = logBook.Read(
        [&](const OpenLogView& open) { return jum::ScanLog(awards::awardSourceLog(award.get(), open.log).QSOs); });
  }
  return jum::ProgressJSON(scan, q7xYear, cjumYear, clock.now());
}

nlohmann::ordered_json JUMProgressRoute(LogBook& logBook, LogFiles& logFiles, const Clock& clock,
                                        JUMLiveSlots& slots, const RBNFeed& feed, std::string_view q7xYear,
                                        std::string_view cjumYear) {
  auto out = GetJUMProgress(logBook, logFiles, clock, YearParam(q7xYear), YearParam(cjumYear));
  // Taken after the award locks are released.
  if (auto live = slots.jumLiveSnapshot(feed.IsRBNConnected())) out["live"] = std::move(*live);
  return out;
}

}  // namespace velt::app
