/*
 * Builds the spot processor and its sked monitor from the settings, the roster, the award rosters,
 * the log and the nearby-spotter list, and keeps the current set in published_ under setupMu_. A
 * full build gathers all of these; a rebuild reuses the published parts and takes in new settings.
 * Slow work runs outside the lock, so a method notes the connect generation first and checks it
 * again before it swaps its result in. Replaced processors are closed after the lock is released.
 * Flushed spots come back through onFlush, which adds distances and sends them to the skimmer
 * window.
 */
#include "app/spots/spot_processor_setup.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/clock/clock.h"
#include "app/log.h"
#include "app/logbook/log_book.h"
#include "app/lookup/call_lookups.h"
#include "app/roster/award_rosters.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/spots/feed_generation.h"
#include "app/spots/feed_windows.h"
#include "app/spots/rbn_spot_payload.h"
#include "app/logbook/sprint_port.h"
#include "app/tasks/task_group.h"
#include "app/web/ws_hub.h"
#include "awardengine/contest.h"
#include "awardengine/vaunt.h"
#include "awards/basis.h"
#include "awards/vaunt.h"
#include "grid/locator.h"
#include "jum/areas.h"
#include "jum/season.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "rbn/spotter_list.h"
#include "skimmer/spot.h"
#include "sprints/calendar.h"
#include "util/sleep.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// Text for the log lines; an empty date shows as "0001-01-01".
std::string DateText(const awardengine::Date& d) {
  if (!d) return "0001-01-01";
  const std::chrono::year_month_day ymd{*d};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

SpotProcessorSetup::SpotProcessorSetup(Deps deps, Options options)
    : deps_(std::move(deps)), opt_(std::move(options)) {
  httpclient::Options o;
  o.userAgent = "VeltLogger";
  o.timeout = std::chrono::seconds(10);
  o.maxBodyBytes = skimmer::kSkedFeedMaxBytes;
  o.caFile = opt_.caFile;
  // One client serves every sked site made here, which is how CancelSkedRequests reaches the
  // requests of earlier monitors too.
  skedClient_ = std::make_shared<httpclient::Client>(o);
}

// A URL in the settings overrides the one from the options. It is read on each call, so a changed
// setting counts from the next discovery on.
rbn::SpotterListSource SpotProcessorSetup::spotterSource() const {
  rbn::SpotterListSource s = opt_.spotterList;
  if (const auto& url = deps_.settings.LoadConfig()->rbnSpotterListURL; !url.empty()) s.url = url;
  return s;
}

skimmer::SkedSite SpotProcessorSetup::skedSite() const {
  const auto& url = deps_.settings.LoadConfig()->skedURL;
  return skimmer::SkedSite{url.empty() ? opt_.skedURL : url, skedClient_};
}

void SpotProcessorSetup::CancelSkedRequests() { skedClient_->Cancel(); }

// The set-up's progress shows in the feed windows' status line while its connect is current.
void SpotProcessorSetup::sendProgress(std::uint64_t gen, const std::string& message) {
  // A build that a newer connect has overtaken stays silent, so it cannot overwrite the newer
  // status line.
  if (deps_.generation.IsCurrent(gen)) {
    SendToFeedWindows(deps_.hub, "rbn-status", ojson{{"connected", false}, {"message", message}});
  }
}

// Caches the converted member map for as long as the roster object stays the same; another pointer
// means a new roster and a new map. Holders of the earlier map keep it through their shared
// pointer. The lock is held during the conversion, so callers arriving together convert once.
std::shared_ptr<const awardengine::Members> SpotProcessorSetup::membersFor(
    const std::shared_ptr<const membership::MemberDB>& db) {
  util::MutexLock lk(membersMu_);
  if (membersOf_ != db || !members_) {
    auto m = std::make_shared<awardengine::Members>(awardengine::buildSkimmerMemberMap(*db));
    // The roster marks only Silent Keys ("SK") and inactive members ("IA");
    // every other member (status usually empty) is active, which the spot
    // pipeline reads as "A".
    for (auto& [call, member] : *m) {
      if (member.Status != "SK" && member.Status != "IA") member.Status = "A";
    }
    membersOf_ = db;
    members_ = std::move(m);
  }
  return members_;
}

// Falls back to apMyCallsign when myCallsign is blank. The result may still be empty, which
// callers must test.
std::string SpotProcessorSetup::operatorCallsign() const {
  auto cfg = deps_.settings.LoadConfig();
  std::string call = model::AsciiNormalize(cfg->myCallsign);
  if (call.empty()) call = model::AsciiNormalize(cfg->apMyCallsign);
  return call;
}

// Translates the stored settings into the processor's configuration and fills in defaults, with
// zero or empty text standing for "not set". The nearby spotters and the accept-all flag are not
// set here; callers that make a processor add them before makeProcessor.
skimmer::Config SpotProcessorSetup::buildSkimmerCfg(const std::string& call, const std::string& grid) const {
  auto cfg = deps_.settings.LoadConfig();
  const config::SkimmerConfig& s = cfg->skimmerConfig;
  skimmer::Config c;
  c.MyCallsign = call;
  c.MyGridsquare = grid;
  const int radius = s.SpotterRadiusInMiles();
  // A stored radius of 0 becomes 2000 miles; other values have already been converted to miles.
  c.SpotterRadius = radius != 0 ? radius : 2000;
  c.DistanceUnits = s.distanceUnits;
  c.SpotPersistenceMinutes = s.spotPersistenceMinutes != 0 ? s.spotPersistenceMinutes : 30;
  c.HighWPM.Action = !s.highWPM.action.empty() ? s.highWPM.action : std::string(skimmer::kWPMAlwaysDisplay);
  c.HighWPM.Threshold = s.highWPM.threshold != 0 ? s.highWPM.threshold : 35;
  c.OffFrequency.Action = !s.offFrequency.action.empty() ? s.offFrequency.action : std::string(skimmer::kOffFreqSuppress);
  c.OffFrequency.Tolerance = s.offFrequency.tolerance != 0 ? s.offFrequency.tolerance : 10;
  c.MonitorCurrentBand = s.monitorCurrentBand;
  // An absent list and an empty one both select the default bands, and the exclusions below follow
  // the same pattern.
  if (s.bands && !s.bands->empty()) {
    c.Bands = *s.bands;
  } else {
    c.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
  }
  if (s.exclusions && !s.exclusions->empty()) {
    c.Exclusions.insert(s.exclusions->begin(), s.exclusions->end());
  } else {
    c.Exclusions.insert(std::string(skimmer::kDefaultExclusion));
  }
  if (s.friends) c.Friends.insert(s.friends->begin(), s.friends->end());
  c.Notification.Enabled = s.notification.enabled;
  if (s.notification.condition) c.Notification.Condition = *s.notification.condition;
  c.Notification.RenotificationDelaySeconds = std::max(0, s.notification.renotificationDelaySeconds);
  c.SpotWindow.Enabled = s.spotWindow.enabled;
  c.SpotWindow.Seconds = s.spotWindow.seconds > 0 ? s.spotWindow.seconds : 10;
  c.Sked.Enabled = s.sked.enabled;
  c.Sked.CheckSeconds = std::max(0, s.sked.checkSeconds);
  // Here an empty list differs from an absent one: empty is kept and means no goals, while absent
  // selects all the known codes. The targets work the same way.
  if (cfg->skimmerGoals) {
    c.Goals = *cfg->skimmerGoals;
  } else {
    c.Goals.assign(skimmer::kGoalCodes.begin(), skimmer::kGoalCodes.end());
  }
  if (cfg->skimmerTargets) {
    c.Targets = *cfg->skimmerTargets;
  } else {
    c.Targets.assign(skimmer::kTargetCodes.begin(), skimmer::kTargetCodes.end());
  }
  return c;
}

std::string SpotProcessorSetup::RosterNotice() const {
  util::MutexLock lk(setupMu_);
  return rosterNotice_;
}

// The error only decides whether the notice is shown; its text is not part of the message. An
// empty notice clears an earlier one in the window.
void SpotProcessorSetup::setSkimmerRosterNotice(const std::string& call, const std::optional<std::string>& error) {
  std::string notice;
  if (error) {
    notice = call + " is not on the VELT roster, so the award needed-for flags are off. Set Station Callsign in "
                    "Settings to a member callsign.";
  }
  // Compared and stored under the lock but sent after it, and only on a change, so repeated
  // refreshes do not repeat the notice.
  bool changed = false;
  {
    util::MutexLock lk(setupMu_);
    changed = rosterNotice_ != notice;
    rosterNotice_ = notice;
  }
  if (changed) deps_.hub.SendToWindow("skimmer", "skimmer-notice", ojson{{"message", notice}});
}

// The list has three forms: an empty array when no sprint is joined, null when one is joined but
// nothing has been worked, and otherwise the worked codes in sorted order.
void SpotProcessorSetup::broadcastSprintWorkedSPCs(const awardengine::SprintContext* ctx) {
  ojson p;
  p["active"] = ctx != nullptr;
  if (!ctx) {
    p["spcs"] = ojson::array();
  } else if (ctx->SPCs.empty()) {
    p["spcs"] = nullptr;
  } else {
    std::vector<std::string> spcs(ctx->SPCs.begin(), ctx->SPCs.end());
    std::sort(spcs.begin(), spcs.end());
    p["spcs"] = spcs;
  }
  p["sprintType"] = ctx ? ctx->Type : std::string();
  deps_.hub.SendToWindow("skimmer", "sprint-workedspcs-changed", p);
}

// Adds two separate facts: "SPRINT_TYPE" for a sprint that is running, joined or not, and "SPRINT"
// with the worked calls and codes for one the operator has joined. Each path also sends the worked
// codes to the window.
void SpotProcessorSetup::addSprintContextToAwards(awardengine::AwardResults& awards, const std::function<bool()>& shouldSend,
                                              const std::optional<SprintParticipation>& joined,
                                              const AwardLogQuery& query, const std::vector<SprintLogRow>& rows) {
  auto send = [&](const awardengine::SprintContext* ctx) {
    // A missing shouldSend means send. A full build passes a generation check here, so an
    // overtaken build does not overwrite the window's list.
    if (!shouldSend || shouldSend()) broadcastSprintWorkedSPCs(ctx);
  };
  if (auto active = deps_.sprints().GetActiveSprint(); active.Active) awards["SPRINT_TYPE"] = active.SprintType;
  if (!joined) {
    send(nullptr);
    return;
  }
  awardengine::SprintContext ctx;
  ctx.Type = joined->SprintType;
  if (ctx.Type == "ZAV" || ctx.Type == "VQP") ctx.BonusCall = "QX0VLT";
  if (!query.sprint) {  // no event tag or no open file: nothing of the log counts yet
    awards["SPRINT"] = ctx;
    send(&ctx);
    return;
  }
  auto db = deps_.roster.GetMemberDB();
  for (const auto& q : rows) {
    const std::string call = model::AsciiNormalize(q.Call);
    const std::string band = model::AsciiNormalize(q.Band);
    if (call.empty() || band.empty()) continue;
    // Creates the call's entry on its first contact. Contacts on 20M, 40M and 20M again leave two
    // bands.
    auto& bands = ctx.BandsByCall[call];
    if (std::find(bands.begin(), bands.end(), band) == bands.end()) bands.push_back(band);
    std::string rosterSPC;
    if (db) {
      if (const auto* m = db->LookupCall(call)) rosterSPC = m->SPC;
    }
    // The roster's code and the logged one are both handed over; the logged State stands in when
    // the contact has no SPC.
    std::string spc = sprints::canonicalMultiplierSPC(rosterSPC, q.SPC.empty() ? q.State : q.SPC);
    if (!spc.empty() && spc != "NONE") ctx.SPCs.insert(spc);
  }
  awards["SPRINT"] = ctx;
  send(&ctx);
}

// Collects the bands worked per section and per area from the event contacts. Outside both seasons
// it adds nothing.
void SpotProcessorSetup::addJUMToAwards(awardengine::AwardResults& awards, const AwardLogQuery& query,
                                    const std::vector<EventLogRow>& rows) {
  if (!query.cjum && !query.q7x) return;
  awardengine::BandSets cjumSets, q7xSets;
  for (const auto& q : rows) {
    const std::string band = model::AsciiNormalize(model::NormalizeBand(q.Band));
    if (band.empty()) continue;
    // The two tests are independent, so one contact can count for both events.
    if (q.inCJUM) {
      std::string section;
      // A contact logged with "NONE" as its member number gets no section and so does not count.
      if (!(model::AsciiNormalize(q.VELT) == "NONE")) section = jum::CJUMSection(q.Call, model::ComputeSPC(q.State, q.Country));
      if (!section.empty()) cjumSets[section].insert(band);
    }
    if (q.inQ7X) {
      // The area is searched for in the call and the comment together, so it may stand in either.
      if (auto m = jum::FindArea(q.Call + " " + q.Comment)) q7xSets[m->area].insert(band);
    }
  }
  // Within a season the key is written even when no band has been worked.
  if (query.cjum) awards["CJUM"] = std::move(cjumSets);
  if (query.q7x) awards["Q7X_WORKED"] = std::move(q7xSets);
}

// Runs the log through a new award engine and gathers what the spot processor needs from it. It
// publishes nothing; the caller decides whether the state is used. Apart from the sprint message
// it changes nothing outside its own results.
std::expected<SkimmerAwardState, std::string> SpotProcessorSetup::computeAwardState(
    const std::string& call, const std::shared_ptr<const awardengine::Members>& members, const skimmer::Config& cfg,
    const std::function<bool()>& shouldSendSprint, int* convertedOut, int* processedOut) {
  (void)cfg;
  auto engine = awardengine::NewAwardProcessor(members, call);
  // Fails before the log is copied, so a call the engine refuses costs little.
  if (!engine) return std::unexpected(engine.error());
  // What the additions need of the log is known before it is copied.
  const Instant t = deps_.clock.now();
  AwardLogQuery query;
  if (const auto y = jum::CJUMSeasonYear(t); y.ok) query.cjum = jum::CJUMWindow(y.year);
  if (const auto y = jum::Q7XSeasonYear(t); y.ok) query.q7x = jum::Q7XWindow(y.year);
  const auto joined = deps_.sprints().activeSprintInfo();
  // The sprint's contacts are asked for only when the sprint has a contest ID and a log file is
  // open; otherwise addSprintContextToAwards reports a sprint with nothing worked.
  if (joined && !joined->ContestID.empty() && !deps_.logBook.GetFilePath().empty()) query.sprint = *joined;
  // The log's lock is held only while the copy is taken; the rest runs on the copy.
  const AwardLogView log = CopyAwardLog(deps_.logBook, deps_.logFiles, query);
  if (opt_.afterLogCopy) opt_.afterLogCopy();
  const auto qsos = AwardQSOs(log.engine);
  auto eng = std::make_shared<awardengine::AwardProcessor>(std::move(*engine));
  const auto& processed = eng->ProcessQSOs(qsos);
  auto awards = std::make_shared<awardengine::AwardResults>(awardengine::ExtractAwards(processed));
  // VAUNT: the members the engine counts for this month.
  {
    // The month is that of the UTC day, so late on the last local evening the next month may
    // already count.
    const auto days = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{days};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const auto windows = awards::vauntSprintWindows(m, y);
    (*awards)["VAUNT"] = awardengine::getVauntContactsForMonth(*eng, y, m, windows);
  }
  addSprintContextToAwards(*awards, shouldSendSprint, joined, query, log.sprint);
  addJUMToAwards(*awards, query, log.events);
  // Groups the contact dates by member number, with one date per processed contact; contacts
  // without a number are left out.
  auto dates = std::make_shared<awardengine::QSODatesByMember>();
  for (const auto& p : processed) {
    if (!p.VELTNr.empty()) (*dates)[p.VELTNr].push_back(p.QSODate);
  }
  if (convertedOut) *convertedOut = static_cast<int>(qsos.size());
  if (processedOut) *processedOut = static_cast<int>(processed.size());
  SkimmerAwardState st;
  st.awards = std::move(awards);
  st.qsosByMember = std::move(dates);
  st.engine = std::move(eng);
  // A call missing from the map leaves the dates and the DX code at their empty defaults.
  if (auto it = members->find(call); it != members->end()) {
    st.myCDate = it->second.CDate;
    st.myTDate = it->second.TDate;
    st.mySDate = it->second.SDate;
    st.myDXCode = it->second.DXCode;
  }
  return st;
}

std::shared_ptr<skimmer::SpotProcessor> SpotProcessorSetup::makeProcessor(const skimmer::Config& cfg,
                                                                          const SpotSetup& s) {
  auto sp = skimmer::NewSpotProcessor(cfg, s.members, s.rosters, s.award.awards, s.award.qsosByMember,
                                      s.award.myCDate, s.award.myTDate, s.award.mySDate, s.award.myDXCode);
  Clock* clock = &deps_.clock;
  sp->SetClock([clock] { return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock->now()); });
  // The callback captures this object, so a processor must have stopped flushing before the set-up
  // is destroyed.
  sp->SetFlushCallback([this](const skimmer::SpotResult& r) { onFlush(r); });
  return sp;
}

