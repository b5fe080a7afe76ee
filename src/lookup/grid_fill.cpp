/*
 * Fills grid squares into logged QSOs from a callsign look-up service, one paced query per
 * distinct call, and keeps the progress in a sidecar file so that a stopped run can be resumed.
 * BuildFillList freezes the QSOs to visit, PlanQRZFillStart makes a new state or takes the saved
 * one, and FillRunner::Run walks the entries from there. Each grid goes through a check that the
 * QSO is still the one listed before it is written. The state is shared with other threads under
 * mu_, and callbacks get copies of it taken under that lock.
 */
#include "lookup/grid_fill.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "grid/locator.h"
#include "logger/logger.h"
#include "model/text.h"
#include "util/files.h"
#include "util/json_text.h"
#include "util/sleep.h"

namespace velt::lookup {
namespace {

using namespace std::chrono;

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects digits already checked by AllDigits. The callers pass at most nine characters' worth of
// range, in fact four or fewer, so the int cannot overflow.
int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "2026-12-14T17:09:55Z", "2026-12-14T17:09:55.25Z" or with a "+01:00" offset.
std::optional<FillClock::time_point> ParseRFC3339(std::string_view s) {
  // Twenty characters are the 19 of date and time plus at least one of the zone, which keeps the
  // fixed positions below in range.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  for (auto [at, n] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}})
    if (!AllDigits(s.substr(at, n))) return std::nullopt;
  year_month_day ymd{year{ToInt(s.substr(0, 4))}, month{static_cast<unsigned>(ToInt(s.substr(5, 2)))},
                     day{static_cast<unsigned>(ToInt(s.substr(8, 2)))}};
  int hh = ToInt(s.substr(11, 2)), mm = ToInt(s.substr(14, 2)), ss = ToInt(s.substr(17, 2));
  // Second 60 is accepted as a leap second and carries over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  std::size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    std::size_t b = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::string_view digits = s.substr(b, i - b);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    long long v = 0;
    // Pads the fraction on the right to nine digits, so ".25" gives 250000000 nanoseconds and not
    // 25.
    for (std::size_t k = 0; k < 9; ++k) v = v * 10 + (k < digits.size() ? digits[k] - '0' : 0);
    frac = nanoseconds(v);
  }
  seconds offset{0};
  std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && AllDigits(zone.substr(1, 2)) &&
             AllDigits(zone.substr(4, 2))) {
    offset = hours(ToInt(zone.substr(1, 2))) + minutes(ToInt(zone.substr(4, 2)));
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // Local time minus offset is UTC: 17:09:55 with "+01:00" becomes 16:09:55.
  auto t = sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss) + frac - offset;
  return time_point_cast<FillClock::duration>(t);
}

// A missing or null key reads as 0, while a value of the wrong type is an error. An unsigned
// number too large for long long turns negative in the conversion and is refused by the same range
// check.
std::expected<int, std::string> Counter(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) return std::unexpected(fmt::format("{} is not a whole number", key));
  auto v = it->get<long long>();
  if (v < 0 || v > std::numeric_limits<int>::max()) return std::unexpected(fmt::format("{} is out of range", key));
  return static_cast<int>(v);
}

std::expected<std::string, std::string> Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(fmt::format("{} is not a text", key));
  return it->get<std::string>();
}

std::expected<bool, std::string> Flag(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(fmt::format("{} is not true or false", key));
  return it->get<bool>();
}

