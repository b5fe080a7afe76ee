/*
 * Works out on each tick which sprint windows are about to open or have just opened, and pushes
 * notices for them to the main window. pendingNotices finds the due windows, filterNotices drops
 * those joined or dismissed, and checkSprintNotices sends the rest. No record of sent notices is
 * kept, so a due one is pushed again each tick until it is joined, dismissed or too old. The other
 * functions manage the dismissed keys in the settings; listing and forgetting them share the same
 * expiry rules.
 */
#include "sprints/notices.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.h"
#include "model/text.h"
#include "sprints/events.h"
#include "sprints/export.h"
#include "sprints/lifecycle.h"
#include "sprints/participation.h"
#include "sprints/theme_bonus.h"
#include "util/quote.h"
#include "util/sleep.h"

namespace velt::sprints {

using namespace std::chrono;

namespace {

constexpr minutes kPreSpan{15};
constexpr minutes kLiveSpan{5};

bool contains(const std::optional<std::vector<std::string>>& list, std::string_view key) {
  return list && std::find(list->begin(), list->end(), key) != list->end();
}

enum class Expiry { Unresolved, Restorable, Past };

// Past begins exactly where buildNoticeIfDue stops giving a notice, five minutes after the start,
// so the notice of a restorable key can still be due. The view is filled for both outcomes and
// left alone when the key is not resolved; null asks for the verdict alone.
Expiry noticeExpiry(std::string_view key, Instant now, DismissedNoticeView* view) {
  auto occ = findSprintWindowByKey(key, now);
  if (!occ) return Expiry::Unresolved;
  if (view) *view = {std::string(key), "sprint-notice", occ->type, std::string(ContestIDFor(occ->type)),
                     FormatRFC3339(occ->start), FormatRFC3339(occ->end)};
  return now >= occ->start + kLiveSpan ? Expiry::Past : Expiry::Restorable;
}

// A reminder is past from the start itself, without the five minutes a sprint notice gets.
Expiry reminderExpiry(std::string_view key, Instant now, DismissedNoticeView* view) {
  auto r = resolveEventReminderKey(key);
  if (!r) return Expiry::Unresolved;
  if (view) *view = {std::string(key), "event-reminder", r->id, std::string(ContestIDFor(r->id)),
                     FormatRFC3339(r->start), FormatRFC3339(r->end)};
  return now >= r->start ? Expiry::Past : Expiry::Restorable;
}

}  // namespace

nlohmann::ordered_json ToJSON(const SprintNotice& n) {
  nlohmann::ordered_json j = {{"key", n.Key},
                              {"sprintType", n.SprintType},
                              {"startUtc", n.StartUTC},
                              {"endUtc", n.EndUTC},
                              {"suggestedFile", n.SuggestedFile},
                              {"phase", n.Phase},
                              {"secondsToStart", n.SecondsToStart}};
  if (!n.ThemeHint.empty()) j["themeHint"] = n.ThemeHint;
  if (!n.ThemeName.empty()) j["themeName"] = n.ThemeName;
  return j;
}

std::optional<SprintNotice> buildNoticeIfDue(std::string_view type, SprintWindow w, Now now,
                                             const themes::Registry* reg, std::string_view sprintDir) {
  std::string_view phase;
  // With a start at 18:00 the phase is pre from 17:45:00 and live from 18:00:00; from 18:05:00
  // there is no notice.
  if (w.start - kPreSpan <= now && now < w.start) phase = "pre";
  else if (w.start <= now && now < w.start + kLiveSpan) phase = "live";
  else return std::nullopt;
  SprintNotice n;
  n.Key = sprintOccurrenceKey(type, w.start);
  n.SprintType = std::string(type);
  n.StartUTC = FormatRFC3339(w.start);
  n.EndUTC = FormatRFC3339(w.end);
  n.SuggestedFile = SuggestSprintExportFilename(sprintDir, type, w.start);
  n.Phase = std::string(phase);
  // Negative once the window is open: 90.7 s before the start gives 90, 0.5 s after it gives 0 and
  // 61.5 s after it gives -61.
  n.SecondsToStart = duration_cast<milliseconds>(w.start - now).count() / 1000;  // toward zero
  n.ThemeHint = scoringTipFor(reg, type, w.start);
  if (type == kZAV) n.ThemeName = themeNameFor(reg, type, w.start);
  return n;
}

std::vector<SprintNotice> pendingNotices(const config::Config* cfg, Now now, const themes::Registry* reg,
                                         std::string_view sprintDir) {
  std::vector<SprintNotice> out;
  const YearMonth here = yearMonthOf(floor<seconds>(now));
  // The 15 minutes before a window that opens at 00:00 on the 1st lie in the month before, so the
  // neighbouring months are searched too.
  for (int n = -1; n <= 1; ++n) {
    const YearMonth ym = addMonths(here, n);
    for (std::string_view type : joinableSprintTypes) {
      if (!IsEventEnabled(cfg, type)) continue;
      auto w = sprintWindowFor(type, ym.month, ym.year);
      if (!w) continue;
      // Cheap test first: most ticks find nothing due.
      if (now < w->start - kPreSpan || now >= w->start + kLiveSpan) continue;
      auto notice = buildNoticeIfDue(type, *w, now, reg, sprintDir);
      if (!notice) continue;
      // One occurrence must yield one notice, even if two of the three months lead to the same
      // key.
      if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.Key == notice->Key; }))
        out.push_back(std::move(*notice));
    }
  }
  return out;
}