std::shared_ptr<skimmer::SkedMonitor> SpotProcessorSetup::makeSkedMonitor(
    const skimmer::Config& cfg, std::shared_ptr<skimmer::SpotProcessor> sp) {
  return skimmer::NewExportedSkedMonitor(cfg, std::move(sp), skedSite());
}

// Receives the results the processor flushes. The lock covers just the copying of distances;
// building and sending the message run without it.
void SpotProcessorSetup::onFlush(const skimmer::SpotResult& r) {
  std::unordered_map<std::string, int> miles, bearing;
  {
    util::MutexLock lk(setupMu_);
    // Copies only the entries of this result's spotters.
    for (const auto& s : r.Spotters) {
      if (auto m = published_.spotterMiles.find(s.Callsign); m != published_.spotterMiles.end()) miles.insert(*m);
      if (auto b = published_.spotterBearing.find(s.Callsign); b != published_.spotterBearing.end()) bearing.insert(*b);
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto spot = skimmerSpotFromResult(r, miles, bearing, ms);
  // Starts a background look-up when no fresh grid is cached; the window learns the station's
  // distance from "spot-grid-resolved" when it is found.
  if (auto* lookups = deps_.lookups()) lookups->ResolveGridAsync(r.Callsign);
  deps_.hub.SendToWindow("skimmer", "rbn-spot", spot);
}

// Builds a complete set-up without publishing it, so the caller must either publish the result or
// close its processor. A missing roster is an error, while a failed award state or a failed
// discovery still yields a working processor.
std::expected<SpotProcessorSetup::BuildOutcome, std::string> SpotProcessorSetup::buildSpotProcessorResult(
    const std::string& call, std::uint64_t gen) {
  auto progress = [this, gen](const std::string& message) { sendProgress(gen, message); };
  const std::string grid = model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare);
  Logf("RBN: initSpotProcessor starting (callsign={}, grid={})", call, grid);
  auto db = deps_.roster.GetMemberDB();
  // The roster may still be loading at start-up, so this waits once for up to rosterWait and then
  // looks again.
  if (!db) {
    deps_.roster.WaitMemberDBReady(opt_.rosterWait);
    db = deps_.roster.GetMemberDB();
  }
  if (!db) return std::unexpected(std::string("member database not loaded — retry after startup download completes"));
  auto members = membersFor(db);
  Logf("RBN: using {} members from in-memory DB", members->size());

  skimmer::Config cfg = buildSkimmerCfg(call, grid);
  progress("Preparing spot processor...");
  std::shared_ptr<const awardengine::Rosters> rosters;
  {
    auto* awardRosters = deps_.awardRosters();
    auto all = awardRosters ? awardRosters->getRosters() : nullptr;
    rosters = std::make_shared<awardengine::Rosters>(awardengine::rostersToSkimmer(all.get()));
  }

  // The nearby-skimmer discovery runs beside the award job.
  struct Discovery {
    std::unordered_set<std::string> nearby;
    bool acceptAll = false;
    bool failed = false;
    skimmer::DiscoveredSpotters details;
  };
  const int radius = cfg.SpotterRadius;
  const auto source = spotterSource();
  // The grid, radius and source are captured by value because the job runs on its own thread.
  // Should this method end early, the future's destructor still waits for the job.
  auto discovery = std::async(std::launch::async, [grid, radius, source] {
    Discovery d;
    if (!grid.empty()) {
      auto r = skimmer::ExportedDiscoverSpottersDetailed(grid, radius, source);
      if (r) {
        for (const auto& s : r->nearby) d.nearby.insert(s.Callsign);
        Logf("RBN: found {} nearby spotters out of {} total", r->nearby.size(), r->total);
        d.details = std::move(*r);
        return d;
      }
      Logf("RBN: spotter discovery failed: {} (accepting all)", r.error());
      // Reports that a grid was set but the discovery failed, which BuildOutcome passes on. A
      // missing grid is not a failure, since another try would not help.
      d.failed = true;
    } else {
      Logf("RBN: no grid square configured, accepting all spotters");
    }
    d.nearby = rbn::DiscoverAllSpotters(source);
    // Every skimmer counts as near: an empty or partial list must not drop
    // the goal spots until the next connect.
    d.acceptAll = true;
    return d;
  });

  SpotSetup s;
  s.members = members;
  s.rosters = rosters;
  int converted = 0, processed = 0;
  auto award = computeAwardState(call, members, cfg, [this, gen] { return deps_.generation.IsCurrent(gen); }, &converted, &processed);
  // Called on success too, where the empty error clears an earlier notice.
  setSkimmerRosterNotice(call, award ? std::nullopt : std::optional<std::string>(award.error()));
  if (!award) {
    // The build goes on with an empty award state, so spots still flow but carry no award needs
    // drawn from the log.
    Logf("RBN: failed to create award processor: {}", award.error());
  } else {
    Logf("RBN: processed {} QSOs (in-memory), {} qualifying", converted, processed);
    s.award = std::move(*award);
  }
  // Joins the discovery job; the build takes as long as the slower of the two.
  Discovery d = discovery.get();

  s.spotters = d.nearby;
  s.acceptAllSpotters = d.acceptAll;
  s.nearbyDetails = d.details.nearby;
  s.totalRBNSpotters = d.details.total;
  s.spotterMiles = d.details.miles;
  s.spotterBearing = d.details.bearing;
  // These must be set before makeProcessor, which receives the finished configuration.
  cfg.SpottersNearby = s.spotters;
  cfg.AcceptAllSpotters = s.acceptAllSpotters;
  if (!grid.empty() && !d.details.nearby.empty()) {
    progress(fmt::format("Found {} nearby spotters within {} miles", d.details.nearby.size(), radius));
  }
  if (auto it = members->find(call); it != members->end()) {
    Logf("RBN: operator {} dates C:{} T:{} S:{} DX:{}", call, DateText(s.award.myCDate), DateText(s.award.myTDate),
         DateText(s.award.mySDate), GoQuote(s.award.myDXCode));
  } else {
    Logf("RBN: WARNING operator {} not found in member map", call);
  }
  s.sp = makeProcessor(cfg, s);
  Logf("RBN: spot processor initialized (goals={} targets={})", cfg.Goals, cfg.Targets);
  // The monitor shares the processor, so the two have to be made in this order and replaced
  // together.
  s.skedMon = makeSkedMonitor(cfg, s.sp);
  return BuildOutcome{std::move(s), d.failed};
}

// Swaps the new set-up in and hands back the processor it replaced, which the caller must close.
// Leaving that to the caller keeps it outside setupMu_, which onFlush also takes. The result is
// empty when there was none before.
std::optional<std::shared_ptr<skimmer::SpotProcessor>> SpotProcessorSetup::Publish(SpotSetup s) {
  util::MutexLock lk(setupMu_);
  auto old = std::exchange(published_, std::move(s)).sp;
  if (old && old != published_.sp) return old;
  return std::nullopt;
}

// Empties the whole set-up, including members and distances, and hands the processor to the
// caller; it is null when nothing was published.
std::shared_ptr<skimmer::SpotProcessor> SpotProcessorSetup::Clear() {
  util::MutexLock lk(setupMu_);
  return std::exchange(published_, SpotSetup{}).sp;
}

std::shared_ptr<skimmer::SpotProcessor> SpotProcessorSetup::Processor() const {
  util::MutexLock lk(setupMu_);
  return published_.sp;
}

bool SpotProcessorSetup::HasSpotProcessor() const {
  util::MutexLock lk(setupMu_);
  return published_.sp != nullptr;
}

// Returns the published monitor or, when there is none, builds and publishes a whole set-up, so
// sked polling works without an RBN connect. A null monitor without an error means that a connect
// or disconnect overtook the build.
std::expected<std::shared_ptr<skimmer::SkedMonitor>, std::string> SpotProcessorSetup::SkedMonitor() {
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(setupMu_);
    if (published_.skedMon) return published_.skedMon;
    // Noted under the same lock as the test above, so a later change of generation shows that the
    // build is out of date.
    gen = deps_.generation.Current();
  }
  const std::string call = operatorCallsign();
  if (call.empty()) return std::unexpected(std::string("no callsign configured"));
  auto built = buildSpotProcessorResult(call, gen);
  if (!built) return std::unexpected(built.error());
  std::shared_ptr<skimmer::SkedMonitor> mon;
  std::shared_ptr<skimmer::SpotProcessor> discard, old;
  {
    util::MutexLock lk(setupMu_);
    // The build ran without the lock, so the state is looked at afresh. If another set-up arrived
    // meanwhile, its monitor is used; if the generation moved on, the build is dropped; otherwise
    // it is published.
    if (published_.skedMon) {
      mon = published_.skedMon;
      discard = built->setup.sp;
    } else if (!deps_.generation.IsCurrent(gen)) {
      discard = built->setup.sp;
    } else {
      mon = built->setup.skedMon;
      old = std::exchange(published_, std::move(built->setup)).sp;
      if (old == published_.sp) old = nullptr;
    }
  }
  // Closed here, after the lock is released, because onFlush takes setupMu_ as well.
  if (discard) discard->Close();
  if (old) old->Close();
  return mon;
}