bool IsRunID(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// ---- the state and its JSON ----

std::string FormatStartedAt(FillClock::time_point t) {
  auto ns = time_point_cast<nanoseconds>(t);
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  hh_mm_ss hms{ns - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // Trailing zeros are cut, so 250000000 ns prints as ".25" and a whole second prints no fraction.
  // The loop ends because a non-zero count has a non-zero digit.
  if (auto sub = hms.subseconds().count(); sub != 0) {
    std::string f = fmt::format("{:09}", sub);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

nlohmann::ordered_json ToJSON(const QRZGridFillState& s, bool saved) {
  nlohmann::ordered_json j;
  j["runID"] = s.runID;
  j["startedAt"] = FormatStartedAt(s.startedAt);
  j["logFilePath"] = s.logFilePath;
  j["totalQSOs"] = s.totalQSOs;
  j["uniqueTotal"] = s.uniqueTotal;
  j["uniqueDone"] = s.uniqueDone;
  j["qsoIndex"] = s.qsoIndex;
  j["updated"] = s.updated;
  j["notFound"] = s.notFound;
  j["errors"] = s.errors;
  if (!s.currentCall.empty()) j["currentCall"] = s.currentCall;
  j["canceled"] = s.canceled;
  j["done"] = s.done;
  if (!s.fatalError.empty()) j["fatalError"] = s.fatalError;
  if (s.gridsNotKept > 0) {
    j["notKept"] = s.gridsNotKept;
    model::WriteKept(j, s.unkept);
  }
  // A state read back from the sidecar has no run behind it, so it is reported inactive whatever
  // its flags say.
  j["active"] = !saved && s.active();
  return j;
}

// Reads what ToJSON writes except "active", which is derived, and the "notKept" details. Unknown
// keys are ignored, and the run ID, start time and position are checked beyond their type.
std::expected<QRZGridFillState, std::string> FillStateFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected("the progress is not a JSON object");
  QRZGridFillState s;
  auto text = [&](const char* key, std::string& out) -> std::optional<std::string> {
    auto v = Text(j, key);
    if (!v) return v.error();
    out = std::move(*v);
    return std::nullopt;
  };
  auto count = [&](const char* key, int& out) -> std::optional<std::string> {
    auto v = Counter(j, key);
    if (!v) return v.error();
    out = *v;
    return std::nullopt;
  };
  auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
    auto v = Flag(j, key);
    if (!v) return v.error();
    out = *v;
    return std::nullopt;
  };
  std::string startedAt;
  // The whole list is evaluated before the loop starts, so all keys are read and the first error
  // in list order is the one returned.
  for (auto err : {text("runID", s.runID), text("startedAt", startedAt), text("logFilePath", s.logFilePath),
                   count("totalQSOs", s.totalQSOs), count("uniqueTotal", s.uniqueTotal),
                   count("uniqueDone", s.uniqueDone), count("qsoIndex", s.qsoIndex), count("updated", s.updated),
                   count("notFound", s.notFound), count("errors", s.errors), text("currentCall", s.currentCall),
                   flag("canceled", s.canceled), flag("done", s.done), text("fatalError", s.fatalError)}) {
    if (err) return std::unexpected(*err);
  }
  if (!IsRunID(s.runID)) return std::unexpected("runID is not 16 hexadecimal digits");
  auto t = ParseRFC3339(startedAt);
  if (!t) return std::unexpected("startedAt is not an RFC 3339 time");
  s.startedAt = *t;
  // Equality is allowed: it means that the last entry has been processed.
  if (s.qsoIndex > s.totalQSOs) return std::unexpected("qsoIndex is past totalQSOs");
  return s;
}

std::string newRunID() {
  std::random_device rd;
  std::string out;
  // Eight random bytes at two digits each give the 16 lower-case digits IsRunID demands.
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(rd() & 0xff));
  return out;
}

// ---- the list and the write ----

std::expected<FillList, std::string> BuildFillList(model::QSORange qsos, const std::string& filePath) {
  if (qsos.empty()) return std::unexpected("no QSOs in log");
  if (filePath.empty()) return std::unexpected("log file has no path; save the log before running grid fill");
  FillList list;
  std::unordered_set<std::string> distinct;
  // Index is the position in the whole log, not in the list. The calls "N0CALL", blank and "n0call
  // " give two entries with Index 0 and 2, and uniqueCalls 1.
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& q = qsos[i];
    std::string call = model::AsciiUpper(model::TrimView(q.Call));
    if (call.empty()) continue;
    distinct.insert(call);
    list.entries.push_back(
        FillEntry{static_cast<int>(i), q.OriginalIndex, std::move(call), q.Date, q.TimeOn, q.Band.str()});
  }
  if (list.entries.empty()) return std::unexpected("no QSOs with a callsign to fill");
  list.uniqueCalls = static_cast<int>(distinct.size());
  return list;
}

