/*
 * Connects the sprint rules to the settings, log book, roster, clock and web hub. The constructor
 * builds a lifecycle, a scheduler and a notice task, which reach the application only through
 * callbacks bound to this object, so it must outlive them and stay where it is. Queries take a
 * settings snapshot, pick rows inside a log book read and mostly score them after it has ended.
 * Changes pass through the settings update or a log book edit, and hub messages then tell the
 * windows. The registry is loaded first and shared by address with the helpers and the scoring.
 */
#include "app/sprints/sprint_component.h"

#include <mutex>
#include <shared_mutex>

#include "app/clock/clock.h"
#include "app/log.h"
#include "app/logbook/log_book.h"
#include "app/logbook/qso_rows.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/web/web_frontier.h"
#include "sprints/events.h"
#include "sprints/export.h"
#include "sprints/participation.h"

namespace velt::app {

namespace {

using namespace std::chrono;

// A registry that does not parse is logged and replaced by an empty one, so the component can
// still be built.
themes::Registry LoadBuiltinRegistry() {
  auto reg = themes::Parse(themes::BuiltinRegistryText());
  if (!reg) {
    Logf("sprint themes: the built-in registry did not load: {}", reg.error());
    return themes::emptyRegistry();
  }
  return std::move(*reg);
}

SprintParticipation ToService(const sprints::SprintParticipation& p) {
  return SprintParticipation{p.SprintType, p.ContestID, p.StartUTC, p.EndUTC};
}

}  // namespace

SprintComponent::SprintComponent(Deps deps) : deps_(std::move(deps)), registry_(LoadBuiltinRegistry()) {
  sprints::SprintLifecycle::Env env;
  // Settings and time are fetched at each call rather than captured here, so the lifecycle sees
  // later changes.
  env.config = [this] { return deps_.settings.LoadConfig(); };
  env.updateConfig = [this](const sprints::ConfigChange& change) { return deps_.settings.UpdateConfig(change); };
  env.now = [this] { return NowMs(); };
  env.editLog = [this](const std::function<void(model::LogFile&, const sprints::EditFn&)>& change) {
    return EditLog(change);
  };
  env.sendToMain = [this](std::string_view type, const nlohmann::ordered_json& data) {
    deps_.web.wsHub.SendToWindow("main", type, data);
  };
  env.activeSprint = [this] { return GetActiveSprint(); };
  env.skimmerRefresh = [this] { deps_.refreshSpots(); };
  // The team side knows whether an event is joined; leaving one that is not is a no-op.
  env.teamsEventOn = [] { return true; };
  env.teamsLeaveEvent = [this] { return deps_.teamsLeaveEventIfJoined(); };
  env.log = [](std::string_view line) { Logf("{}", line); };
  lifecycle_ = std::make_unique<sprints::SprintLifecycle>(std::move(env));

  sprints::SprintScheduler::Env senv;
  senv.now = [this] { return NowMs(); };
  senv.activeSprint = [this](sprints::Now now) {
    // cfg is a local owner: it keeps the snapshot alive while the raw pointer is in use. The time
    // comes from the scheduler, so its decision and this lookup use the same instant.
    auto cfg = deps_.settings.LoadConfig();
    return sprints::GetActiveSprint(cfg.get(), &registry_, deps_.sprintTest, now);
  };
  senv.bannerChanged = [this](const ActiveSprintResult& r) {
    deps_.web.wsHub.SendToWindow("main", "sprint-active-changed", ToJSON(r));
    deps_.refreshSpots();
  };
  senv.seasonChanged = [this] {
    deps_.refreshSpots();
    deps_.web.wsHub.SendToWindow("jum", "jum-season-changed");
    // A season began under an open jum window: its live feed.
    deps_.ensureJUMLiveFeed();
  };
  scheduler_ = std::make_unique<sprints::SprintScheduler>(std::move(senv));

  sprints::SprintNoticeTask::Env nenv;
  nenv.config = [this] { return deps_.settings.LoadConfig(); };
  nenv.hubReady = [] { return true; };
  nenv.now = [this] { return NowMs(); };
  nenv.registry = [this] { return &registry_; };
  nenv.sprintDir = [this] { return sprintDir(); };
  nenv.sendToMain = [this](std::string_view type, const nlohmann::ordered_json& data) {
    deps_.web.wsHub.SendToWindow("main", type, data);
  };
  nenv.log = [](std::string_view line) { Logf("{}", line); };
  // Takes a reference to the lifecycle, which therefore has to be built before this.
  notices_ = std::make_unique<sprints::SprintNoticeTask>(std::move(nenv), *lifecycle_);
}

sprints::Now SprintComponent::NowMs() const { return floor<milliseconds>(deps_.clock.now()); }
// floor drops the fraction, so 11:59:59.999 still counts as 11:59:59 and a window starting at
// 12:00:00 is not entered early.
sprints::Instant SprintComponent::NowSec() const { return floor<seconds>(deps_.clock.now()); }

ActiveSprintResult SprintComponent::GetActiveSprint() const {
  auto cfg = deps_.settings.LoadConfig();
  return sprints::GetActiveSprint(cfg.get(), &registry_, deps_.sprintTest, NowMs());
}

SprintMatch SprintComponent::openSprintContaining(SprintInstant t) const {
  auto occ = sprints::openSprintContaining(t);
  if (!occ) return {};
  // The last field marks a match; the default value returned above stands for no open sprint.
  return SprintMatch{occ->type, occ->start, occ->end, true};
}

std::expected<std::pair<SprintInstant, SprintInstant>, std::string> SprintComponent::sprintWindowFor(
    const std::string& sprintType, int month, int year) const {
  auto w = sprints::sprintWindowFor(sprintType, month, year);
  if (!w) return std::unexpected(w.error());
  return std::pair{w->start, w->end};
}

std::optional<SprintParticipation> SprintComponent::activeSprintInfo() const {
  auto cfg = deps_.settings.LoadConfig();
  auto p = sprints::activeSprintInfo(cfg.get(), NowSec());
  if (!p) return std::nullopt;
  return ToService(*p);
}

bool SprintComponent::GetSprintViewActive() const {
  util::ReaderLock lk(viewMu_);
  return viewActive_;
}

bool SprintComponent::SetSprintViewActive(bool active) {
  {
    util::WriterLock lk(viewMu_);
    // The write lock ends before the broadcast, so readers of the flag do not wait for the hub.
    viewActive_ = active;
  }
  deps_.web.wsHub.Broadcast("sprint-view-changed", nlohmann::ordered_json{{"active", active}});
  return active;
}

sprints::SprintSettings SprintComponent::SprintSettingsForDisplay() const {
  auto cfg = deps_.settings.LoadConfig();
  // These two values live in the log's header, not in the settings, and are copied out together so
  // they belong to the same log state.
  auto [station, addl] = deps_.logBook.Read(
      [](const OpenLogView& v) { return std::pair{v.log.SprintBonusStation, v.log.SprintAddlBonusPoints}; });
  return sprints::sprintSettingsForDisplay(cfg.get(), station, addl);
}

std::expected<void, std::string> SprintComponent::SaveSprintSettings(const sprints::SprintSettings& s) {
  // The settings go first: if they cannot be saved, the error is returned and the log header stays
  // untouched.
  if (auto saved = deps_.settings.UpdateConfig([&](config::Config& c) -> std::expected<void, std::string> {
        sprints::applySprintPointSettings(c, s);
        return {};
      });
      !saved) {
    return saved;
  }
  // The header waits for the user's save; the journal keeps no record of it.
  (void)deps_.logBook.Edit(
      [&](LogEdit& e) {
        model::LogFile& h = e.header();
        h.SprintBonusStation = s.BonusStationCallsign;
        h.SprintAddlBonusPoints = s.AdditionalBonusPoints;
      },
      EditOptions{.save = EditOptions::Save::kNone});
  return {};
}

std::expected<void, std::string> SprintComponent::SaveEventPreferences(
    const std::optional<std::vector<std::string>>& preferences, std::optional<bool> remindersEnabled) {
  auto saved = deps_.settings.UpdateConfig([&](config::Config& c) -> std::expected<void, std::string> {
    sprints::applyEventPreferences(c, preferences, remindersEnabled);
    return {};
  });
  // The spots are refreshed only after a successful save, since a failed one leaves nothing new to
  // show.
  if (saved) deps_.refreshSpots();
  return saved;
}

void SprintComponent::RunSprintScheduler(std::stop_token stop) {
  scheduler_->Run(std::move(stop), !deps_.sprintTest.empty());
}

void SprintComponent::RunSprintNoticeScheduler(std::stop_token stop) { notices_->Run(std::move(stop)); }

void SprintComponent::AnchorMoved() { scheduler_->AnchorMoved(); }

// ctx holds the roster as a raw pointer and holder owns it, so the whole Scoring must be kept
// while ctx is in use. Taking ctx alone could leave the pointer dangling once the roster is
// replaced.
SprintComponent::Scoring SprintComponent::scoring(const config::Config* cfg) const {
  Scoring s;
  s.holder = deps_.roster.GetMemberDB();
  s.ctx.registry = &registry_;
  s.ctx.roster = s.holder.get();
  s.ctx.points = sprints::sprintPointValues(cfg);
  return s;
}

std::string SprintComponent::sprintDir() const {
  // Worked out at each call from the open log's path, so it follows a change of log.
  return sprints::getSprintDir(deps_.logBook.GetFilePath(), deps_.settings.dataDirectory());
}

std::expected<void, std::string> SprintComponent::JoinSprint(const std::string& sprintType) {
  auto joined = lifecycle_->JoinSprint(sprintType);
  if (!joined) return std::unexpected(joined.error());
  // The join itself stands even if the tags could not be stored; that is logged and not reported
  // as a failure to join.
  if (!joined->kept.kept()) Logf("sprint join: the tagged QSOs are in no file yet: {}", joined->kept.cause());
  return {};
}

// Gives the sprint code the whole log and a callback to name each changed row with its earlier
// content. The result tells whether the edits reached a file.
model::Kept SprintComponent::EditLog(const std::function<void(model::LogFile&, const sprints::EditFn&)>& change) {
  // The tags reach the journal as edits, so a crash before the next save keeps them.
  return deps_.logBook.Edit([&](LogEdit& e) {
    // The tags change rows where they stand, each named as it changes.
    change(e.whole(), [&](size_t index, const model::QSO& before) { e.MarkEdited(static_cast<int>(index), before); });
  });
}

sprints::SprintStateResponse SprintComponent::State() const {
  auto cfg = deps_.settings.LoadConfig();
  // One instant serves both the state and the score, so they cannot fall on different sides of a
  // sprint's end.
  const sprints::Now now = NowMs();
  return sprints::buildSprintState(cfg.get(), &registry_, now, [&](const sprints::SprintParticipation& p) {
    // The rows are copied out, so scoring runs after the log book read has ended.
    std::vector<model::QSO> selected =
        deps_.logBook.Read([&](const OpenLogView& v) { return sprints::selectLiveSprintQSOs(v.rows(), p); });
    auto s = scoring(cfg.get());
    return sprints::scoreLiveSprint(p, selected, s.ctx, now);
  });
}

nlohmann::ordered_json SprintComponent::SprintQSOs(const std::string& operatorParam) const {
  auto cfg = deps_.settings.LoadConfig();
  // The operator's call is looked up only for "me"; other values leave it empty.
  const std::string opCall = operatorParam == "me" ? deps_.logBook.effectiveOperatorCall() : std::string{};
  std::optional<sprints::SprintWindow> teamWindow;
  if (auto w = deps_.teamsLiveWindow())
    teamWindow = sprints::SprintWindow{std::chrono::floor<std::chrono::seconds>(w->Start),
                                       std::chrono::floor<std::chrono::seconds>(w->End)};
  const auto filter =
      sprints::chooseSprintQSOFilter(operatorParam, opCall, sprints::activeSprintInfo(cfg.get(), NowSec()), teamWindow);
  nlohmann::ordered_json out;
  // null is the answer when there is no filter or no row passes it, so callers do not get an empty
  // list.
  out["qsos"] = nullptr;
  if (filter.kind == sprints::SprintQSOFilter::Kind::None) return out;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  deps_.logBook.Read([&](const OpenLogView& v) {
    const auto& qsos = v.rows();
    const auto kept = sprints::filterSprintQSOs(qsos, filter);
    for (size_t pos = 0; pos < kept.size(); ++pos) {
      // A row carries two positions: its number in the filtered list, from 1, and its index in the
      // whole log, from 0. If rows 4 and 9 are kept, they are numbered 1 and 2 with masterIndex 4
      // and 9.
      QSOData d = qsoToQSOData(qsos[kept[pos]], static_cast<int>(pos) + 1);
      d.masterIndex = static_cast<int>(kept[pos]);
      rows.push_back(ToJSON(d));
    }
  });
  if (!rows.empty()) out["qsos"] = std::move(rows);
  return out;
}

std::expected<std::pair<std::string, int>, sprints::Refusal> SprintComponent::Export(const std::string& sprintKey,
                                                                                    const std::string& path) const {
  // The steps run from key to sprint, to suggested name, to permitted path, and only then is a
  // file written. An earlier refusal is returned as it is and leaves the disk alone.
  auto target = sprints::resolveExportKey(sprintKey, NowSec());
  if (!target) return std::unexpected(target.error());
  const std::string dir = sprintDir();
  const std::string suggested = sprints::SuggestSprintExportFilename(dir, target->occ.type, target->occ.start);
  // No save dialog hands this component a path yet: only the sprint folder is writable.
  auto resolved = sprints::checkSprintExportPath(path, suggested, dir, "");
  if (!resolved) return std::unexpected(resolved.error());
  auto written = sprints::writeFilteredSprintLog(
      *resolved, target->contestID, sprints::SprintWindow{target->occ.start, target->occ.end},
      [this](std::string_view contestID, sprints::SprintWindow w) {
        // The writer calls this to get its rows, so the log is read only after the path has been
        // accepted.
        return deps_.logBook.Read(
            [&](const OpenLogView& v) { return sprints::selectSprintQSOs(v.rows(), contestID, w); });
      });
  // A failed write comes back as plain text and is given status 500 here, while the earlier steps
  // choose their own status.
  if (!written) return std::unexpected(sprints::Refusal{500, written.error()});
  return std::pair{*resolved, *written};
}

std::expected<sprints::ScoreboardResult, sprints::Refusal> SprintComponent::BonusStation(
    const std::string& sprintKey, const std::string& call) const {
  // A missing key is answered with 400 and an unknown one with 404.
  if (sprintKey.empty()) return std::unexpected(sprints::Refusal{400, "sprintKey required"});
  auto occ = sprints::findSprintWindowByKey(sprintKey, NowSec());
  if (!occ) return std::unexpected(sprints::Refusal{404, "unknown sprint key"});
  auto cfg = deps_.settings.LoadConfig();
  std::vector<model::QSO> qsos = deps_.logBook.Read(
      [&](const OpenLogView& v) { return sprints::selectEventQSOs(v.rows(), sprints::ContestIDFor(occ->type)); });
  auto s = scoring(cfg.get());
  return sprints::scoreSprintBonusStation(*occ, call, qsos, s.ctx);
}

// Retags the log, then saves it and informs the windows. The edit and the save are separate steps
// with separate results: kept describes the edit, saveError the save.
SprintComponent::BackfillOutcome SprintComponent::Backfill(const std::string& mode) {
  BackfillOutcome out;
  auto cfg = deps_.settings.LoadConfig();
  const std::string_view m = sprints::backfillMode(mode);
  out.kept = EditLog([&](model::LogFile& log, const sprints::EditFn& edited) {
    out.counts = sprints::backfillSprintTags(log.QSOs, m, cfg.get(), edited);
  });
  const auto& c = out.counts;
  // Without a change there is no save and no message, so repeating a backfill that finds nothing
  // to do has no effect.
  if (c.tagged == 0 && c.removed == 0 && c.migrated == 0) return out;
  // Not forced: a file changed on disk by another program is not overwritten.
  auto saved = deps_.saveLog();
  // The messages go out even if the save failed, because the open log already holds the new tags.
  deps_.web.wsHub.Broadcast("sprint-tags-backfilled", nlohmann::ordered_json{{"tagged", c.tagged}});
  deps_.web.wsHub.SendToWindow("main", "sprint-state-changed",
                          sprints::buildSprintParticipationPayload(sprints::activeSprintInfo(cfg.get(), NowSec())));
  deps_.refreshSpots();
  if (!saved) {
    Logf("sprint backfill: save failed: {}", saved.error());
    out.saveError = sprints::backfillSaveFailedText(saved.error());
  } else {
    out.kept.Saved();  // the file holds the tags
  }
  return out;
}

nlohmann::ordered_json SprintComponent::History() {
  auto cfg = deps_.settings.LoadConfig();
  auto s = scoring(cfg.get());
  // Collecting runs inside the read and scoring after it, so lengthy scoring does not hold the
  // log. Both steps use the same scoring context, which s keeps alive until the end.
  sprints::SprintHistoryCache::Pending pending =
      deps_.logBook.Read([&](const OpenLogView& v) { return historyCache_.collect(v.rows(), cfg.get(), s.ctx); });
  return sprints::historyResponseJSON(historyCache_.score(std::move(pending), s.ctx));
}

sprints::SprintSubmitListResponse SprintComponent::SubmitList() {
  auto cfg = deps_.settings.LoadConfig();
  auto s = scoring(cfg.get());
  const std::string dir = sprintDir();
  const auto now = NowSec();
  // Works in the same two steps as History, with the submit cache handed to both. The time is
  // fixed before the read, so it does not shift while rows are collected.
  sprints::SubmitListInput in = deps_.logBook.Read(
      [&](const OpenLogView& v) { return sprints::collectSubmitListInput(v.log, now, s.ctx, &submitCache_); });
  return sprints::buildSprintSubmitList(in, cfg.get(), s.ctx, dir, clubSite(cfg.get()), &submitCache_);
}

std::string SprintComponent::clubSite(const config::Config* cfg) const {
  // A missing config or an empty setting falls back to the built-in address.
  return cfg && !cfg->clubSiteURL.empty() ? cfg->clubSiteURL : clubSiteURL;
}

}  // namespace velt::app