// Makes a new processor and monitor for changed settings from the published members, rosters,
// award state and spotters, without a new discovery or a pass over the log. It does nothing before
// a first set-up exists.
void SpotProcessorSetup::rebuildSpotProcessor() {
  const std::string call = operatorCallsign();
  SpotSetup s;
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(setupMu_);
    if (!published_.sp || !published_.members || call.empty()) return;
    gen = deps_.generation.Current();
    s.members = published_.members;
    s.rosters = published_.rosters;
    s.award = published_.award;
    s.spotters = published_.spotters;
    s.acceptAllSpotters = published_.acceptAllSpotters;
  }
  skimmer::Config cfg = buildSkimmerCfg(call, model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare));
  cfg.SpottersNearby = s.spotters;
  cfg.AcceptAllSpotters = s.acceptAllSpotters;
  auto sp = makeProcessor(cfg, s);
  auto mon = makeSkedMonitor(cfg, sp);
  std::shared_ptr<skimmer::SpotProcessor> old;
  bool swapped = false;
  {
    util::MutexLock lk(setupMu_);
    // While the new pair was being made, a connect may have moved the generation on or Clear may
    // have emptied the set-up. In either case the new processor is closed and the published state
    // is left alone.
    if (deps_.generation.IsCurrent(gen) && published_.sp) {
      old = published_.sp;
      // Only the pair is replaced; the spotter list, distances and award state stay published.
      published_.sp = sp;
      published_.skedMon = mon;
      swapped = true;
    }
  }
  if (!swapped) {
    sp->Close();
    return;
  }
  if (old && old != sp) old->Close();
  Logf("RBN: spot processor rebuilt (goals={} targets={} friends={})", cfg.Goals, cfg.Targets, cfg.Friends.size());
}