std::vector<SprintNotice> filterNotices(std::vector<SprintNotice> pending, const config::Config* cfg,
                                        std::vector<std::string>& logLines) {
  const std::string joined = cfg ? cfg->currentSprintKey : std::string();
  const std::string left = cfg ? cfg->leftSprintKey : std::string();
  const size_t candidates = pending.size();
  std::vector<SprintNotice> keep;
  for (auto& n : pending) {
    // After a leave both keys are equal, so the sprint is offered again while its notice is due,
    // unless it was dismissed.
    if (n.Key == joined && n.Key != left) {
      logLines.push_back(fmt::format("sprint-notice: skip {} (already joined, not left)", n.Key));
      continue;
    }
    if (cfg && contains(cfg->dismissedSprintNotices, n.Key)) {
      logLines.push_back(fmt::format(
          "sprint-notice: skip {} (dismissed in this config; clear via Sprint > Manage Events to re-prompt)", n.Key));
      continue;
    }
    keep.push_back(std::move(n));
  }
  if (candidates > 0 && keep.empty())
    logLines.push_back(fmt::format(
        "sprint-notice: {} candidate(s) all filtered out; pre-window menu refresh will not fire", candidates));
  return keep;
}

// The lifecycle is held by reference and has to outlive the task. Of the Env hooks used here,
// registry alone may be unset.
SprintNoticeTask::SprintNoticeTask(Env env, SprintLifecycle& lifecycle) : env_(std::move(env)), lifecycle_(lifecycle) {}

void SprintNoticeTask::checkSprintNotices() {
  if (!env_.config() || !env_.hubReady()) return;
  lifecycle_.MaybeClearStaleSprintKey();
  const Now now = env_.now();
  // Read after the stale-key step, which may have changed the settings; an older snapshot would
  // still carry the key just cleared.
  const auto cfg = env_.config();
  if (!cfg) return;
  const themes::Registry* reg = env_.registry ? env_.registry() : nullptr;
  std::vector<std::string> lines;
  auto notices = filterNotices(pendingNotices(cfg.get(), now, reg, env_.sprintDir()), cfg.get(), lines);
  for (const auto& l : lines) env_.log(l);

  if (!cfg->currentSprintKey.empty()) {
    if (auto active = activeSprintInfo(cfg.get(), floor<seconds>(now))) {
      const std::string key = sprintOccurrenceKey(active->SprintType, active->StartUTC);
      // revealOnce remembers the key it is given, so the comparison comes first: a key other than
      // the joined one must not be recorded.
      if (key == cfg->currentSprintKey && lifecycle_.revealOnce(key)) {
        env_.log(fmt::format("sprint-notice: window opened for joined sprint {}; revealing pane", key));
        env_.sendToMain("sprint-state-changed", buildSprintParticipationPayload(active));
      }
    } else {
      // With no active sprint the remembered key is dropped, so the next opening is announced even
      // for the same key.
      lifecycle_.clearRevealed();
    }
  }

  if (notices.empty()) return;
  const std::vector<std::string> dismissed = cfg->dismissedSprintNotices.value_or(std::vector<std::string>{});
  env_.log(fmt::format("sprint-notice tick: app.now={} pushable={} joined={} dismissed=[{}]",
                       FormatRFC3339(floor<seconds>(now)), notices.size(), util::Quote(cfg->currentSprintKey),
                       fmt::join(dismissed, " ")));
  for (const auto& n : notices) {
    env_.log(fmt::format("sprint-notice: push {} phase={} secondsToStart={} -> main window", n.Key, n.Phase,
                         n.SecondsToStart));
    env_.sendToMain("sprint-notice", ToJSON(n));
  }
  env_.sendToMain("sprint-state-changed", buildSprintParticipationPayload(activeSprintInfo(cfg.get(), floor<seconds>(now))));
}

