// Sprint start notices: which enabled sprints start within 15 minutes or started less than 5
// minutes ago, less those joined or declined; the task that pushes them every 5 seconds and
// reveals the sprint pane once when a joined sprint's window opens; and the lists of declined
// notices and reminders with their restore and forget-expired changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sprints/active.h"
#include "sprints/calendar.h"
#include "themes/registry.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

class SprintLifecycle;

struct SprintNotice {
  std::string Key;
  std::string SprintType;
  std::string StartUTC;
  std::string EndUTC;
  std::string SuggestedFile;
  std::string Phase;  // "pre" or "live"
  int64_t SecondsToStart = 0;
  std::string ThemeHint;  // left out of the JSON when empty
  std::string ThemeName;  // ZAV only; left out when empty
  bool operator==(const SprintNotice&) const = default;
};
nlohmann::ordered_json ToJSON(const SprintNotice& n);

// "pre" from 15 minutes before the window's start, "live" until 5 minutes after it; the seconds to
// start truncated toward zero. sprintDir is where the suggested export file goes.
std::optional<SprintNotice> buildNoticeIfDue(std::string_view type, SprintWindow w, Now now,
                                             const themes::Registry* reg, std::string_view sprintDir);
// The due notices of the enabled joinable types in last month, this month and next month, one
// per key, before the joined and declined ones are dropped.
std::vector<SprintNotice> pendingNotices(const config::Config* cfg, Now now, const themes::Registry* reg,
                                         std::string_view sprintDir);
// Drops the joined (and not left) notice and the declined ones; each drop and an all-dropped
// tick add a log line.
std::vector<SprintNotice> filterNotices(std::vector<SprintNotice> pending, const config::Config* cfg,
                                        std::vector<std::string>& logLines);

// The every-5-seconds task.
class SprintNoticeTask {
 public:
  struct Env {
    std::function<std::shared_ptr<const config::Config>()> config;
    std::function<bool()> hubReady;
    std::function<Now()> now;
    std::function<const themes::Registry*()> registry;
    std::function<std::string()> sprintDir;
    std::function<void(std::string_view type, const nlohmann::ordered_json& data)> sendToMain;
    std::function<void(std::string_view line)> log;
  };
  static constexpr std::chrono::seconds kInterval{5};

  SprintNoticeTask(Env env, SprintLifecycle& lifecycle);
  // One check.
  void checkSprintNotices();
  // Checks at once and then every 5 seconds until the stop token fires.
  void Run(std::stop_token stop);

 private:
  Env env_;
  SprintLifecycle& lifecycle_;
};

struct DismissedNoticeView {
  std::string Key;
  std::string Source;  // "sprint-notice" or "event-reminder"
  std::string SprintType;
  std::string ContestID;
  std::string StartUTC;
  std::string EndUTC;
  bool operator==(const DismissedNoticeView&) const = default;
};
struct DismissedNoticesResponse {
  std::vector<DismissedNoticeView> Restorable;
  std::vector<DismissedNoticeView> Past;
  int UnresolvedCount = 0;
};
nlohmann::ordered_json ToJSON(const DismissedNoticesResponse& r);  // lists always written, [] when empty

// Declined notice keys resolve through the sprint key search and are past from 5 minutes after
// the start; declined reminder keys resolve through the reminder keys and are past from the
// start. Restorable sorted by start ascending, past descending.
DismissedNoticesResponse buildDismissedNoticesResponse(const config::Config* cfg, Instant now);

// The key as the routes take it: trimmed; empty refuses with "key required".
std::expected<std::string, std::string> noticeKeyFrom(std::string_view sent);
// Appends the key to "dismissedSprintNotices" unless there already.
void dismissNoticeChange(config::Config& cfg, std::string_view key);
// Removes every equal entry from both declined lists.
void restoreNoticeChange(config::Config& cfg, std::string_view key);
// Removes the unresolved and past keys from both declined lists.
void forgetExpiredChange(config::Config& cfg, Instant now);

}  // namespace velt::sprints