// Recomputes the award state from the log in memory and rebuilds the processor around it, keeping
// the published members. If the award engine fails, the earlier state stays in use and no rebuild
// follows.
void SpotProcessorSetup::refreshSkimmerFromMemory() {
  // A ticket for this run: if run 5 is still computing when run 6 begins, run 5 finds 6 in
  // refreshGen_ and drops its result.
  const std::uint64_t mine = refreshGen_.fetch_add(1) + 1;
  std::shared_ptr<const awardengine::Members> members;
  {
    util::MutexLock lk(setupMu_);
    if (!published_.sp || !published_.members) return;
    members = published_.members;
  }
  const std::string call = operatorCallsign();
  if (call.empty()) return;
  const std::string grid = model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare);
  skimmer::Config cfg = buildSkimmerCfg(call, grid);
  int converted = 0, processed = 0;
  // With no send check given, the sprint list goes to the window on each refresh.
  auto award = computeAwardState(call, members, cfg, nullptr, &converted, &processed);
  setSkimmerRosterNotice(call, award ? std::nullopt : std::optional<std::string>(award.error()));
  if (!award) {
    Logf("RBN: skimmer refresh: award processor failed: {}", award.error());
    return;
  }
  {
    util::MutexLock lk(setupMu_);
    if (refreshGen_.load() != mine) return;  // a later refresh began: its results win
    published_.award = std::move(*award);
  }
  // The processor was created with the old award state, so storing the new one has no effect on it
  // until this rebuild.
  rebuildSpotProcessor();
  Logf("RBN: skimmer refreshed from memory ({} QSOs, {} qualifying)", converted, processed);
  deps_.awardStateRefreshed();
}

