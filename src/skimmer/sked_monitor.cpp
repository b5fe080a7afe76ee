/*
 * Polls a web page's login feed and turns it into report lines for the stations worth hearing
 * about. A poll runs in one direction: FetchAndProcess downloads and parses the rows,
 * ProcessLogins filters them by call, processLogin gathers facts for one station, and the
 * survivors are stamped with a time. Award needs, recent spots and member data come from the
 * shared SpotProcessor, while goals, friends and exclusions come from the fixed configuration.
 * Fetch and parse failures travel back as error strings in std::expected. The grid look-up and the
 * frequency readers are free functions that need no monitor.
 */
#include "skimmer/sked_monitor.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "jum/areas.h"
#include "model/text.h"
#include "skimmer/bands.h"

namespace velt::skimmer {
namespace {

// Every frequency token of a status.
const RE2& StatusFreqPattern() {
  // The three-part form stands first because alternatives are tried in order: otherwise "14.050.5"
  // would match as "14.050" and lose its last part. A bare number needs four or five digits, so a
  // signal report like 599 is not taken.
  static const RE2 re(R"(\b\d{1,2}\.\d{3}\.\d{1,3}\b|\b\d{1,2}\.\d{1,5}\b|\b\d{4,5}(?:\.\d{1,3})?\b)");
  return re;
}

// One frequency of a status; a bare kHz number counts only at the very end.
const RE2& MonitorFreqPattern() {
  // Each form has its own capture group, so a match fills one of the four and leaves the others
  // empty. This is stricter than the pattern above: "14.05" has too few decimals to match here.
  static const RE2 re(R"(\b(\d{1,2}\.\d{3}\.\d{1,3})|(\d{1,2}\.\d{3})|(\d{4,5}\.\d{1,3})|(\d{4,5})\b\s*$)");
  return re;
}

// The whole text must be consumed, so trailing characters make it unreadable. The isfinite test is
// needed because from_chars also accepts "inf" and "nan".
std::optional<double> ParseDecimal(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string BaseURL(const SkedSite& site) {
  // Trailing slashes go because callers append a path that starts with one.
  std::string b = site.baseURL.empty() ? std::string(kDefaultSkedBaseURL) : site.baseURL;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// application/x-www-form-urlencoded
std::string FormEncode(std::string_view s) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
  // could be as plain char. "W1ABC/P" becomes "W1ABC%2FP".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The first status token with a value in an enabled band, and that band.
std::pair<double, int> FirstBandToken(std::string_view status) {
  re2::StringPiece text(status.data(), status.size());
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= status.size() &&
         StatusFreqPattern().Match(text, pos, status.size(), RE2::UNANCHORED, &match, 1)) {
    double kHz = parseStatusFreqTokenKHz(std::string_view(match.data(), match.size()));
    // A token outside the enabled bands doesn't end the search. In "1500 14.055" the time reads as
    // 1500 kHz, lies in no band and is passed over, and 14.055 then gives 14055.
    if (int band = bandMetresOf(kHz); kHz > 0 && band) return {kHz, band};
    // The match points into the status buffer, so subtraction gives its offset; the search resumes
    // just behind it.
    pos = static_cast<size_t>(match.data() - status.data()) + std::max<size_t>(match.size(), 1);
  }
  return {0, 0};
}

}  // namespace

double parseStatusFreqTokenKHz(std::string_view token) {
  size_t dots = std::count(token.begin(), token.end(), '.');
  if (dots == 2) {
    std::string t(token);
    // Dropping the first dot turns MHz.kHz.fraction into plain kHz.
    t.erase(t.find('.'), 1);
    return ParseDecimal(t).value_or(0);
  }
  auto v = ParseDecimal(token);
  if (!v) return 0;
  if (dots == 0) return *v;
  size_t dot = token.find('.');
  // The dot's position equals the number of digits before it. Three or more mean the value is
  // already in kHz; fewer mean MHz, so "7.055" becomes 7055.
  return dot >= 3 ? *v : *v * 1000;
}

// Shares FirstBandToken with extractBandFromStatus, so frequency and band describe the same token.
double ExportedStatusFreqKHz(std::string_view status) { return FirstBandToken(status).first; }

std::string extractBandFromStatus(std::string_view status) {
  int band = FirstBandToken(status).second;
  return band ? fmt::format("{}M", band) : std::string();
}

std::expected<std::vector<SkedLogin>, std::string> parseSkedLogins(std::string_view body) {
  std::vector<SkedLogin> out;
  try {
    auto doc = nlohmann::json::parse(body);
    if (doc.is_null()) return out;
    if (!doc.is_array()) throw std::runtime_error("the feed is not an array");
    // A null element counts as empty text, but a number or other type throws and fails the whole
    // feed, not just its row.
    auto text = [](const nlohmann::json& v) {
      if (v.is_null()) return std::string();
      if (!v.is_string()) throw std::runtime_error("a row element is not a string");
      return v.get<std::string>();
    };
    for (const auto& row : doc) {
      if (row.is_null()) continue;
      if (!row.is_array()) throw std::runtime_error("a row is not an array");
      std::vector<std::string> fields;
      for (const auto& v : row) fields.push_back(text(v));  // every element must be a string
      if (fields.empty()) continue;
      SkedLogin l;
      l.Callsign = fields[0];
      if (fields.size() > 1) l.Status = fields[1];
      if (fields.size() > 2) l.Grid = std::string(model::AsciiTrimView(fields[2]));
      out.push_back(std::move(l));
    }
  } catch (const std::exception& e) {
    // Parser exceptions and the ones thrown above end here alike; rows already collected are
    // dropped.
    return std::unexpected(std::string("JSON decode failed: ") + e.what());
  }
  return out;
}

SkedMonitor::SkedMonitor(Config config, std::shared_ptr<SpotProcessor> sp, SkedSite site)
    : config_(std::move(config)), sp_(std::move(sp)), site_(std::move(site)) {}

std::shared_ptr<SkedMonitor> NewExportedSkedMonitor(Config config, std::shared_ptr<SpotProcessor> sp, SkedSite site) {
  return std::make_shared<SkedMonitor>(std::move(config), std::move(sp), std::move(site));
}

std::expected<std::vector<SkedLogin>, std::string> SkedMonitor::FetchLogins() {
  if (!site_.client) return std::unexpected("HTTP request failed: no HTTP client");
  httpclient::Request req;
  req.url = BaseURL(site_) + "/get-status-gridsquare.php";
  req.timeout = std::chrono::seconds(10);
  req.maxBodyBytes = kSkedFeedMaxBytes;
  auto resp = site_.client->Do(req);
  if (!resp) {
    auto k = resp.error().kind;
    if (k == httpclient::ErrorKind::TooLarge || k == httpclient::ErrorKind::Truncated)
      return std::unexpected("failed to read response: " + resp.error().message);
    return std::unexpected("HTTP request failed: " + resp.error().message);
  }
  // Checked before parsing, so an error page's body is not read as logins.
  if (resp->status != 200) return std::unexpected(fmt::format("HTTP status {}", resp->status));
  return parseSkedLogins(resp->body);
}

std::expected<std::string, std::string> FetchGridsquare(const SkedSite& site, std::string_view call) {
  std::string c = model::AsciiNormalize(call);
  // Comes before the client check, so an empty call succeeds even without a client.
  if (c.empty()) return std::string();
  if (!site.client) return std::unexpected("HTTP request failed: no HTTP client");
  httpclient::Request req;
  req.url = BaseURL(site) + "/get-gridsquare.php?callsign=" + FormEncode(c);
  req.timeout = std::chrono::seconds(10);
  req.maxBodyBytes = kSkedGridMaxBytes;
  auto resp = site.client->Do(req);
  if (!resp) {
    auto k = resp.error().kind;
    if (k == httpclient::ErrorKind::Invalid) return std::unexpected("build request: " + resp.error().message);
    if (k == httpclient::ErrorKind::TooLarge || k == httpclient::ErrorKind::Truncated)
      return std::unexpected("read response: " + resp.error().message);
    return std::unexpected("HTTP request failed: " + resp.error().message);
  }
  if (resp->status != 200) return std::unexpected(fmt::format("HTTP status {}", resp->status));
  try {
    // The ordered type keeps document order, which the last-match rule depends on. Given
    // "gridsquare": "FN42" then "gridSquare": "FN31", the result is FN31; a sorted object would
    // visit them the other way round and give FN42.
    auto doc = nlohmann::ordered_json::parse(resp->body);
    if (!doc.is_object()) throw std::runtime_error("the reply is not an object");
    std::string grid;
    // Member names match without regard to case; the last match wins.
    for (const auto& [key, value] : doc.items()) {
      if (model::AsciiUpper(key) != "GRIDSQUARE" && model::AsciiUpper(key) != "CALLSIGN") continue;
      // The call is type-checked too although its value is unused. A reply without a grid field
      // yields an empty grid, not an error.
      if (!value.is_null() && !value.is_string()) throw std::runtime_error("field \"" + key + "\" is not a string");
      if (model::AsciiUpper(key) == "GRIDSQUARE") grid = value.is_null() ? "" : value.get<std::string>();
    }
    return std::string(model::AsciiTrimView(grid));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("JSON decode failed: ") + e.what());
  }
}

std::map<std::string, SkedHitData> SkedMonitor::ProcessLogins(const std::vector<SkedLogin>& logins) {
  std::map<std::string, SkedHitData> out;
  std::string me = extractCallsign(config_.MyCallsign);
  for (const auto& l : logins) {
    std::string call = extractCallsign(l.Callsign);
    if (call.empty() || call == me || config_.Exclusions.contains(call)) continue;
    auto report = processLogin(call, l.Status);
    // With several logins for one base call, a later non-empty report replaces the earlier one; a
    // later empty report leaves it in place.
    if (!report.empty()) out[call] = SkedHitData{std::move(report), l.Grid};
  }
  return out;
}

// Collects lines first and decides at the end whether they are worth returning; an empty result
// means no report.
std::vector<std::string> SkedMonitor::processLogin(const std::string& call, const std::string& status) {
  std::vector<std::string> lines;
  const awardengine::Member* member = sp_->FindMember(call);
  if (std::string info = buildMemberInfo(call, member, sp_->rosters()); !info.empty())
    lines.push_back(std::move(info));

  double spotKHz = 0;
  // Widened before multiplying so that a large minute setting can't overflow int.
  if (auto last = sp_->TakeLastSpotted(call, static_cast<long long>(config_.SpotPersistenceMinutes) * 60)) {
    long long age = last->ageSeconds;
    // Whole minutes are rounded down: 60 gives "60 seconds", 61 gives "1 minute" and 150 gives "2
    // minutes".
    std::string when = age > 60 ? fmt::format("{} {}", age / 60, age / 60 <= 1 ? "minute" : "minutes")
                                : fmt::format("{} {}", age, age <= 1 ? "second" : "seconds");
    lines.push_back(fmt::format("Last spotted {} ago on {:.1f}", when, last->time.FrequencyKHz));
    spotKHz = last->time.FrequencyKHz;
  }

  std::vector<std::string> needed;
  // Runs before the award goals, so an event label leads the list. It doesn't require the station
  // to be a member.
  if (!status.empty())
    if (auto area = jum::FindArea(status)) processSpecialEvent(area->prefix, area->area, status, needed);

  std::string band = extractBandFromStatus(status);
  // The band stated in the status takes precedence; the last spot only fills the gap.
  if (band.empty() && spotKHz > 0) band = bandNameOf(spotKHz);

  std::vector<std::string> targets;
  // Without award results (the operator is not a member) the needed-for flags are off.
  if (member && sp_->hasAwards()) {
    auto goals = buildAwardGoalsWithBand(call, band, member->PlainNumber, member->SPC, *member,
                                         sp_->goalIndex(), sp_->operatorLevels(), config_.Goals);
    needed.insert(needed.end(), goals.begin(), goals.end());
    targets = sp_->buildAwardTargets(member->PlainNumber, *member, config_.Targets);
  }
  bool isFriend = config_.Friends.contains(call);
  if (!needed.empty()) lines.push_back("YOU need them for " + Join(needed, ","));
  if (!targets.empty()) lines.push_back("THEY need you for " + Join(targets, ","));
  if (isFriend) lines.push_back("friend");
  if (!status.empty()) lines.push_back("STATUS: " + std::string(model::AsciiTrimView(status)));
  // Member details, a recent spot or a status alone don't justify a report; a need, a target or
  // friendship must be present.
  if (needed.empty() && targets.empty() && !isFriend) return {};
  return lines;
}

void SkedMonitor::processSpecialEvent(const std::string& prefix, const std::string& area,
                                      const std::string& status, std::vector<std::string>& needed) const {
  if (std::find(config_.Goals.begin(), config_.Goals.end(), "Q7X") == config_.Goals.end()) return;
  // Stays null when there is no record for the area, which counts as nothing worked.
  const std::set<std::string>* worked = nullptr;
  if (const auto& q = sp_->goalIndex().Q7XWorked) {
    if (auto it = q->find(area); it != q->end()) worked = &it->second;
  }
  std::string label = prefix == "JUM" ? "JUM-" + area : "Q7X/" + area;

  std::string g[4];
  int metres = 0;
  if (RE2::PartialMatch(status, MonitorFreqPattern(), &g[0], &g[1], &g[2], &g[3])) {
    for (const auto& token : g) {
      if (token.empty()) continue;
      // Only the first filled group is examined. If it lies in no band, metres stays 0 and the
      // rule for an unknown band applies.
      metres = bandMetresOf(parseStatusFreqTokenKHz(token));
      break;
    }
  }
  if (metres) {
    if (worked && worked->contains(fmt::format("{}M", metres))) return;
    needed.push_back(fmt::format("{} ({}m)", label, metres));
    return;
  }
  // Without a band, one contact on any band is enough to drop the area. If it was worked on 40M
  // only, a status on 20 metres still reports it, but a status without a frequency does not.
  if (worked && !worked->empty()) return;
  needed.push_back(label);
}

// The first matching login wins. An empty string means logged in without a status, while nullopt
// means not logged in or no own call configured.
std::optional<std::string> SkedMonitor::MyStatus(const std::vector<SkedLogin>& logins) const {
  std::string me = extractCallsign(config_.MyCallsign);
  if (me.empty()) return std::nullopt;
  for (const auto& l : logins)
    if (extractCallsign(l.Callsign) == me) return std::string(model::AsciiTrimView(l.Status));
  return std::nullopt;
}

std::expected<SkedPoll, std::string> SkedMonitor::FetchAndProcess() {
  auto logins = FetchLogins();
  if (!logins) return std::unexpected(logins.error());
  SkedPoll poll;
  poll.logins = std::move(*logins);
  auto hits = ProcessLogins(poll.logins);
  // The logins are returned even without hits, so the caller can still pass them to MyStatus.
  if (hits.empty()) return poll;
  long long now = sp_->NowUnix();
  // One UTC time serves the whole poll. A time of day of 54240 seconds gives hour 15 and minute
  // 904 % 60 = 4, hence "1504Z".
  std::string hhmm = fmt::format("{:02}{:02}Z", (now / 3600) % 24, (now / 60) % 60);
  for (auto& [call, data] : hits) {
    SkedHit h;
    h.Callsign = call;
    // Must be built before the report is moved out on the next step. Hits follow the map's order,
    // sorted by call.
    h.Output = fmt::format("{} {:<6} {}", hhmm, call, Join(data.Report, "; "));
    h.Report = std::move(data.Report);
    h.Grid = std::move(data.Grid);
    poll.hits.push_back(std::move(h));
  }
  return poll;
}

}  // namespace velt::skimmer
