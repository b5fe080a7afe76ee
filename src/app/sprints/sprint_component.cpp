#include "app/sprints/sprint_component.h"

#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "app/log.h"
#include "app/logbook/qso_hooks.h"
#include "app/logbook/qso_rows.h"
#include "sprints/export.h"
#include "sprints/participation.h"

namespace velt::app {

namespace {

using namespace std::chrono;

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

SprintComponent::SprintComponent(App& app) : app_(app), registry_(LoadBuiltinRegistry()) {
  sprints::SprintLifecycle::Env env;
  env.config = [this] { return app_.settings.LoadConfig(); };
  env.updateConfig = [this](const sprints::ConfigChange& change) { return app_.settings.UpdateConfig(change); };
  env.now = [this] { return NowMs(); };
  env.editLog = [this](const std::function<void(model::LogFile&, const sprints::EditFn&)>& change) {
    EditLog(change);
  };
  env.sendToMain = [this](std::string_view type, const nlohmann::ordered_json& data) {
    app_.web.wsHub.SendToWindow("main", type, data);
  };
  env.activeSprint = [this] { return GetActiveSprint(); };
  env.skimmerRefresh = [this] { app_.spotRefresh.Request(); };
  // The team side knows whether an event is joined; leaving one that is not is a no-op.
  env.teamsEventOn = [] { return true; };
  env.teamsLeaveEvent = [this] { return app_.teams->teamsLeaveEventIfJoined(); };
  env.log = [](std::string_view line) { Logf("{}", line); };
  lifecycle_ = std::make_unique<sprints::SprintLifecycle>(std::move(env));

  sprints::SprintScheduler::Env senv;
  senv.now = [this] { return NowMs(); };
  senv.activeSprint = [this](sprints::Now now) {
    auto cfg = app_.settings.LoadConfig();
    return sprints::GetActiveSprint(cfg.get(), &registry_, app_.sprintTest, now);
  };
  senv.bannerChanged = [this](const ActiveSprintResult& r) {
    app_.web.wsHub.SendToWindow("main", "sprint-active-changed", ToJSON(r));
    app_.spotRefresh.Request();
  };
  senv.seasonChanged = [this] {
    app_.spotRefresh.Request();
    app_.web.wsHub.SendToWindow("jum", "jum-season-changed", nlohmann::ordered_json());
    // A season began under an open jum window: its live feed.
    if (app_.web.wsHub.HasWindowType("jum")) app_.spots->ensureJUMLiveFeed();
  };
  scheduler_ = std::make_unique<sprints::SprintScheduler>(std::move(senv));

  sprints::SprintNoticeTask::Env nenv;
  nenv.config = [this] { return app_.settings.LoadConfig(); };
  nenv.hubReady = [] { return true; };
  nenv.now = [this] { return NowMs(); };
  nenv.registry = [this] { return &registry_; };
  nenv.sprintDir = [this] { return sprintDir(); };
  nenv.sendToMain = [this](std::string_view type, const nlohmann::ordered_json& data) {
    app_.web.wsHub.SendToWindow("main", type, data);
  };
  nenv.log = [](std::string_view line) { Logf("{}", line); };
  notices_ = std::make_unique<sprints::SprintNoticeTask>(std::move(nenv), *lifecycle_);
}

sprints::Now SprintComponent::NowMs() const { return floor<milliseconds>(app_.clock.now()); }
sprints::Instant SprintComponent::NowSec() const { return floor<seconds>(app_.clock.now()); }

ActiveSprintResult SprintComponent::GetActiveSprint() const {
  auto cfg = app_.settings.LoadConfig();
  return sprints::GetActiveSprint(cfg.get(), &registry_, app_.sprintTest, NowMs());
}

SprintMatch SprintComponent::openSprintContaining(SprintInstant t) const {
  auto occ = sprints::openSprintContaining(t);
  if (!occ) return {};
  return SprintMatch{occ->type, occ->start, occ->end, true};
}

std::expected<std::pair<SprintInstant, SprintInstant>, std::string> SprintComponent::sprintWindowFor(
    const std::string& sprintType, int month, int year) const {
  auto w = sprints::sprintWindowFor(sprintType, month, year);
  if (!w) return std::unexpected(w.error());
  return std::pair{w->start, w->end};
}

std::optional<SprintParticipation> SprintComponent::activeSprintInfo() const {
  auto cfg = app_.settings.LoadConfig();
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
    viewActive_ = active;
  }
  app_.web.wsHub.Broadcast("sprint-view-changed", nlohmann::ordered_json{{"active", active}});
  return active;
}

void SprintComponent::RunSprintScheduler(std::stop_token stop) {
  scheduler_->Run(std::move(stop), !app_.sprintTest.empty());
}

void SprintComponent::RunSprintNoticeScheduler(std::stop_token stop) { notices_->Run(std::move(stop)); }

void SprintComponent::AnchorMoved() { scheduler_->AnchorMoved(); }

SprintComponent::Scoring SprintComponent::scoring(const config::Config* cfg) const {
  Scoring s;
  s.holder = app_.roster.GetMemberDB();
  s.ctx.registry = &registry_;
  s.ctx.roster = s.holder.get();
  s.ctx.points = sprints::sprintPointValues(cfg);
  return s;
}

std::string SprintComponent::sprintDir() const {
  return sprints::getSprintDir(app_.logBook.GetFilePath(), app_.settings.dataDirectory());
}

size_t SprintComponent::EditLog(const std::function<void(model::LogFile&, const sprints::EditFn&)>& change) {
  std::vector<model::QSO> edited;
  std::vector<std::uint64_t> seqs;
  std::uint64_t gen = 0;
  {
    util::WriterLock lk(app_.logBook.logMu);
    std::vector<size_t> rows;
    change(app_.logBook.logFile, [&](size_t index, const model::QSO& before) REQUIRES(app_.logBook.logMu) {
      app_.logBook.markQSOEditedLocked(static_cast<int>(index), before);
      rows.push_back(index);
    });
    if (rows.empty()) return 0;
    ++app_.logBook.logEdits;
    app_.logBook.logFile.Modified = true;
    edited.reserve(rows.size());
    seqs.reserve(rows.size());
    for (size_t i : rows) {
      edited.push_back(app_.logBook.logFile.QSOs[i]);
      seqs.push_back(++app_.logBook.journalSeq);
    }
    gen = app_.logBook.logGen.load();
  }
  // The tags reach the journal as edits, so a crash before the next save keeps them.
  for (size_t k = 0; k < edited.size(); ++k) app_.logBook.appendToJournal(edited[k], "update", seqs[k], gen);
  app_.stats.statsPoke.Offer();
  return edited.size();
}

sprints::SprintStateResponse SprintComponent::State() const {
  auto cfg = app_.settings.LoadConfig();
  const sprints::Now now = NowMs();
  return sprints::buildSprintState(cfg.get(), &registry_, now, [&](const sprints::SprintParticipation& p) {
    std::vector<model::QSO> selected;
    {
      util::ReaderLock lk(app_.logBook.logMu);
      selected = sprints::selectLiveSprintQSOs(app_.logBook.logFile.QSOs, p);
    }
    auto s = scoring(cfg.get());
    return sprints::scoreLiveSprint(p, selected, s.ctx, now);
  });
}

nlohmann::ordered_json SprintComponent::SprintQSOs(const std::string& operatorParam) const {
  auto cfg = app_.settings.LoadConfig();
  const std::string opCall = operatorParam == "me" ? app_.logBook.effectiveOperatorCall() : std::string{};
  std::optional<sprints::SprintWindow> teamWindow;
  if (auto w = app_.teams->teamsLiveWindow())
    teamWindow = sprints::SprintWindow{std::chrono::floor<std::chrono::seconds>(w->Start),
                                       std::chrono::floor<std::chrono::seconds>(w->End)};
  const auto filter =
      sprints::chooseSprintQSOFilter(operatorParam, opCall, sprints::activeSprintInfo(cfg.get(), NowSec()), teamWindow);
  nlohmann::ordered_json out;
  out["qsos"] = nullptr;
  if (filter.kind == sprints::SprintQSOFilter::Kind::None) return out;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  {
    util::ReaderLock lk(app_.logBook.logMu);
    const auto& qsos = app_.logBook.logFile.QSOs;
    const auto kept = sprints::filterSprintQSOs(qsos, filter);
    for (size_t pos = 0; pos < kept.size(); ++pos) {
      QSOData d = qsoToQSOData(qsos[kept[pos]], static_cast<int>(pos) + 1);
      d.masterIndex = static_cast<int>(kept[pos]);
      rows.push_back(ToJSON(d));
    }
  }
  if (!rows.empty()) out["qsos"] = std::move(rows);
  return out;
}

std::expected<std::pair<std::string, int>, sprints::Refusal> SprintComponent::Export(const std::string& sprintKey,
                                                                                    const std::string& path) const {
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
        util::ReaderLock lk(app_.logBook.logMu);
        return sprints::selectSprintQSOs(app_.logBook.logFile.QSOs, contestID, w);
      });
  if (!written) return std::unexpected(sprints::Refusal{500, written.error()});
  return std::pair{*resolved, *written};
}