void SpotProcessorSetup::onOperatorCallsignChanged() {
  bool published = false;
  {
    util::MutexLock lk(setupMu_);
    published = published_.sp && published_.members;
  }
  // With a set-up in place the refresh decides about the notice for the new call. Without one
  // there is no award state to judge by, so the notice is cleared until the next build.
  if (published) {
    deps_.requestRefresh();
  } else {
    setSkimmerRosterNotice("", std::nullopt);
  }
}

// ---- nearby skimmers ----

ojson SpotProcessorSetup::nearbySpottersPayload() const {
  auto cfg = deps_.settings.LoadConfig();
  const auto& s = cfg->skimmerConfig;
  // An unset radius means the default of 2000 miles, so the units are then miles whatever the
  // setting says.
  const bool km = s.spotterRadius != 0 && model::AsciiUpper(s.distanceUnits) == "KM";
  ojson p;
  p["hasGrid"] = !model::AsciiTrimView(cfg->myGridsquare).empty();
  p["radiusValue"] = s.spotterRadius != 0 ? s.spotterRadius : 2000;
  p["units"] = km ? "km" : "mi";
  ojson list = ojson::array();
  {
    util::MutexLock lk(setupMu_);
    p["totalRbnSpotters"] = published_.totalRBNSpotters;
    for (const auto& d : published_.nearbyDetails) {
      // Distances are stored in miles and rounded when converted: 500 miles show as 805 km.
      const long distance = km ? std::lround(d.Miles * 1.609344) : d.Miles;
      list.push_back(ojson{{"callsign", d.Callsign}, {"distance", distance}});
    }
  }
  p["spotters"] = std::move(list);
  p["discoveredAt"] = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return p;
}

