/*
 * Turns a join or leave into changes of two settings keys, tags QSOs of the open log and tells the
 * main window the new state. The current and left keys together hold the participation: equal,
 * non-empty keys mean the sprint was left. The change functions edit the config handed to them and
 * answer with an error when nothing had to change, so SprintLifecycle can stop early. Join, leave
 * and the stale-key step hold txMu_ while they call the Env hooks, so a hook must not re-enter
 * them.
 */
#include "sprints/lifecycle.h"

#include <fmt/format.h>

#include "config/config.h"
#include "model/text.h"
#include "sprints/participation.h"
#include "util/quote.h"

namespace velt::sprints {

using namespace std::chrono;

namespace {

std::unexpected<std::string> noOp() { return std::unexpected(std::string(kSprintNoOp)); }

bool isNoOp(const std::expected<void, std::string>& r) { return !r && r.error() == kSprintNoOp; }

const Instant kLifecycleYear2000{sys_days{year{2000} / January / 1}};

}  // namespace

std::expected<JoinTarget, std::string> findJoinTarget(std::string_view text, const config::Config* cfg, Instant now) {
  const std::string type = normalizeSprintType(text);
  if (type.empty()) return std::unexpected("unknown sprint type: " + util::Quote(text));
  if (!IsEventEnabled(cfg, type))
    return std::unexpected(fmt::format(
        "sprint {} is disabled in event preferences; enable it in Sprint > Manage Events before joining",
        util::Quote(type)));
  const YearMonth here = yearMonthOf(now);
  // A window near a month's edge can belong to the neighbouring month: at 23:50 on the last day,
  // one that opens at 00:00 is next month's.
  for (int n = -1; n <= 1; ++n) {
    const YearMonth ym = addMonths(here, n);
    auto w = sprintWindowFor(type, ym.month, ym.year);
    if (!w) continue;
    // The first test keeps out windows that already started, whose negative difference would pass
    // the second. With a start at 18:00, 17:45:00 is soon enough and 17:44:59 is not.
    const bool soon = now < w->start && w->start - now <= minutes{15};
    if (!soon && !w->contains(now)) continue;
    const std::string_view id = ContestIDFor(type);
    if (id.empty()) return std::unexpected("no CONTEST_ID mapping for sprint type " + util::Quote(type));
    return JoinTarget{type, std::string(id), *w, sprintOccurrenceKey(type, w->start)};
  }
  return std::unexpected(fmt::format("sprint {} is not currently open", util::Quote(type)));
}

// Rejoining after a leave finds key still current but the left key set, so that counts as a change
// and clears the left key.
std::expected<void, std::string> joinChange(config::Config& cfg, std::string_view key) {
  if (cfg.currentSprintKey == key && cfg.leftSprintKey.empty()) return noOp();
  cfg.currentSprintKey = std::string(key);
  cfg.leftSprintKey.clear();
  return {};
}

// The current key stays: the pair of equal keys marks the sprint as left, and a later join of the
// same key can undo it.
std::expected<void, std::string> leaveChange(config::Config& cfg, std::string_view key) {
  if (cfg.currentSprintKey != key || cfg.leftSprintKey == key) return noOp();
  cfg.leftSprintKey = std::string(key);
  return {};
}

// At the very second of the deadline the key is still kept. A key that cannot be resolved has no
// deadline to compare and stays too.
std::optional<std::string> staleSprintKey(const config::Config* cfg, Instant now) {
  if (!cfg || cfg->currentSprintKey.empty()) return std::nullopt;
  auto occ = findSprintWindowByKey(cfg->currentSprintKey, now);
  if (!occ || !(submissionDeadlineFor(occ->end) < now)) return std::nullopt;
  return cfg->currentSprintKey;
}

// The key was picked from an earlier snapshot, so it is compared again here; a sprint joined since
// then keeps its keys.
std::expected<void, std::string> clearStaleChange(config::Config& cfg, std::string_view key) {
  if (cfg.currentSprintKey != key) return noOp();
  cfg.currentSprintKey.clear();
  cfg.leftSprintKey.clear();
  return {};
}

namespace {

template <class List>
int tagUntaggedInWindowT(List& qsos, std::string_view contestID, SprintWindow w, const EditFn& edited) {
  int n = 0;
  for (size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& seen = qsos[i];
    if (!seen.VeltEvent.empty() || !seen.Date || !w.contains(combineDateTime(seen.Date, seen.TimeOn))) continue;
    // Copied before the write: seen and q may be the same object, and the callback needs the QSO
    // without the tag.
    model::QSO before = seen;
    model::QSO& q = model::MutableAt(qsos, i);
    q.VeltEvent = std::string(contestID);
    q.Modified = true;
    ++n;
    if (edited) edited(i, before);
  }
  return n;
}

}  // namespace

std::string_view backfillMode(std::string_view requested) { return requested == "sync" ? "sync" : "add"; }

namespace {

// Migrate, remove and tag run in that order, and a later step sees what an earlier one did. In
// sync mode an untagged QSO with CONTEST_ID velt-zav gets the tag VELT-ZAV and counts as migrated;
// if that sprint is switched off, the tag goes again and the QSO also counts as removed. The
// counts can thus add up to more than the number of changed QSOs.
template <class List>
BackfillCounts backfillSprintTagsT(List& qsos, std::string_view mode, const config::Config* cfg, const EditFn& edited) {
  const bool sync = mode == "sync";
  BackfillCounts c;
  c.total = static_cast<int>(qsos.size());
  for (size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& seen = qsos[i];
    // Most QSOs of a tagged log need nothing: skip the copy for them.
    const bool mayMigrate = sync && seen.ContestID.size() > 4;
    const bool mayRemove = sync && !seen.VeltEvent.empty();
    if (!mayMigrate && !mayRemove && !seen.VeltEvent.empty()) continue;
    const model::QSO before = seen;
    model::QSO q = seen;  // changed on the side: a record shared with a snapshot stays as it was
    bool changed = false;
    if (mayMigrate) {
      const std::string id = model::AsciiUpper(q.ContestID);
      if (id.starts_with("VELT-")) {
        if (q.VeltEvent.empty()) q.VeltEvent = id;
        if (q.VeltEvent == id) {
          q.ContestID.clear();
          changed = true;
          ++c.migrated;
        }
      }
    }
    if (sync && !q.VeltEvent.empty()) {
      const std::string_view type = SprintTypeFor(q.VeltEvent);
      if (!type.empty() && !IsEventEnabled(cfg, type)) {
        q.VeltEvent.clear();
        changed = true;
        ++c.removed;
      }
    }
    // A QSO whose tag was just removed arrives here untagged, and applyEventTag may give it
    // another.
    if (q.VeltEvent.empty() && q.Date && combineDateTime(q.Date, q.TimeOn) >= kLifecycleYear2000) {
      if (applyEventTag(q, cfg)) {
        changed = true;
        ++c.tagged;
      }
    }
    if (changed) {
      q.Modified = true;
      model::MutableAt(qsos, i) = std::move(q);
      if (edited) edited(i, before);
    }
  }
  return c;
}

}  // namespace

int tagUntaggedInWindow(std::vector<model::QSO>& qsos, std::string_view contestID, SprintWindow w,
                        const EditFn& edited) {
  return tagUntaggedInWindowT(qsos, contestID, w, edited);
}
int tagUntaggedInWindow(model::QSOList& qsos, std::string_view contestID, SprintWindow w, const EditFn& edited) {
  return tagUntaggedInWindowT(qsos, contestID, w, edited);
}
BackfillCounts backfillSprintTags(std::vector<model::QSO>& qsos, std::string_view mode, const config::Config* cfg,
                                  const EditFn& edited) {
  return backfillSprintTagsT(qsos, mode, cfg, edited);
}
BackfillCounts backfillSprintTags(model::QSOList& qsos, std::string_view mode, const config::Config* cfg,
                                  const EditFn& edited) {
  return backfillSprintTagsT(qsos, mode, cfg, edited);
}

SprintLifecycle::SprintLifecycle(Env env) : env_(std::move(env)) {}

// The settings are read again here, so callers must save first for the window to see the new
// state.
void SprintLifecycle::sendState() {
  if (!env_.sendToMain) return;
  const auto cfg = env_.config ? env_.config() : nullptr;
  env_.sendToMain("sprint-state-changed",
                  buildSprintParticipationPayload(activeSprintInfo(cfg.get(), floor<seconds>(env_.now()))));
  if (env_.activeSprint) env_.sendToMain("sprint-active-changed", ToJSON(env_.activeSprint()));
}

// The settings are saved before the log is touched, so a failed save leaves no tags behind.
// Joining the sprint already joined ends early: nothing is tagged, refreshed or sent.
std::expected<SprintLifecycle::Joined, std::string> SprintLifecycle::JoinSprint(std::string_view sprintType) {
  std::lock_guard tx(txMu_);
  const auto cfg = env_.config();
  auto target = findJoinTarget(sprintType, cfg.get(), floor<seconds>(env_.now()));
  if (!target) return std::unexpected(target.error());
  const std::string key = target->key;
  auto saved = env_.updateConfig([&](config::Config& c) { return joinChange(c, key); });
  if (isNoOp(saved)) return Joined{};
  if (!saved) return std::unexpected(saved.error());

  int tagged = 0;
  Joined joined;
  // editLog has to run the function before it returns, because tagged is read right after.
  joined.kept = env_.editLog([&](model::LogFile& log, const EditFn& edited) {
    tagged = tagUntaggedInWindow(log.QSOs, target->contestID, target->window, edited);
    if (tagged > 0) log.Modified = true;
  });
  if (tagged > 0 && env_.log)
    env_.log(fmt::format("JoinSprint({}): backfilled APP_VELTLOGGER_EVENT={} on {} existing in-window QSOs",
                         target->type, target->contestID, tagged));
  // Forgetting the announced key lets the notice task reveal this sprint even if it was revealed
  // before.
  clearRevealed();
  if (env_.skimmerRefresh) env_.skimmerRefresh();
  sendState();
  return joined;
}

std::expected<void, std::string> SprintLifecycle::LeaveSprint() {
  std::lock_guard tx(txMu_);
  const auto cfg = env_.config();
  if (!cfg || cfg->currentSprintKey.empty()) return {};
  const std::string key = cfg->currentSprintKey;
  auto saved = env_.updateConfig([&](config::Config& c) { return leaveChange(c, key); });
  if (isNoOp(saved)) return {};
  if (!saved) return saved;
  clearRevealed();
  // The leave is already saved here, so a team event that cannot be left is logged and does not
  // fail the call.
  if (env_.teamsEventOn && env_.teamsEventOn() && env_.teamsLeaveEvent) {
    if (auto left = env_.teamsLeaveEvent(); !left && env_.log)
      env_.log("LeaveSprint: leaving the team event failed: " + left.error());
  }
  if (env_.skimmerRefresh) env_.skimmerRefresh();
  sendState();
  return {};
}

void SprintLifecycle::MaybeClearStaleSprintKey() {
  if (!env_.config()) return;
  std::lock_guard tx(txMu_);
  // Taken again under the lock, because a join or leave may have finished while this call waited
  // for it.
  const auto cfg = env_.config();
  auto key = staleSprintKey(cfg.get(), floor<seconds>(env_.now()));
  if (!key) return;
  auto saved = env_.updateConfig([&](config::Config& c) { return clearStaleChange(c, *key); });
  if (isNoOp(saved) || !env_.log) return;
  if (!saved)
    env_.log("MaybeClearStaleSprintKey: UpdateConfig failed: " + saved.error());
  else
    env_.log(fmt::format("MaybeClearStaleSprintKey: cleared stale sprint key {} (submission deadline passed)",
                         util::Quote(*key)));
}

// A mutex of its own spares the notice task the wait for a whole join. Join and leave take it
// while holding txMu_, so code holding revealMu_ must not take txMu_.
bool SprintLifecycle::revealOnce(std::string_view key) {
  std::lock_guard l(revealMu_);
  if (key == revealedKey_) return false;
  revealedKey_ = std::string(key);
  return true;
}

void SprintLifecycle::clearRevealed() {
  std::lock_guard l(revealMu_);
  revealedKey_.clear();
}

}  // namespace velt::sprints