namespace {
// The entry was copied from the log earlier, and the log may have been edited, sorted or shortened
// since. Unless position, original index, date, time, band and normalized call all still match,
// nothing is written. A grid that is already the same is also no change, so the log is not marked
// modified for it.
template <class List>
bool applyGridFill(List& qsos, bool& logModified, model::ChangeTracker& tracker, const FillEntry& entry,
                   const std::string& grid) {
  if (entry.Index < 0 || static_cast<std::size_t>(entry.Index) >= qsos.size()) return false;
  const model::QSO& seen = qsos[static_cast<std::size_t>(entry.Index)];
  if (seen.OriginalIndex != entry.OriginalIndex || seen.Date != entry.Date || seen.TimeOn != entry.TimeOn ||
      seen.Band != entry.Band || model::AsciiUpper(model::TrimView(seen.Call)) != entry.Call)
    return false;
  if (seen.Grid == grid) return false;
  // Must come before the assignment, so that the tracker is handed the QSO with its old grid.
  tracker.MarkEdited(entry.Index, seen);
  model::QSO& q = model::MutableAt(qsos, static_cast<std::size_t>(entry.Index));
  q.Grid = grid;
  q.Modified = true;
  logModified = true;
  return true;
}
}  // namespace

bool applyQRZGridFillLocked(std::vector<model::QSO>& qsos, bool& logModified, model::ChangeTracker& tracker,
                            const FillEntry& entry, const std::string& grid) {
  return applyGridFill(qsos, logModified, tracker, entry, grid);
}

bool applyQRZGridFillLocked(model::QSOList& qsos, bool& logModified, model::ChangeTracker& tracker,
                            const FillEntry& entry, const std::string& grid) {
  return applyGridFill(qsos, logModified, tracker, entry, grid);
}

// ---- the progress file ----

std::string qrzFillSidecarPath(const std::string& dataDirectory) {
  if (dataDirectory.empty()) return std::string(kFillSidecarName);
  std::string dir = dataDirectory;
  if (dir.back() != '/') dir += '/';
  return dir + std::string(kFillSidecarName);
}

// Tells three cases apart: an empty optional for a missing file, an error for one that cannot be
// read or parsed, and otherwise the state.
std::expected<std::optional<QRZGridFillState>, std::string> readQRZFillSidecar(const std::string& path) {
  auto text = util::ReadRegularFile(path, kFillSidecarMaxBytes);
  if (!text) {
    if (text.error().kind == util::FileError::Kind::Missing) return std::optional<QRZGridFillState>();
    return std::unexpected(text.error().message);
  }
  auto doc = util::ParseJSON(*text);
  if (!doc) return std::unexpected("parse " + path + ": " + doc.error());
  auto s = FillStateFromJSON(*doc);
  if (!s) return std::unexpected("parse " + path + ": " + s.error());
  return std::optional<QRZGridFillState>(std::move(*s));
}

std::expected<void, std::string> writeQRZFillSidecar(const std::string& path, const QRZGridFillState& s) {
  if (auto w = util::WriteFileAtomic(path, ToJSON(s).dump(2), 0600); !w) return std::unexpected(w.error().message);
  return {};
}

void deleteQRZFillSidecar(const std::string& path) { std::remove(path.c_str()); }