// Publishes a new spotter list, rebuilds the processor to filter by it and then tells the window.
// With a generation given, the list is dropped if that connect is no longer current; without one
// it is stored in any case.
bool SpotProcessorSetup::commitNearbySpotters(const skimmer::DiscoveredSpotters& d,
                                              std::optional<std::uint64_t> gen) {
  std::unordered_set<std::string> set;
  for (const auto& s : d.nearby) set.insert(s.Callsign);
  {
    util::MutexLock lk(setupMu_);
    if (gen && !deps_.generation.IsCurrent(*gen)) return false;
    published_.spotters = std::move(set);
    // A real list ends the accept-all fallback that a failed discovery or a missing grid had set.
    published_.acceptAllSpotters = false;
    published_.nearbyDetails = d.nearby;
    published_.totalRBNSpotters = d.total;
    published_.spotterMiles = d.miles;
    published_.spotterBearing = d.bearing;
  }
  // Tells a waiting retry that a list has been stored, so it does not fetch another.
  nearbyCommitted_.store(true);
  rebuildSpotProcessor();
  deps_.hub.SendToWindow("skimmer", "rbn-nearby-spotters", nearbySpottersPayload());
  return true;
}

std::expected<void, std::string> SpotProcessorSetup::refreshNearbySpotters() {
  auto cfg = deps_.settings.LoadConfig();
  const std::string grid = model::AsciiNormalize(cfg->myGridsquare);
  // Without a grid nothing can be near, so the window just gets the present list again and the
  // call counts as a success.
  if (grid.empty()) {
    deps_.hub.SendToWindow("skimmer", "rbn-nearby-spotters", nearbySpottersPayload());
    return {};
  }
  const std::string call = operatorCallsign();
  if (call.empty()) return std::unexpected(std::string("no callsign configured"));
  // Taken from the built configuration to get the same default and mile conversion as a full
  // build.
  const int radius = buildSkimmerCfg(call, grid).SpotterRadius;
  auto d = skimmer::ExportedDiscoverSpottersDetailed(grid, radius, spotterSource());
  if (!d) return std::unexpected("RBN discovery failed: " + d.error());
  commitNearbySpotters(*d, std::nullopt);
  Logf("RBN: refreshed nearby spotters: {} within {} miles (of {} total)", d->nearby.size(), radius, d->total);
  return {};
}

