// The bulk grid fill: every QSO of the open log is looked up at QRZ and gets the grid QRZ has
// on file. One run at a time walks a list taken from the log at the start, asks QRZ at most
// once a second and once per distinct call, writes each grid through its owner, saves the log
// now and then (an ordinary save: a file changed outside stops the run instead of being
// overwritten) and keeps "qrz-fill-progress.json" so that a cancelled, refused or interrupted
// run can be resumed on the same log.
//
// Everything that touches the open log, the websocket and the clock comes in through
// FillRunner::Env; the owner holds the open log's write lock around applyQRZGridFillLocked and
// starts Run as the task "qrz-bulk-fill".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <latch>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/change_tracker.h"
#include "model/kept.h"
#include "model/qso.h"
#include "lookup/grid_resolver.h"
#include "qrz/cached_lookup.h"
#include "util/thread_annotations.h"

namespace velt::lookup {

inline constexpr std::string_view kFillSidecarName = "qrz-fill-progress.json";
inline constexpr std::string_view kFillAlreadyRunning = "a QRZ grid fill is already running or stopping";
inline constexpr std::string_view kFillLogChanged = "log changed since the previous run; choose Start Over";
// A progress file is a few hundred bytes; anything far larger is not one.
inline constexpr std::uint64_t kFillSidecarMaxBytes = 64 << 10;

using FillClock = std::chrono::system_clock;

// The progress of one run: the status reply, the live message and the progress file alike.
struct QRZGridFillState {
  std::string runID;
  FillClock::time_point startedAt{};
  std::string logFilePath;
  int totalQSOs = 0;
  int uniqueTotal = 0;
  int uniqueDone = 0;
  int qsoIndex = 0;
  int updated = 0;
  int notFound = 0;
  int errors = 0;
  std::string currentCall;
  bool canceled = false;
  bool done = false;
  std::string fatalError;
  // Grids written into the open log since the last change a file held, that neither the
  // crash-recovery journal nor the log file holds (a full disk), and the last such answer.
  int gridsNotKept = 0;
  model::Kept unkept;

