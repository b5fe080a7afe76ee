// The sprint history (every occurrence the log holds tagged QSOs for, scored, newest first) and
// the submission list (per type its latest occurrence that has started, with the file to export,
// the club's submission page and the untagged QSOs in its window). Both are split in two: a walk
// that copies what is needed under the log's read lock, and the scoring that runs after it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "sprints/calendar.h"
#include "sprints/scoring.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

// The club's web site until the setting names another; tests point it at 127.0.0.1.
inline constexpr std::string_view kDefaultClubSiteURL = "https://velt.example.org";

// "ZAV (Weekend Zavrun)" and so on; a type without a label shows its code.
std::string_view sprintLabelFor(std::string_view type);
// The club's submission page of a type: site + "/events/<page>/submit"; the site's root page
// ("<site>/") for a type without one.
std::string submitURLForType(std::string_view site, std::string_view type);
// "<folder>/QX1ABC-P-VELT-ZAV-2026-03.adi": the call upper-cased with "/" as "-" ("CALL" when
// empty), the contest id ("VELT-SPRINT" for a type without one), the start's year and month.
std::string suggestSubmissionFilename(std::string_view folder, std::string_view call, std::string_view type,
                                      Instant start);
// "June 2026".
std::string sprintMonthText(Instant start);

struct SprintHistoryEntry {
  std::string SprintType;
  std::string SprintLabel;
  std::string SprintMonth;
  std::string SprintKey;
  std::string StartUTC;
  ScoreboardResult Scoreboard;
};
nlohmann::ordered_json ToJSON(const SprintHistoryEntry& e);

struct SprintSubmitEvent {
  std::string SprintType;
  std::string SprintLabel;
  std::string SprintMonth;
  std::string SprintKey;
  std::string StartUTC;
  std::string EndUTC;
  ScoreboardResult Scoreboard;
  std::string SuggestedExportFilename;
  std::string SubmitURL;
  int UntaggedInWindow = 0;  // left out of the JSON when 0
};
nlohmann::ordered_json ToJSON(const SprintSubmitEvent& e);

struct SprintSubmitListResponse {
  std::vector<SprintSubmitEvent> Events;  // null when empty
  std::string TeamStation;                // left out when empty
};
nlohmann::ordered_json ToJSON(const SprintSubmitListResponse& r);

// One occurrence's QSOs of the history, copied in log order.
struct sprintHistoryGroup {
  std::string type;
  Instant start{};
  Instant end{};
  std::vector<model::QSO> qsos;
};
// The walk under the read lock: QSOs tagged with a sprint's contest id, of an enabled event, of
// 2000 or later, inside that type's window of their month or the month before; grouped by key.
std::map<std::string, sprintHistoryGroup> collectSprintHistoryGroups(model::QSORange log,
                                                                     const config::Config* cfg);
// The scores, newest first.
std::vector<SprintHistoryEntry> scoreSprintHistory(const std::map<std::string, sprintHistoryGroup>& groups,
                                                   const ScoringContext& ctx);

// The history with the scores of unchanged occurrences kept between calls: past sprints never
// change, so a reload after a QSO was logged rescores only the occurrence that QSO joined. An
// occurrence is rescored when any field the scorer reads, the order of its QSOs, the roster, the
// theme registry or the point values changed. Safe to share between request tasks.
class SprintHistoryCache {
 public:
  // The walk under the log's read lock: every occurrence's fingerprint; copies only of the QSOs
  // of occurrences whose score is not cached.
  struct Pending {
    struct Group {
      sprintHistoryGroup group;
      uint64_t fingerprint = 0;
      std::shared_ptr<const SprintHistoryEntry> cached;
    };
    std::map<std::string, Group> groups;
    uint64_t context = 0;
  };
  Pending collect(model::QSORange log, const config::Config* cfg, const ScoringContext& ctx) const;
  // The scores of the rest, after the lock is released; newest first. Entries are shared with the
  // cache, never changed.
  std::vector<std::shared_ptr<const SprintHistoryEntry>> score(Pending pending, const ScoringContext& ctx);

 private:
  struct Entry {
    uint64_t fingerprint = 0;
    uint64_t context = 0;
    std::shared_ptr<const SprintHistoryEntry> entry;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_
};

// What the submission list offers, per type of allSprintTypes: its latest occurrence that has
// started, searching back at most 23 months. Depends on now alone.
std::vector<SprintOccurrence> latestStartedOccurrences(Instant now);

// The scores of the offered occurrences kept between calls, as SprintHistoryCache does for the
// history: an occurrence whose QSOs (the fields the scorer reads, in order), roster, themes and
// points are unchanged is not copied or scored again. Safe to share between request tasks.
class SprintSubmitCache {
 public:
  struct Entry {
    uint64_t fingerprint = 0;
    uint64_t context = 0;
    std::shared_ptr<const ScoreboardResult> score;
  };
  std::shared_ptr<const ScoreboardResult> find(const std::string& key, uint64_t fingerprint, uint64_t context) const;
  void replace(std::map<std::string, Entry> entries);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_
};

// The walk under the read lock: the offered occurrences' QSOs (tagged with their contest id,
// inside their window: what the bucket scorer would keep), the untagged QSOs' instants and the
// team station (the station call of a team log). With a cache, an occurrence whose score is
// cached is fingerprinted, not copied.
struct SubmitListInput {
  std::vector<SprintOccurrence> offered;
  std::vector<std::vector<model::QSO>> buckets;  // one per offered occurrence
  std::vector<uint64_t> fingerprints;            // one per offered occurrence
  std::vector<std::shared_ptr<const ScoreboardResult>> cached;  // one per offered occurrence, may be null
  uint64_t context = 0;
  std::vector<Instant> untagged;
  std::string teamStation;
};
SubmitListInput collectSubmitListInput(const model::LogFile& log, Instant now, const ScoringContext& ctx = {},
                                       const SprintSubmitCache* cache = nullptr);
// The entries, newest first, after the lock is released; the new scores go into the cache. An
// absent settings snapshot gives an empty list and no team station.
SprintSubmitListResponse buildSprintSubmitList(const SubmitListInput& in, const config::Config* cfg,
                                               const ScoringContext& ctx, std::string_view sprintDir,
                                               std::string_view clubSite, SprintSubmitCache* cache = nullptr);

}  // namespace velt::sprints