// The window is told at once; the new attempt runs later as a task and is tied to the connect that
// failed.
void SpotProcessorSetup::RetryDiscoveryLater(std::uint64_t gen) {
  deps_.hub.SendToWindow("skimmer", "rbn-nearby-spotters-error",
                         ojson{{"message", "Spotter discovery failed; retrying..."}});
  deps_.tasks.Go("rbn-spotter-discovery-retry", [this, gen](std::stop_token st) { retryNearbySpotterDiscovery(gen, st); });
}

void SpotProcessorSetup::retryNearbySpotterDiscovery(std::uint64_t gen, std::stop_token st) {
  // Gives up if the sleep was cut short, a newer connect took over or another refresh has already
  // stored a list.
  if (!util::SleepFor(st, opt_.discoveryRetryDelay) || !deps_.generation.IsCurrent(gen) || nearbyCommitted_.load()) return;
  const std::string grid = model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare);
  const std::string call = operatorCallsign();
  if (grid.empty() || call.empty()) return;
  const int radius = buildSkimmerCfg(call, grid).SpotterRadius;
  auto d = skimmer::ExportedDiscoverSpottersDetailed(grid, radius, spotterSource());
  // There is no further attempt after this one; the error is shown unless a newer connect has
  // taken over.
  if (!d) {
    Logf("RBN: nearby-spotter retry failed: {}", d.error());
    if (deps_.generation.IsCurrent(gen)) {
      deps_.hub.SendToWindow("skimmer", "rbn-nearby-spotters-error", ojson{{"message", d.error()}});
    }
    return;
  }
  // Passes the generation because the discovery takes time and the connect may have changed during
  // it.
  if (commitNearbySpotters(*d, gen)) {
    Logf("RBN: nearby-spotter retry succeeded: {} within {} miles (of {} total)", d->nearby.size(), radius, d->total);
  }
}