// A live state wins over the file. A sidecar that cannot be read is logged and then answered like
// a missing one, so the status request itself does not fail.
nlohmann::ordered_json QRZFillStatusReply(const std::optional<QRZGridFillState>& live, const std::string& sidecarPath,
                                          const std::function<void(const std::string&)>& log) {
  if (live) return ToJSON(*live);
  auto saved = readQRZFillSidecar(sidecarPath);
  if (!saved) {
    if (log) {
      log("QRZ fill: read sidecar: " + saved.error());
    } else {
      logger::Printf("QRZ fill: read sidecar: {}", saved.error());
    }
  } else if (*saved) {
    return ToJSON(**saved, true);
  }
  return nlohmann::ordered_json{{"active", false}, {"hasSidecar", false}};
}

std::expected<FillStart, std::string> PlanQRZFillStart(bool resume, const FillList& list, const std::string& logPath,
                                                      const std::string& sidecarPath, FillClock::time_point now) {
  if (list.entries.empty()) return std::unexpected("no QSOs with a callsign to fill");
  const int total = static_cast<int>(list.entries.size());
  FillStart start;
  if (resume) {
    auto saved = readQRZFillSidecar(sidecarPath);
    if (!saved) return std::unexpected("read sidecar: " + saved.error());
    if (!*saved) return std::unexpected("nothing to resume");
    // The total counts entries with a callsign, not all QSOs: a log of 500 with 3 blank calls is
    // compared as 497. With another path or total, the saved position would point at a different
    // QSO.
    if ((*saved)->logFilePath != logPath || (*saved)->totalQSOs != total) return std::unexpected(std::string(kFillLogChanged));
    start.state = std::move(**saved);
    // The old ending has to be cleared, because Cancel does nothing while canceled or done is set.
    // The counters stay and go on from their saved values.
    start.state.canceled = false;
    start.state.done = false;
    start.state.fatalError.clear();
    start.startPosition = static_cast<std::size_t>(std::clamp(start.state.qsoIndex, 0, total));
    return start;
  }
  start.state.runID = newRunID();
  start.state.startedAt = now;
  start.state.logFilePath = logPath;
  start.state.totalQSOs = total;
  start.state.uniqueTotal = list.uniqueCalls;
  // A fresh start gives up the earlier run: after this its progress can no longer be resumed.
  deleteQRZFillSidecar(sidecarPath);
  return start;
}

// ---- the run ----

FillRunner::FillRunner(Env env, QRZGridFillState state, std::vector<FillEntry> entries, std::size_t startPosition)
    : env_(std::move(env)), entries_(std::move(entries)), start_(startPosition), state_(std::move(state)) {}

FillClock::time_point FillRunner::Now() const { return env_.now ? env_.now() : FillClock::now(); }

void FillRunner::Log(const std::string& line) const {
  if (env_.log) {
    env_.log(line);
  } else {
    logger::Printf("{}", line);
  }
}

bool FillRunner::SleepUntil(FillClock::time_point t) {
  std::stop_token stop = cancel_.get_token();
  // A stop request overrides the answer of a supplied sleep, so the caller ends the run even if
  // the full time was reported.
  if (env_.sleepUntil) return env_.sleepUntil(t, stop) && !stop.stop_requested();
  return util::SleepFor(stop, t - Now());
}

QRZGridFillState FillRunner::snapshot() const {
  util::MutexLock lock(mu_);
  return state_;
}

// The callback gets a copy and runs without mu_ held, so it may call snapshot() itself.
void FillRunner::Broadcast() {
  lastBroadcast_ = Now();
  if (env_.broadcast) env_.broadcast(snapshot());
}

void FillRunner::Persist() {
  if (env_.sidecarPath.empty()) return;
  if (auto w = writeQRZFillSidecar(env_.sidecarPath, snapshot()); !w)
    Log("QRZ grid fill: write sidecar: " + w.error());
}