// The first check runs at once; a stop requested during a check takes effect after it has
// finished.
void SprintNoticeTask::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    checkSprintNotices();
    util::SleepFor(stop, kInterval);
  }
}

nlohmann::ordered_json ToJSON(const DismissedNoticesResponse& r) {
  auto list = [](const std::vector<DismissedNoticeView>& v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& d : v)
      a.push_back({{"key", d.Key},
                   {"source", d.Source},
                   {"sprintType", d.SprintType},
                   {"contestId", d.ContestID},
                   {"startUtc", d.StartUTC},
                   {"endUtc", d.EndUTC}});
    return a;
  };
  return {{"restorable", list(r.Restorable)}, {"past", list(r.Past)}, {"unresolvedCount", r.UnresolvedCount}};
}

DismissedNoticesResponse buildDismissedNoticesResponse(const config::Config* cfg, Instant now) {
  DismissedNoticesResponse r;
  if (!cfg) return r;
  auto walk = [&](const std::optional<std::vector<std::string>>& keys, auto expiry) {
    if (!keys) return;
    for (const auto& k : *keys) {
      DismissedNoticeView v;
      switch (expiry(k, now, &v)) {
        case Expiry::Unresolved: ++r.UnresolvedCount; break;
        case Expiry::Restorable: r.Restorable.push_back(std::move(v)); break;
        case Expiry::Past: r.Past.push_back(std::move(v)); break;
      }
    }
  };
  walk(cfg->dismissedSprintNotices, noticeExpiry);
  walk(cfg->dismissedEventReminders, reminderExpiry);
  // Soonest first here, latest first below. Comparing text gives time order as long as the starts
  // share one RFC 3339 form. Entries with equal starts keep sprint notices ahead of reminders.
  std::stable_sort(r.Restorable.begin(), r.Restorable.end(),
                   [](const auto& a, const auto& b) { return a.StartUTC < b.StartUTC; });
  std::stable_sort(r.Past.begin(), r.Past.end(), [](const auto& a, const auto& b) { return a.StartUTC > b.StartUTC; });
  return r;
}

// A blank key is refused, but whether the key names an occurrence is not checked here.
std::expected<std::string, std::string> noticeKeyFrom(std::string_view sent) {
  std::string key = model::AsciiTrim(sent);
  if (key.empty()) return std::unexpected("key required");
  return key;
}

void dismissNoticeChange(config::Config& cfg, std::string_view key) {
  auto& list = cfg.dismissedSprintNotices;
  if (!list) list.emplace();
  if (!contains(list, key)) list->emplace_back(key);
}

// The key does not say which list it came from, so both are searched; an unknown key changes
// nothing.
void restoreNoticeChange(config::Config& cfg, std::string_view key) {
  for (auto* list : {&cfg.dismissedSprintNotices, &cfg.dismissedEventReminders})
    if (*list) std::erase(**list, std::string(key));
}

// Unresolved keys go as well as past ones. A sprint that starts at 18:00 loses its key from
// 18:05:00 on, a reminder for the same start from 18:00:00. Restorable keys stay, because without
// its key a sprint notice would be shown again.
void forgetExpiredChange(config::Config& cfg, Instant now) {
  if (cfg.dismissedSprintNotices)
    std::erase_if(*cfg.dismissedSprintNotices,
                  [&](const std::string& k) { return noticeExpiry(k, now, nullptr) != Expiry::Restorable; });
  if (cfg.dismissedEventReminders)
    std::erase_if(*cfg.dismissedEventReminders,
                  [&](const std::string& k) { return reminderExpiry(k, now, nullptr) != Expiry::Restorable; });
}

}  // namespace velt::sprints
