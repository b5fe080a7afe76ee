/*
 * Decides whether a spot is worth showing, fills in what the operator needs to know about the
 * station and delivers it through the flush callback. HandleSpot filters first and changes shared
 * state only for spots that pass; the result then goes straight to dispatchFlush, or waits in
 * pendingSpots_ until a timer runs flushPendingSpot. mu_ guards the maps, closed_ and the
 * callback, while flushMu_ is held during the callback so that callbacks run one at a time and
 * Close can wait for them. Lookup answers queries from the same member and award data without
 * using those maps.
 */
#include "skimmer/spot_processor.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "model/text.h"
#include "skimmer/bands.h"

namespace velt::skimmer {
namespace {

std::string JoinList(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// After dropping one trailing C, S or T from a query longer than one character, the rest is a
// decimal integer.
std::optional<long long> NumericLookup(std::string_view q) {
  // "1234T" becomes 1234, while a lone "T" is kept, fails as a number and so sends Lookup on to
  // the callsign search.
  if (q.size() > 1 && (q.back() == 'C' || q.back() == 'S' || q.back() == 'T')) q.remove_suffix(1);
  std::string_view digits = q;
  // std::from_chars does not accept a leading plus sign.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  long long v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<long long> ParseNumber(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Null members, rosters and contact dates become empty maps, so the other methods dereference them
// without a test. A null awards_ is kept, because buildGoalTargetReport and hasAwards treat it as
// a state of its own. goalIndex_ reads the member awards_, since the parameter has been moved from
// by then, and so needs awards_ declared before it in the class.
SpotProcessor::SpotProcessor(Config config, std::shared_ptr<const awardengine::Members> members,
                             std::shared_ptr<const awardengine::Rosters> rosters,
                             std::shared_ptr<const awardengine::AwardResults> awards,
                             std::shared_ptr<const awardengine::QSODatesByMember> qsos, awardengine::Date myCDate,
                             awardengine::Date myTDate, awardengine::Date mySDate, std::string myDXCode)
    : config_(std::move(config)),
      members_(members ? std::move(members) : std::make_shared<const awardengine::Members>()),
      rosters_(rosters ? std::move(rosters) : std::make_shared<const awardengine::Rosters>()),
      awards_(std::move(awards)),
      qsosByMemberNumber_(qsos ? std::move(qsos) : std::make_shared<const awardengine::QSODatesByMember>()),
      me_{myCDate, myTDate, mySDate, std::move(myDXCode)},
      goalIndex_(buildAwardGoalIndex(awards_.get())),
      clock_([] { return std::chrono::system_clock::now(); }) {
  // myJoinDate_ keeps its default value when the operator's call is not in the member list.
  if (auto it = members_->find(config_.MyCallsign); it != members_->end())
    myJoinDate_ = it->second.JoinDate;
}

// Timer callbacks hold a raw this, so the queue is stopped while the maps and mutexes they use
// still exist.
SpotProcessor::~SpotProcessor() { timers_.Stop(); }

std::shared_ptr<SpotProcessor> NewSpotProcessor(Config config, std::shared_ptr<const awardengine::Members> members,
                                                std::shared_ptr<const awardengine::Rosters> rosters,
                                                std::shared_ptr<const awardengine::AwardResults> awards,
                                                std::shared_ptr<const awardengine::QSODatesByMember> qsos,
                                                awardengine::Date myCDate, awardengine::Date myTDate,
                                                awardengine::Date mySDate,
                                                std::string myDXCode) {
  return std::make_shared<SpotProcessor>(std::move(config), std::move(members), std::move(rosters),
                                         std::move(awards), std::move(qsos), myCDate, myTDate,
                                         mySDate, std::move(myDXCode));
}

void SpotProcessor::SetFlushCallback(FlushCallback fn) {
  std::unique_lock lock(mu_);
  flushCallback_ = std::move(fn);
}

// Takes no lock, unlike SetFlushCallback, so it must not run while another thread may be reading
// clock_ through NowUnix.
void SpotProcessor::SetClock(ClockFn clock) { clock_ = std::move(clock); }

long long SpotProcessor::NowUnix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

const awardengine::Member* SpotProcessor::FindMember(std::string_view call) const {
  auto it = members_->find(std::string(call));
  return it == members_->end() ? nullptr : &it->second;
}

bool SpotProcessor::offFrequency(double kHz) const {
  return !onClubFrequency(kHz, config_.OffFrequency.Tolerance);
}

std::optional<SpotResult> SpotProcessor::HandleSpot(const std::optional<Spot>& spot) {
  if (!spot) return std::nullopt;
  const Config& cfg = config_;

  std::string call = extractCallsign(spot->CallSign);
  // ParseSpot cut the call at its first slash, so "KH6/K1ABC" arrives as "KH6" plus "K1ABC" and
  // must be joined again for extractCallsign to pick "K1ABC". Q7X is left out because it is three
  // bytes long: the prefix rule would return its suffix in place of the call.
  if (call != "Q7X" && !spot->CallSignSuffix.empty())
    call = extractCallsign(spot->CallSign + "/" + spot->CallSignSuffix);
  if (call.empty()) return std::nullopt;
  if (cfg.Exclusions.contains(call)) return std::nullopt;
  // MonitorCurrentBand turns off the band list only; the sprint test below still applies.
  if (!cfg.MonitorCurrentBand && !isInBands(cfg.Bands, spot->FrequencyKHz)) return std::nullopt;
  if (goalIndex_.SprintCtx && sprintTypeBlocksWARC(goalIndex_.SprintCtx->Type) &&
      isWARCBand(bandNameOf(spot->FrequencyKHz)))
    return std::nullopt;

  SpotResult r;
  r.Spot = *spot;
  r.Callsign = call;
  r.Spotters.push_back({spot->Spotter, spot->DB});
  bool nearby = cfg.AcceptAllSpotters || cfg.SpottersNearby.contains(spot->Spotter);
  r.IsYou = call == cfg.MyCallsign;
  r.ShowSpotter = nearby || r.IsYou;

  // Q7X is exempt from the frequency rule, here and in RelevantToOperator.
  if (call != "Q7X" && offFrequency(spot->FrequencyKHz)) {
    if (cfg.OffFrequency.Action == kOffFreqSuppress) return std::nullopt;
    if (cfg.OffFrequency.Action == kOffFreqWarn) r.OffFrequencyWarn = true;
  }

  const auto& wpm = cfg.HighWPM;
  // The threshold itself counts as too fast: at 25, a spot of 25 WPM is dropped or marked.
  // kWPMAlwaysDisplay ignores the threshold and leaves WPMOverThreshold false.
  if (wpm.Action == kWPMSuppress) {
    if (spot->WPM >= wpm.Threshold) return std::nullopt;
  } else if (wpm.Action == kWPMAlwaysDisplay) {
    r.WPMAnnotation = fmt::format("{} WPM", spot->WPM);
  } else if (wpm.Action == kWPMWarn && spot->WPM >= wpm.Threshold) {
    r.WPMAnnotation = fmt::format("{} WPM!", spot->WPM);
    r.WPMOverThreshold = true;
  }

  r.IsFriend = cfg.Friends.contains(call);
  std::string band = bandNameOf(spot->FrequencyKHz);
  if (call == "Q7X") {
    r.IsQ7X = true;
    r.Q7XSuffix = spot->CallSignSuffix;
  }

  auto report = buildGoalTargetReport(call, band);
  r.GoalList = std::move(report.goals);
  r.TargetList = std::move(report.targets);

  if (r.IsQ7X && goalIndex_.Q7XWorked &&
      std::find(cfg.Goals.begin(), cfg.Goals.end(), "Q7X") != cfg.Goals.end()) {
    std::string suffix = model::AsciiUpper(r.Q7XSuffix);
    // Q7X is counted per suffix and band: a suffix worked on one band is still a goal on another.
    // Without a suffix or a known band there is nothing to look up, so no goal is added.
    if (!suffix.empty() && !band.empty()) {
      auto it = goalIndex_.Q7XWorked->find(suffix);
      if (it == goalIndex_.Q7XWorked->end() || !it->second.contains(band))
        r.GoalList.push_back(fmt::format("Q7X/{} {}", suffix, band));
    }
  }
  r.SprintSPCNeeded = isSprintSPCNeeded(call);

  // A goal or target counts only when a nearby skimmer heard the station, while the operator's own
  // call and friends are kept from any skimmer. SprintSPCNeeded alone does not keep a spot.
  bool keep = (nearby && (!r.GoalList.empty() || !r.TargetList.empty())) || r.IsYou || r.IsFriend;
  if (!keep) return std::nullopt;

  if (!r.IsQ7X) {
    if (const awardengine::Member* m = FindMember(call)) {
      MemberNumber n = getFullMemberNumber(call, m, *rosters_);
      r.MemberNumber = std::move(n.number);
      r.MemberSuffix = std::move(n.suffix);
      r.MemberName = m->Name;
      r.MemberSPC = m->SPC;
    }
  }

  long long now = NowUnix();
  {
    // Reached only by spots that are kept, so a dropped one neither replaces the last frequency
    // nor uses up the station's "+".
    std::unique_lock lock(mu_);
    lastSpotted_[call] = SpotTime{spot->FrequencyKHz, static_cast<double>(now)};
    r.NotificationFlag = handleNotification(call, now);
  }
  r.Output = formatClassicLine(r);

  // Without a window of at least one second the callback runs here, on the caller's thread, before
  // the result is returned.
  if (!cfg.SpotWindow.Enabled || cfg.SpotWindow.Seconds < 1) {
    dispatchFlush(r);
    return r;
  }
  aggregateSpot(std::move(r));
  return std::nullopt;
}

// Needs mu_ held exclusively by the caller. notified_ maps a call to the time its quiet period
// ends: with a delay of 30, a "+" at 1000 stores 1030, a spot at 1030 gets " " and one at 1031
// gets "+" again. Spots in between do not extend the period.
std::string SpotProcessor::handleNotification(const std::string& call, long long nowSecs) {
  double now = static_cast<double>(nowSecs);
  if (now - notifiedLastSweep_ >= 60) {
    // Removes just the entries that the test below would treat as expired anyway, so sweeping
    // never changes a flag; it only keeps the map small.
    std::erase_if(notified_, [&](const auto& e) { return e.second < now; });
    notifiedLastSweep_ = now;
  }
  auto it = notified_.find(call);
  if (it == notified_.end() || now > it->second) {
    notified_[call] = now + config_.Notification.RenotificationDelaySeconds;
    return "+";
  }
  return " ";
}

// Repeats four of HandleSpot's filters and must be changed along with them. Exclusions, the sprint
// band rule and the needed-for lists are not consulted, and friends and the operator's own call
// get no exception here.
bool SpotProcessor::RelevantToOperator(const Spot& spot) const {
  const Config& cfg = config_;
  if (!cfg.MonitorCurrentBand && !isInBands(cfg.Bands, spot.FrequencyKHz)) return false;
  if (!cfg.AcceptAllSpotters && !cfg.SpottersNearby.contains(spot.Spotter)) return false;
  if (model::AsciiUpper(spot.CallSign) != "Q7X" && cfg.OffFrequency.Action == kOffFreqSuppress &&
      offFrequency(spot.FrequencyKHz))
    return false;
  if (cfg.HighWPM.Action == kWPMSuppress && spot.WPM >= cfg.HighWPM.Threshold) return false;
  return true;
}

std::optional<double> SpotProcessor::LastSpotKHz(std::string_view call) const {
  // lastSpotted_ is keyed by the normalised call from HandleSpot, so the query is normalised too.
  // TakeLastSpotted does not do this and expects the call in that form already.
  std::string c = model::AsciiNormalize(call);
  if (c.empty()) return std::nullopt;
  std::shared_lock lock(mu_);
  auto it = lastSpotted_.find(c);
  if (it == lastSpotted_.end()) return std::nullopt;
  return it->second.FrequencyKHz;
}

std::optional<SpotProcessor::LastSpot> SpotProcessor::TakeLastSpotted(std::string_view call, long long maxAge) {
  long long now = NowUnix();
  std::unique_lock lock(mu_);
  auto it = lastSpotted_.find(std::string(call));
  if (it == lastSpotted_.end()) return std::nullopt;
  long long age = now - static_cast<long long>(it->second.Timestamp);
  // An age equal to maxAge still counts: with 600, an entry 600 seconds old is returned and stays
  // in the map, and one of 601 is erased.
  if (age > maxAge) {
    lastSpotted_.erase(it);
    return std::nullopt;
  }
  return LastSpot{it->second, age};
}

void SpotProcessor::aggregateSpot(SpotResult r) {
  // Frequencies are rounded to 0.1 kHz, so 14025.02 and 14024.98 both give "14025.0" and are
  // gathered together. The lists are part of the key, so reports with different goals or targets
  // stay apart.
  std::string key = fmt::format("{}:{:.1f}:{}:{}", r.Callsign, r.Spot.FrequencyKHz,
                                JoinList(r.GoalList, ","), JoinList(r.TargetList, ","));
  std::unique_lock lock(mu_);
  if (closed_) return;
  // A repeat adds only its skimmer; the time, speed and "+" flag of the first report stay. It does
  // not restart the timer either, so the window runs from the first report.
  if (auto it = pendingSpots_.find(key); it != pendingSpots_.end()) {
    auto& spotters = it->second.Result.Spotters;
    if (spotters.size() < kMaxSpottersPerSpot) spotters.push_back(r.Spotters.front());
    return;
  }
  auto& pending = pendingSpots_[key];
  pending.Result = std::move(r);
  // The timer cannot fire before the lock is released, so the entry is complete by then.
  pending.Timer = timers_.After(std::chrono::seconds(config_.SpotWindow.Seconds),
                                [this, key] { flushPendingSpot(key); });
}

// Runs from the timer. The entry is moved out under mu_, and a later report with the same key
// opens a new window. A missing entry means Close has already cleared it.
void SpotProcessor::flushPendingSpot(const std::string& key) {
  SpotResult r;
  {
    std::unique_lock lock(mu_);
    auto it = pendingSpots_.find(key);
    if (it == pendingSpots_.end()) return;
    r = std::move(it->second.Result);
    pendingSpots_.erase(it);
  }
  // The line built in HandleSpot knew one skimmer; it is built again now that Spotters may hold
  // more.
  r.Output = formatClassicLine(r);
  dispatchFlush(r);
}

// Called without mu_, which is taken second and released before fn runs, so the callback may use
// methods such as LastSpotKHz. It must not call Close or cause another dispatch on its own thread,
// because flushMu_ is not recursive.
void SpotProcessor::dispatchFlush(const SpotResult& r) {
  std::lock_guard flush(flushMu_);
  FlushCallback fn;
  {
    std::shared_lock lock(mu_);
    if (closed_ || !flushCallback_) return;
    fn = flushCallback_;
  }
  fn(r);
}

void SpotProcessor::Close() {
  {
    std::unique_lock lock(mu_);
    // From here on aggregateSpot stores nothing and dispatchFlush starts no new callback.
    closed_ = true;
    for (auto& [key, p] : pendingSpots_) timers_.Cancel(p.Timer);
    pendingSpots_.clear();
  }
  // Called after mu_ is released, since a flush already under way needs that lock to go on. Taking
  // flushMu_ afterwards waits for a callback that passed the closed_ test before it was set.
  timers_.Stop();
  std::lock_guard flush(flushMu_);
}

GoalTargetReport SpotProcessor::buildGoalTargetReport(std::string_view call, std::string_view band) const {
  GoalTargetReport rep;
  // Without award results (the operator is not a member) the needed-for flags are off.
  if (!awards_) return rep;
  const awardengine::Member* m = FindMember(call);
  // Non-members, the operator's own call and members whose status is not "A" get empty lists,
  // which also empties both lists for inactive members in Lookup.
  if (!m || call == config_.MyCallsign || m->Status != "A") return rep;
  rep.goals = buildAwardGoalsWithBand(call, band, m->PlainNumber, m->SPC, *m, goalIndex_, me_,
                                      config_.Goals);
  rep.targets = buildAwardTargets(m->PlainNumber, *m, config_.Targets);
  return rep;
}

std::vector<std::string> SpotProcessor::buildAwardTargets(std::string_view number, const awardengine::Member& m,
                                                          const std::vector<std::string>& targets) const {
  std::vector<std::string> out;
  const std::vector<awardengine::Date>* dates = nullptr;
  // dates stays null when no contacts are recorded under this member number, and is handed to
  // checkKOFTarget like that.
  if (auto it = qsosByMemberNumber_->find(std::string(number)); it != qsosByMemberNumber_->end())
    dates = &it->second;
  auto add = [&](std::optional<std::string> label) {
    if (label) out.push_back(std::move(*label));
  };
  for (const auto& code : targets) {
    if (code == "C") {
      add(checkKOFTarget("C", m.CDate, m.JoinDate, myJoinDate_, dates));
    } else if (code == "T") {
      // Both sides must hold C before T is considered. Contacts count from the later of the
      // member's C date and OspreyStartDate, so a C date before that start gives way to it.
      if (!awardengine::IsSet(m.CDate) || !awardengine::IsSet(me_.myCDate)) continue;
      awardengine::Date since = std::max(m.CDate, OspreyStartDate());
      add(checkKOFTarget("T", m.TDate, since, me_.myCDate, dates));
      // Tx8 comes under the "T" code and is checked only between the member's T date and TX8 date:
      // the first set, the second not.
      if (awardengine::IsSet(m.TDate) && !awardengine::IsSet(m.TX8Date))
        add(checkKOFTarget("Tx8", m.TX8Date, since, me_.myCDate, dates));
    } else if (code == "S") {
      // S builds on the member's TX8 date, not the T date, and on the operator's own T date.
      if (!awardengine::IsSet(m.TX8Date) || !awardengine::IsSet(me_.myTDate)) continue;
      awardengine::Date since = std::max(m.TX8Date, FalconStartDate());
      add(checkKOFTarget("S", m.SDate, since, me_.myTDate, dates));
    }
  }
  return out;
}

bool SpotProcessor::isSprintSPCNeeded(std::string_view call) const {
  if (!goalIndex_.SprintCtx) return false;
  const awardengine::Member* m = FindMember(call);
  if (!m || m->Status != "A" || call == config_.MyCallsign) return false;
  std::string spc = model::AsciiNormalize(m->SPC);
  // An empty SPC or "NONE" names no place and is never needed; otherwise the SPC is needed while
  // the sprint's set lacks it.
  return !spc.empty() && spc != "NONE" && !goalIndex_.SprintCtx->SPCs.contains(spc);
}

LookupResult SpotProcessor::Lookup(std::string_view query) const {
  LookupResult r;
  r.Query = model::AsciiNormalize(query);
  if (r.Query.empty()) {
    r.Notes = "not a member";
    return r;
  }
  std::string call;
  const awardengine::Member* m = nullptr;
  if (auto number = NumericLookup(r.Query)) {
    for (const auto& [key, member] : *members_) {
      if (key != member.Callsign) continue;  // entries under old calls
      // Compared as numbers, so leading zeros do not matter. A stored number that does not parse
      // gives no value and cannot equal the query.
      if (ParseNumber(member.PlainNumber) == number) {
        m = &member;
        call = key;
        break;
      }
    }
  } else {
    call = extractCallsign(r.Query);
    m = FindMember(call);
  }
  if (!m) {
    r.Notes = "not a member";
    return r;
  }
  r.Found = true;
  r.Callsign = call;
  r.MemberInfo = buildMemberInfo(call, m, *rosters_);
  MemberNumber n = getFullMemberNumber(call, m, *rosters_);
  r.VELT = n.number + n.suffix;
  r.Name = m->Name;
  r.SPC = m->SPC;
  r.Inactive = m->Status != "A";
  const awardengine::Member* me = FindMember(config_.MyCallsign);
  // Compares member numbers instead of calls, so the operator is recognised under an old call as
  // well. Returning here leaves both needed-for lists empty.
  if (me && me->PlainNumber == m->PlainNumber) {
    r.IsYou = true;
    r.Notes = "(you)";
    return r;
  }
  if (r.Inactive) r.Notes = "inactive";
  // A query has no frequency, so the band is passed empty.
  auto report = buildGoalTargetReport(call, "");
  r.YouNeed = std::move(report.goals);
  r.TheyNeed = std::move(report.targets);
  for (const auto& f : config_.Friends)
    if (model::AsciiUpper(f) == call) r.IsFriend = true;
  return r;
}

std::string buildClassicReport(const SpotResult& r) {
  std::vector<std::string> parts;
  // Gives "by W3LPL(12dB)" for one skimmer and "by MULTIPLE(3)" for three. Pieces that do not
  // apply are never added, so no stray "; " appears.
  if (r.ShowSpotter && !r.Spotters.empty()) {
    if (r.Spotters.size() == 1)
      parts.push_back(fmt::format("by {}({}dB)", r.Spotters[0].Callsign, r.Spotters[0].DB));
    else
      parts.push_back(fmt::format("by MULTIPLE({})", r.Spotters.size()));
  }
  if (r.IsYou) parts.push_back("(you)");
  if (r.OffFrequencyWarn) parts.push_back("OFF VELT FREQUENCY!");
  if (!r.WPMAnnotation.empty()) parts.push_back(r.WPMAnnotation);
  if (r.IsFriend) parts.push_back("friend");
  if (!r.GoalList.empty()) parts.push_back("YOU need them for " + JoinList(r.GoalList, ","));
  if (!r.TargetList.empty()) parts.push_back("THEY need you for " + JoinList(r.TargetList, ","));
  return JoinList(parts, "; ");
}

std::string formatClassicLine(const SpotResult& r) {
  std::string freq = fmt::format("{:.1f}", r.Spot.FrequencyKHz);
  std::string report = buildClassicReport(r);
  if (r.IsQ7X)
    return fmt::format("{}{}Q7X/{} on {:>8} {}", r.Spot.Zulu, r.NotificationFlag, r.Q7XSuffix, freq, report);
  std::string member;
  // The name is cut to nine bytes because a fmt width pads but does not shorten, and a longer name
  // would push the columns after it to the right. With no member number the whole bracket is left
  // out.
  if (!r.MemberNumber.empty())
    member = fmt::format("({:>5} {:<4} {:<9} {:>3})", r.MemberNumber, r.MemberSuffix,
                         std::string_view(r.MemberName).substr(0, 9), r.MemberSPC);
  return fmt::format("{}{}{:<6} {} on {:>8} {}", r.Spot.Zulu, r.NotificationFlag, r.Callsign, member,
                     freq, report);
}

nlohmann::ordered_json ToJSON(const LookupResult& r) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json j;
  j["found"] = r.Found;
  j["query"] = r.Query;
  j["callsign"] = r.Callsign;
  j["memberInfo"] = r.MemberInfo;
  j["velt"] = r.VELT;
  j["name"] = r.Name;
  j["spc"] = r.SPC;
  j["youNeed"] = r.YouNeed;
  j["theyNeed"] = r.TheyNeed;
  j["isFriend"] = r.IsFriend;
  j["isYou"] = r.IsYou;
  j["inactive"] = r.Inactive;
  j["notes"] = r.Notes;
  // These last three keys are absent when there is no value, so a reader must test for them; the
  // keys above are always written.
  if (r.Miles) j["miles"] = *r.Miles;
  if (r.Bearing) j["bearing"] = *r.Bearing;
  if (!r.Freq.empty()) j["freq"] = r.Freq;
  return j;
}

}  // namespace velt::skimmer