  bool active() const { return !done && !canceled && fatalError.empty(); }
  bool operator==(const QRZGridFillState&) const = default;
};
// Keys in the order the windows and the progress file know; active computed, or false for a
// state read back from the progress file.
nlohmann::ordered_json ToJSON(const QRZGridFillState& s, bool saved = false);
// A saved state; a wrong type, a negative counter or a bad run id is an error.
std::expected<QRZGridFillState, std::string> FillStateFromJSON(const nlohmann::json& j);
// RFC 3339 in UTC, fractional seconds only when they are not zero.
std::string FormatStartedAt(FillClock::time_point t);
// 16 lower-case hexadecimal digits from 8 random bytes.
std::string newRunID();

// One QSO of a run's list, as taken from the log at the start.
struct FillEntry {
  int Index = 0;  // position in the log
  int OriginalIndex = -1;
  std::string Call;  // trimmed, upper-cased
  std::optional<model::Date> Date;
  std::optional<model::TimeOfDay> TimeOn;
  std::string Band;
};

struct FillList {
  std::vector<FillEntry> entries;
  int uniqueCalls = 0;
};
// The run's list: every QSO with a call, in log order. Refusals: "no QSOs in log", "log file
// has no path; save the log before running grid fill", "no QSOs with a callsign to fill".
std::expected<FillList, std::string> BuildFillList(model::QSORange qsos, const std::string& filePath);

// Writes one grid into the log when the row at the entry's position is still the same QSO and
// its grid differs; marks the edit as the form does. The caller holds the write lock.
bool applyQRZGridFillLocked(std::vector<model::QSO>& qsos, bool& logModified, model::ChangeTracker& tracker,
                            const FillEntry& entry, const std::string& grid);
bool applyQRZGridFillLocked(model::QSOList& qsos, bool& logModified, model::ChangeTracker& tracker,
                            const FillEntry& entry, const std::string& grid);

// The progress file: one state as JSON indented by two spaces, written to a temporary file
// beside it (mode 0600) and renamed over the target. A missing file is no saved progress.
std::string qrzFillSidecarPath(const std::string& dataDirectory);
std::expected<std::optional<QRZGridFillState>, std::string> readQRZFillSidecar(const std::string& path);
std::expected<void, std::string> writeQRZFillSidecar(const std::string& path, const QRZGridFillState& s);
void deleteQRZFillSidecar(const std::string& path);

// The reply of GET /api/qrz/fill-grids/status: the run in memory (running or finished); else
// the saved progress with active false; else {"active": false, "hasSidecar": false}. A progress
// file that cannot be read is logged ("QRZ fill: read sidecar: ...") and counts as none.
nlohmann::ordered_json QRZFillStatusReply(const std::optional<QRZGridFillState>& live, const std::string& sidecarPath,
                                          const std::function<void(const std::string&)>& log = {});

struct FillStart {
  QRZGridFillState state;
  std::size_t startPosition = 0;
};
// The state a start begins with. Resuming reads the progress file ("read sidecar: ...",
// "nothing to resume", or the log-changed refusal); a fresh start makes a new run id and
// deletes the old progress file.
std::expected<FillStart, std::string> PlanQRZFillStart(bool resume, const FillList& list, const std::string& logPath,
                                                      const std::string& sidecarPath, FillClock::time_point now);

// How a look-up ended for a call within one run.
enum class QRZFillOutcome { Found = 0, NoRecord = 1, Failed = 2 };

// What an ordinary save of the open log reported.
struct FillSaveOutcome {
  bool success = true;
  bool staleFile = false;  // the file changed on disk: nothing was written
  std::string message;
};

class FillRunner {
 public:
  struct Env {
    // The application clock; empty is the system clock.
    std::function<FillClock::time_point()> now;
    // Waits until the clock reaches t; false when stop was requested first. Empty waits on
    // the system clock.
    std::function<bool(FillClock::time_point t, std::stop_token stop)> sleepUntil;
    std::function<qrz::Answer(const qrz::Context& ctx, const std::string& call)> lookup;
    // Writes one grid into the open log under its write lock (applyQRZGridFillLocked): whether
    // the QSO changed, and what keeps it on disk.
    std::function<model::Kept(const FillEntry& entry, const std::string& grid)> apply;
    // An ordinary save of the open log: never forced.
    std::function<FillSaveOutcome()> save;
    // Once, when the run ends, after its last save: what keeps the grids written on disk. A run
    // over most of a large log is journaled here, as one change.
    std::function<model::Kept()> ended;
    std::string sidecarPath;
    std::function<void(const QRZGridFillState&)> broadcast;  // "qrz-fill-progress"
    std::function<void()> pokeStats;
    std::function<void(const std::string& line)> log;
    std::chrono::milliseconds pace{1000};
    std::chrono::seconds lookupTimeout{30};
    // At most one save per interval, and only after a change.
    std::chrono::seconds saveInterval{60};
    // Progress without a look-up is broadcast at most this often.
    std::chrono::milliseconds broadcastInterval{1000};
  };

  FillRunner(Env env, QRZGridFillState state, std::vector<FillEntry> entries, std::size_t startPosition);

  // The run's task body. A stop request on shutdown ends the run like a cancel, without
  // marking it cancelled.
  void Run(std::stop_token shutdown = {});
  // Marks the run cancelled and ends its current wait or look-up.
  void Cancel();
  QRZGridFillState snapshot() const;
  // The done signal: the task has finished, after finalisation.
  bool Done() const { return done_.try_wait(); }
  void WaitDone() const { done_.wait(); }
  std::stop_token StopToken() const { return cancel_.get_token(); }

  // Figures of the run for the benchmark.
  int Saves() const { return saves_.load(); }
  int Lookups() const { return lookups_.load(); }

 private:
  FillClock::time_point Now() const;
  void Log(const std::string& line) const;
  bool SleepUntil(FillClock::time_point t);
  void Broadcast();
  void Persist();
  // Saves when something changed; false on a file changed outside (the fatal error is set).
  bool Flush();
  void Finalize(bool completed);

  Env env_;
  const std::vector<FillEntry> entries_;
  const std::size_t start_;
  std::stop_source cancel_;
  mutable std::latch done_{1};
  mutable util::Mutex mu_;
  QRZGridFillState state_ GUARDED_BY(mu_);
  // Touched by the run's task alone.
  struct CallOutcome {
    std::string grid;
    QRZFillOutcome outcome = QRZFillOutcome::Failed;
  };
  std::unordered_map<std::string, CallOutcome> calls_;
  bool dirty_ = false;        // grids written since the last save
  bool staleStop_ = false;    // a save found the file changed outside
  FillClock::time_point lastSave_{};
  FillClock::time_point lastBroadcast_{};
  std::atomic<int> saves_{0};
  std::atomic<int> lookups_{0};
};

}  // namespace velt::lookup