std::expected<sprints::ScoreboardResult, sprints::Refusal> SprintComponent::BonusStation(
    const std::string& sprintKey, const std::string& call) const {
  if (sprintKey.empty()) return std::unexpected(sprints::Refusal{400, "sprintKey required"});
  auto occ = sprints::findSprintWindowByKey(sprintKey, NowSec());
  if (!occ) return std::unexpected(sprints::Refusal{404, "unknown sprint key"});
  auto cfg = app_.settings.LoadConfig();
  std::vector<model::QSO> qsos;
  {
    util::ReaderLock lk(app_.logBook.logMu);
    qsos = sprints::selectEventQSOs(app_.logBook.logFile.QSOs, sprints::ContestIDFor(occ->type));
  }
  auto s = scoring(cfg.get());
  return sprints::scoreSprintBonusStation(*occ, call, qsos, s.ctx);
}

SprintComponent::BackfillOutcome SprintComponent::Backfill(const std::string& mode) {
  BackfillOutcome out;
  auto cfg = app_.settings.LoadConfig();
  const std::string_view m = sprints::backfillMode(mode);
  EditLog([&](model::LogFile& log, const sprints::EditFn& edited) {
    out.counts = sprints::backfillSprintTags(log.QSOs, m, cfg.get(), edited);
  });
  const auto& c = out.counts;
  if (c.tagged == 0 && c.removed == 0 && c.migrated == 0) return out;
  // Not forced: a file changed on disk by another program is not overwritten.
  SaveResult saved = app_.logFiles.SaveADIFFile(false);
  app_.web.wsHub.Broadcast("sprint-tags-backfilled", nlohmann::ordered_json{{"tagged", c.tagged}});
  app_.web.wsHub.SendToWindow("main", "sprint-state-changed",
                          sprints::buildSprintParticipationPayload(sprints::activeSprintInfo(cfg.get(), NowSec())));
  app_.spotRefresh.Request();
  if (!saved.success) {
    Logf("sprint backfill: save failed: {}", saved.message);
    out.saveError = sprints::backfillSaveFailedText(saved.message);
  }
  return out;
}

nlohmann::ordered_json SprintComponent::History() {
  auto cfg = app_.settings.LoadConfig();
  auto s = scoring(cfg.get());
  sprints::SprintHistoryCache::Pending pending;
  {
    util::ReaderLock lk(app_.logBook.logMu);
    pending = historyCache_.collect(app_.logBook.logFile.QSOs, cfg.get(), s.ctx);
  }
  return sprints::historyResponseJSON(historyCache_.score(std::move(pending), s.ctx));
}

sprints::SprintSubmitListResponse SprintComponent::SubmitList() {
  auto cfg = app_.settings.LoadConfig();
  auto s = scoring(cfg.get());
  const std::string dir = sprintDir();
  sprints::SubmitListInput in;
  {
    util::ReaderLock lk(app_.logBook.logMu);
    in = sprints::collectSubmitListInput(app_.logBook.logFile, NowSec(), s.ctx, &submitCache_);
  }
  return sprints::buildSprintSubmitList(in, cfg.get(), s.ctx, dir, clubSite(cfg.get()), &submitCache_);
}

std::string SprintComponent::clubSite(const config::Config* cfg) const {
  return cfg && !cfg->clubSiteURL.empty() ? cfg->clubSiteURL : clubSiteURL;
}

}  // namespace velt::app