ojson SpotProcessorSetup::RefreshSpottersRoute() {
  // One at a time: asking again while a refresh waits on the spotter list starts nothing more.
  if (spottersRefreshing_.exchange(true)) return ojson{{"success", true}, {"message", "Refreshing..."}};
  deps_.tasks.Go("rbn-refresh-spotters", [this](std::stop_token) {
    // Clears the flag on every way out of the task; left set, it would turn later refresh requests
    // into empty replies.
    struct Done {
      std::atomic<bool>& running;
      ~Done() { running.store(false); }
    } done{spottersRefreshing_};
    // The route has already replied by now, so a failure reaches the window as a message of its
    // own.
    if (auto r = refreshNearbySpotters(); !r) {
      deps_.hub.SendToWindow("skimmer", "rbn-nearby-spotters-error", ojson{{"message", r.error()}});
    }
  });
  return ojson{{"success", true}, {"message", "Refreshing..."}};
}

// Looks a call up in the live processor and adds the distance, bearing and last frequency when
// they are known.
ojson SpotProcessorSetup::LookupRoute(const std::string& query) const {
  std::shared_ptr<skimmer::SpotProcessor> sp;
  {
    util::MutexLock lk(setupMu_);
    // The copied pointer keeps the processor alive through the look-up, even if a rebuild replaces
    // it meanwhile.
    sp = published_.sp;
  }
  if (!sp) return ojson{{"ready", false}, {"message", "Connect to RBN first — lookup uses the live award state."}};
  skimmer::LookupResult r = sp->Lookup(query);
  if (r.Found && !r.IsYou) {
    if (auto* lookups = deps_.lookups()) {
      const std::string myGrid = model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare);
      const auto [grid, source] = lookups->ResolveGridSourced(r.Callsign, false);
      if (!myGrid.empty() && !grid.empty()) {
        if (auto mb = grid::DistanceMilesAndBearing(myGrid, grid); mb.ok) {
          // The casts drop any fraction instead of rounding it.
          r.Miles = static_cast<int>(mb.miles);
          r.Bearing = static_cast<int>(mb.degrees);
        }
      }
    }
    // Text in MHz, as in the spot messages: 14050.5 kHz gives "14.0505".
    if (auto khz = sp->LastSpotKHz(r.Callsign); khz && *khz > 0) r.Freq = fmt::format("{:.4f}", *khz / 1000.0);
  }
  return ojson{{"ready", true}, {"result", skimmer::ToJSON(r)}};
}

}  // namespace velt::app