// Returns false only when the log file changed on disk, which must end the run. Any other failure
// returns true and leaves dirty_ set, so the save is tried again; lastSave_ moves in either case,
// so that retry waits a full saveInterval.
bool FillRunner::Flush() {
  if (!env_.save) return true;
  FillSaveOutcome r = env_.save();
  ++saves_;
  lastSave_ = Now();
  if (r.success) {
    dirty_ = false;
    util::MutexLock lock(mu_);
    state_.gridsNotKept = 0;  // the file holds every grid written so far
    state_.unkept = {};
    return true;
  }
  if (r.staleFile) {
    staleStop_ = true;
    std::string msg = r.message.empty() ? "the log file changed on disk" : r.message;
    Log("QRZ grid fill: stopped, the log file changed on disk: " + msg);
    util::MutexLock lock(mu_);
    state_.fatalError = msg;
    return false;
  }
  Log("QRZ grid fill: ADI flush failed: " + r.message);
  return true;
}

// The order matters: the last save comes first, then the session's closing answer, so that the
// sidecar and the final broadcast carry the outcome of both. completed is true only when Run has
// passed the last entry.
void FillRunner::Finalize(bool completed) {
  bool done;
  {
    util::MutexLock lock(mu_);
    if (completed) {
      state_.done = true;
      state_.currentCall.clear();
    }
    done = state_.done;
  }
  // After a stale-file stop no further save is tried, as it would meet the same changed file.
  if (dirty_ && !staleStop_) Flush();
  if (env_.ended) {
    model::Kept kept = env_.ended();
    util::MutexLock lock(mu_);
    if (!kept.kept() && dirty_) {
      // Grids are still unsaved and the session does not hold them, so at least one is reported
      // even if each had been counted as kept when it was applied.
      state_.gridsNotKept = std::max(state_.gridsNotKept, 1);
      state_.unkept = std::move(kept);
    } else if (kept.kept()) {
      state_.gridsNotKept = 0;  // the session holds every grid written
      state_.unkept = {};
    }
  }
  // A completed run leaves nothing to resume. A canceled or failed one writes its position for a
  // later start.
  if (done) {
    if (!env_.sidecarPath.empty()) deleteQRZFillSidecar(env_.sidecarPath);
  } else {
    Persist();
  }
  if (env_.pokeStats) env_.pokeStats();
  Broadcast();
}

void FillRunner::Cancel() {
  bool stop = false;
  {
    util::MutexLock lock(mu_);
    if (!Done() && !state_.done && !state_.canceled) {
      state_.canceled = true;
      stop = true;
    }
  }
  // Requested after mu_ is released, because stop callbacks run inside request_stop on this thread
  // and could need the same lock.
  if (stop) cancel_.request_stop();
}

void FillRunner::Run(std::stop_token shutdown) {
  // Opens the latch on every return path, after Finalize has finished. Being declared before
  // onShutdown it is destroyed after it, so the shutdown callback is already unregistered when a
  // waiter continues.
  struct CloseDone {
    std::latch& done;
    ~CloseDone() { done.count_down(); }
  } closeDone{done_};
  // Shutdown uses the same stop source as Cancel but leaves state_.canceled unset.
  std::stop_callback onShutdown(shutdown, [this] { cancel_.request_stop(); });

  Log(fmt::format("QRZ grid fill: starting run {} ({} QSOs from index {})", snapshot().runID, entries_.size(), start_));
  const auto t0 = Now();
  auto nextTick = t0 + env_.pace;
  lastSave_ = t0;
  lastBroadcast_ = t0;
  bool firstLookup = true;

  for (std::size_t i = start_;; ++i) {
    // Tested before the stop request, so a cancel that arrives after the last entry still ends as
    // a completed run.
    if (i >= entries_.size()) return Finalize(true);
    if (cancel_.stop_requested()) return Finalize(false);
    const FillEntry& e = entries_[i];
    {
      util::MutexLock lock(mu_);
      state_.currentCall = e.Call;
      // The entry counts as open until the end of the pass sets i + 1; a stop during the wait
      // below therefore saves i, and a resumed run begins with this entry again.
      state_.qsoIndex = static_cast<int>(i);
    }

    bool looked = false;
    CallOutcome out;
    // Failures and missing records are remembered too, so a later QSO with the same call gets the
    // same outcome without a query or a wait.
    if (auto it = calls_.find(e.Call); it != calls_.end()) {
      out = it->second;
    } else {
      if (!firstLookup) {
        // A ticker that keeps at most one pending tick: after a slow look-up the next one
        // goes at once, then the beat resumes.
        auto now = Now();
        if (now >= nextTick) {
          // With a pace of 1 s, a tick due at 3 s and now at 5.4 s, two whole beats were missed:
          // this look-up goes at once and the next tick is at 6 s.
          auto behind = (now - nextTick) / env_.pace;
          nextTick += env_.pace * (behind + 1);
        } else {
          if (!SleepUntil(nextTick)) return Finalize(false);
          nextTick += env_.pace;
        }
      }
      firstLookup = false;
      qrz::Answer ans = env_.lookup ? env_.lookup(qrz::Context::WithTimeout(env_.lookupTimeout, cancel_.get_token()), e.Call)
                                    : qrz::Answer(std::unexpected(qrz::ErrNotConfigured()));
      ++lookups_;
      looked = true;
      // The outer test is for an error, the inner one for a record. A record with no usable grid
      // stays Found with an empty grid and is counted under notFound below.
      if (ans && *ans) {
        std::string raw(model::TrimView((*ans)->Grid));
        out = {ServiceGrid(raw), QRZFillOutcome::Found};
        if (!raw.empty() && out.grid.empty())
          Log(fmt::format("QRZ grid fill: {}: grid \"{}\" is no grid square, skipped", e.Call, raw.substr(0, 40)));
      } else if (ans) {
        out = {"", QRZFillOutcome::NoRecord};
      } else if (ans.error().Is(qrz::ErrorKind::BadCredentials) || ans.error().Is(qrz::ErrorKind::NotConfigured)) {
        Log("QRZ grid fill: fatal auth error: " + ans.error().message);
        {
          util::MutexLock lock(mu_);
          state_.fatalError = ans.error().message;
        }
        // Further queries would be refused in the same way, so the run ends here with qsoIndex
        // still at this entry.
        return Finalize(false);
      } else {
        Log(fmt::format("QRZ grid fill: lookup {} failed: {}", e.Call, ans.error().message));
        out = {"", QRZFillOutcome::Failed};
      }
      calls_[e.Call] = out;
      util::MutexLock lock(mu_);
      state_.uniqueDone = static_cast<int>(calls_.size());
    }

    model::Kept applied;
    if (out.outcome == QRZFillOutcome::Found && !out.grid.empty() && env_.apply) applied = env_.apply(e, out.grid);
    const bool changed = applied.changed();
    if (changed) dirty_ = true;
    {
      util::MutexLock lock(mu_);
      if (changed && applied.kept()) {
        // Kept: a journal that had failed starts a session holding the whole log, earlier grids too.
        state_.gridsNotKept = 0;
        state_.unkept = {};
      } else if (changed) {
        ++state_.gridsNotKept;
        state_.unkept = std::move(applied);
      }
      // An update counts even if it was not kept. Failed is tested before the empty grid, since a
      // failed look-up has an empty grid as well. A found grid that changed nothing adds to no
      // counter.
      if (changed) {
        ++state_.updated;
      } else if (out.outcome == QRZFillOutcome::Failed) {
        ++state_.errors;
      } else if (out.grid.empty()) {
        ++state_.notFound;
      }
      state_.qsoIndex = static_cast<int>(i + 1);
    }
    // Position and counters are saved from one snapshot, so entries repeated after an abrupt end
    // are not counted twice.
    if ((i + 1) % 10 == 0) Persist();
    if (dirty_ && Now() - lastSave_ >= env_.saveInterval && !Flush()) return Finalize(false);
    // Remembered calls pass without waiting, so the interval keeps a long stretch of them from
    // sending one broadcast per QSO.
    if (looked || Now() - lastBroadcast_ >= env_.broadcastInterval) Broadcast();
  }
}

}  // namespace velt::lookup
