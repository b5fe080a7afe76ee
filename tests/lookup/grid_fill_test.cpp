#include "lookup/grid_fill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "adif/sink.h"
#include "adif/writer.h"
#include "fake_clock.h"
#include "model/text.h"
#include "qrz/qrz_stub.h"
#include "stubs/https_stub.h"

namespace velt::lookup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using json = nlohmann::json;

fs::path TempDir() {
  auto d = fs::temp_directory_path() /
           ("velt-fill-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The calls of the generated logs: "K<n>AB"; grid of call n "FN<n%100>" plus a subsquare.
std::string CallOf(int n) { return "K" + std::to_string(n) + "AB"; }
std::string GridOf(int n) {
  return fmt::format("FN{:02}{}{}", n % 100, static_cast<char>('A' + n % 24), static_cast<char>('A' + n / 100));
}

model::QSO MakeQSO(int i, std::string call) {
  model::QSO q;
  q.Date = model::Date{2025, 1 + i % 12, 1 + i % 28};
  q.TimeOn = model::TimeOfDay{i % 86400};
  q.Call = std::move(call);
  q.Band = "40m";
  q.Mode = "CW";
  q.OriginalIndex = i;
  return q;
}

// The open log with its lock and tracker, saved the ordinary way: a file changed on disk since
// the last load or save is not overwritten.
struct TestLog {
  std::shared_mutex mu;
  model::LogFile log;
  model::ChangeTracker tracker;
  fs::file_time_type mod{};
  std::atomic<int> saves{0};

  bool Apply(const FillEntry& e, const std::string& grid) {
    std::unique_lock lock(mu);
    return applyQRZGridFillLocked(log.QSOs, log.Modified, tracker, e, grid);
  }
  FillSaveOutcome Save() {
    ++saves;
    std::shared_lock lock(mu);
    std::error_code ec;
    if (fs::exists(log.FilePath) && fs::last_write_time(log.FilePath, ec) != mod)
      return {false, true, "The log file was changed by another program; it was not saved."};
    adif::StringSink sink;
    if (!adif::WriteADIF(sink, log)) return {false, false, "write failed"};
    std::ofstream(log.FilePath, std::ios::binary | std::ios::trunc) << sink.text;
    mod = fs::last_write_time(log.FilePath);
    return {};
  }
  FillList List() {
    std::shared_lock lock(mu);
    auto l = BuildFillList(log.QSOs, log.FilePath);
    EXPECT_TRUE(l) << l.error();
    return *l;
  }
};

// A runner on the fake clock: each wait for the next tick moves the clock to it.
struct RunRig {
  FakeClock clock;
  TestLog log;
  fs::path dir = TempDir();
  std::string sidecar = qrzFillSidecarPath(dir.string());
  std::vector<QRZGridFillState> broadcasts;
  std::vector<FillClock::time_point> lookupTimes;
  std::function<qrz::Answer(const qrz::Context&, const std::string&)> lookup;

  FillRunner::Env Env() {
    FillRunner::Env env;
    env.now = clock.Fn();
    env.sleepUntil = [this](FillClock::time_point t, std::stop_token st) {
      if (st.stop_requested()) return false;
      clock.AdvanceTo(t);
      return true;
    };
    env.lookup = [this](const qrz::Context& ctx, const std::string& call) {
      lookupTimes.push_back(clock.Now());
      return lookup(ctx, call);
    };
    env.apply = [this](const FillEntry& e, const std::string& g) {
      return log.Apply(e, g) ? model::Kept(model::Kept::What::kRows, model::Kept::How::kJournal) : model::Kept();
    };
    env.save = [this] { return log.Save(); };
    env.sidecarPath = sidecar;
    env.broadcast = [this](const QRZGridFillState& s) { broadcasts.push_back(s); };
    env.log = [](const std::string&) {};
    return env;
  }
  std::unique_ptr<FillRunner> Start(bool resume) {
    auto list = log.List();
    auto plan = PlanQRZFillStart(resume, list, log.log.FilePath, sidecar, clock.Now());
    EXPECT_TRUE(plan) << plan.error();
    if (!plan) return nullptr;
    return std::make_unique<FillRunner>(Env(), plan->state, list.entries, plan->startPosition);
  }
};

// The whole road against the QRZ stand-in: 2,000 QSOs of 300 calls cost 300 look-ups one fake
// second apart; grids land in the QSOs and the file; the progress file is written on the tens
// and removed at the end; saves come at most once a fake minute.
TEST(GridFill, FillsALogAgainstTheQRZStandIn) {
  velt::testing::QrzStub stub;
  ASSERT_GT(stub.Port(), 0);
  stub.User("op", "pw");
  for (int n = 0; n < 250; ++n) stub.Record(CallOf(n), {{"grid", n % 50 == 0 ? GridOf(n) + "  " : GridOf(n)}});
  for (int n = 250; n < 280; ++n) stub.Record(CallOf(n), {{"fname", "No grid"}});  // known, no grid
  // 280..299 unknown to QRZ.
  qrz::Endpoint e;
  e.baseURL = stub.Base();
  e.caFile = velt::testing::TestCAFile();
  qrz::Client client("op", "pw", "", e);
  RunRig rig;
  qrz::CachedLookup cache({[&](const qrz::Context& ctx, const std::string& call) { return qrz::QRZLookup(&client, ctx, call); },
                           {}, rig.clock.Fn()});
  rig.lookup = [&](const qrz::Context& ctx, const std::string& call) {
    // Whatever progress file exists was written on a multiple of ten.
    if (auto saved = readQRZFillSidecar(rig.sidecar); saved && *saved) {
      EXPECT_EQ((*saved)->qsoIndex % 10, 0);
    }
    return cache.QRZLookupCached(ctx, call);
  };

  int wantUpdated = 0, wantNotFound = 0;
  for (int i = 0; i < 2000; ++i) {
    int n = (i * 7) % 300;
    model::QSO q = MakeQSO(i, i % 9 == 0 ? " " + model::AsciiLower(CallOf(n)) : CallOf(n));
    if (n < 250 && i % 5 == 0) q.Grid = GridOf(n);  // already right: counted nowhere
    else if (n < 250) ++wantUpdated;
    else ++wantNotFound;
    rig.log.log.QSOs.push_back(q);
  }
  rig.log.log.QSOs.push_back(MakeQSO(2000, "  "));  // no call: not in the list
  rig.log.log.FilePath = (rig.dir / "log.adi").string();
  ASSERT_EQ(rig.log.Save().success, true);
  rig.log.saves = 0;

  auto runner = rig.Start(false);
  ASSERT_TRUE(runner);
  auto first = runner->snapshot();
  EXPECT_EQ(first.totalQSOs, 2000);
  EXPECT_EQ(first.uniqueTotal, 300);
  EXPECT_TRUE(first.active());
  const auto t0 = rig.clock.Now();
  runner->Run();
  EXPECT_TRUE(runner->Done());

  EXPECT_EQ(stub.Count("lookup"), 300u);
  ASSERT_EQ(rig.lookupTimes.size(), 300u);
  for (size_t k = 1; k < rig.lookupTimes.size(); ++k) ASSERT_EQ(rig.lookupTimes[k] - rig.lookupTimes[k - 1], 1s) << k;
  auto s = runner->snapshot();
  EXPECT_TRUE(s.done);
  EXPECT_FALSE(s.active());
  EXPECT_EQ(s.qsoIndex, 2000);
  EXPECT_EQ(s.uniqueDone, 300);
  EXPECT_EQ(s.updated, wantUpdated);
  EXPECT_EQ(s.notFound, wantNotFound);
  EXPECT_EQ(s.errors, 0);
  EXPECT_EQ(s.currentCall, "");
  EXPECT_FALSE(fs::exists(rig.sidecar));
  EXPECT_FALSE(fs::exists(rig.sidecar + ".tmp"));

  // Saved at most once a minute of the run plus the final save; the file holds every grid.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(rig.clock.Now() - t0).count();
  EXPECT_GE(rig.log.saves.load(), 2);
  EXPECT_LE(rig.log.saves.load(), minutes + 1);
  EXPECT_EQ(rig.log.tracker.EditedCount, wantUpdated);
  std::string file = Slurp(rig.log.log.FilePath);
  for (const auto& q : rig.log.log.QSOs) {
    int n = -1;
    for (int k = 0; k < 300 && n < 0; ++k)
      if (model::AsciiUpper(model::TrimView(q.Call)) == CallOf(k)) n = k;
    if (n < 0) continue;
    EXPECT_EQ(q.Grid, n < 250 ? model::AsciiUpper(GridOf(n)) : "") << q.Call;
  }
  EXPECT_NE(file.find("<GRIDSQUARE:6>" + model::AsciiUpper(GridOf(1))), std::string::npos);
  // Progress goes out after each look-up and at the end, not once per QSO.
  EXPECT_LE(rig.broadcasts.size(), 302u);
  EXPECT_TRUE(rig.broadcasts.back().done);
}

qrz::Answer Found(std::string call, std::string grid) {
  qrz::LookupResult r;
  r.Call = std::move(call);
  r.Grid = std::move(grid);
  return std::optional<qrz::LookupResult>(std::move(r));
}

// An answer table for the runs that need no network.
qrz::Answer Known(const std::string& call) {
  if (call.starts_with("K")) return Found(call, GridOf(std::stoi(call.substr(1))));
  return std::optional<qrz::LookupResult>();
}

void MakeLog(RunRig& rig, int qsos, int calls) {
  for (int i = 0; i < qsos; ++i) rig.log.log.QSOs.push_back(MakeQSO(i, CallOf(i % calls)));
  rig.log.log.FilePath = (rig.dir / "log.adi").string();
  rig.log.Save();
  rig.log.saves = 0;
}

// The program ends mid-run, leaving the progress file of the last multiple of ten; the next
// start resumes there with the same run id and finishes the log.
TEST(GridFill, ResumesAfterAProgramRestartWithTheSameRunID) {
  RunRig rig;
  MakeLog(rig, 400, 120);
  std::stop_source shutdown;
  std::string crashCopy = rig.sidecar + ".at-crash";
  int asked = 0;
  rig.lookup = [&](const qrz::Context&, const std::string& call) {
    if (++asked == 57) {
      fs::copy_file(rig.sidecar, crashCopy);  // what a crash here would leave
      shutdown.request_stop();
    }
    return Known(call);
  };
  auto runner = rig.Start(false);
  const auto runID = runner->snapshot().runID;
  runner->Run(shutdown.get_token());
  EXPECT_FALSE(runner->snapshot().done);
  fs::rename(crashCopy, rig.sidecar);
  auto saved = readQRZFillSidecar(rig.sidecar);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->qsoIndex, 50);
  EXPECT_EQ((*saved)->runID, runID);
  // After the restart the status shows the saved progress, not running.
  auto status = QRZFillStatusReply(std::nullopt, rig.sidecar);
  EXPECT_EQ(status["runID"], runID);
  EXPECT_EQ(status["active"], false);
  std::ofstream(rig.dir / "damaged.json") << "{";
  std::vector<std::string> logged;
  auto none = QRZFillStatusReply(std::nullopt, (rig.dir / "damaged.json").string(), [&](const std::string& l) { logged.push_back(l); });
  EXPECT_EQ(none.dump(), R"({"active":false,"hasSidecar":false})");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("QRZ fill: read sidecar: ")) << logged[0];

  asked = 0;
  std::vector<std::string> askedCalls;
  rig.lookup = [&](const qrz::Context&, const std::string& call) {
    askedCalls.push_back(call);
    return Known(call);
  };
  auto resumed = rig.Start(true);
  ASSERT_TRUE(resumed);
  auto s0 = resumed->snapshot();
  EXPECT_EQ(s0.runID, runID);
  EXPECT_EQ(s0.startedAt, (*saved)->startedAt);
  EXPECT_EQ(s0.uniqueDone, (*saved)->uniqueDone);
  EXPECT_EQ(s0.updated, 50);
  resumed->Run();
  auto s = resumed->snapshot();
  EXPECT_TRUE(s.done);
  EXPECT_EQ(askedCalls.front(), CallOf(50));  // started at the saved position
  EXPECT_EQ(s.uniqueDone, 120);               // counts its own look-ups
  for (const auto& q : rig.log.log.QSOs) EXPECT_EQ(q.Grid, model::AsciiUpper(GridOf(std::stoi(q.Call.substr(1))))) << q.Call;
  // Rows 50..56 were written before the crash and are counted nowhere the second time.
  EXPECT_EQ(s.updated, 400 - 7);
  EXPECT_FALSE(fs::exists(rig.sidecar));
}

// A refused login stops the run at its first look-up; the progress file keeps the position
// for a resume once the password is fixed.
TEST(GridFill, RefusedLoginStopsTheRunAndResumes) {
  velt::testing::QrzStub stub;
  stub.User("op", "right");
  stub.Record(CallOf(1), {{"grid", "FN42ab"}});
  qrz::Endpoint e;
  e.baseURL = stub.Base();
  e.caFile = velt::testing::TestCAFile();
  auto client = std::make_unique<qrz::Client>("op", "wrong", "", e);
  RunRig rig;
  MakeLog(rig, 30, 3);
  rig.lookup = [&](const qrz::Context& ctx, const std::string& call) { return qrz::QRZLookup(client.get(), ctx, call); };
  auto runner = rig.Start(false);
  runner->Run();
  auto s = runner->snapshot();
  EXPECT_EQ(s.fatalError, "qrz: username/password incorrect");
  EXPECT_FALSE(s.active());
  EXPECT_EQ(s.qsoIndex, 0);
  EXPECT_EQ(stub.Count("login"), 1u);
  EXPECT_EQ(stub.Count("lookup"), 0u);
  EXPECT_EQ(rig.log.saves.load(), 0);  // nothing changed, nothing saved
  auto saved = readQRZFillSidecar(rig.sidecar);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->fatalError, "qrz: username/password incorrect");
  EXPECT_EQ(ToJSON(**saved)["active"], false);

  client = std::make_unique<qrz::Client>("op", "right", "", e);
  auto resumed = rig.Start(true);
  EXPECT_EQ(resumed->snapshot().runID, s.runID);
  EXPECT_EQ(resumed->snapshot().fatalError, "");
  resumed->Run();
  s = resumed->snapshot();
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.updated, 10);
  EXPECT_EQ(s.notFound, 20);
  EXPECT_EQ(stub.Count("lookup"), 3u);
}

// Cancelling while the run waits for its next tick leaves the position on the waiting QSO;
// until the task has ended the runner is still stopping (a new start is refused).
TEST(GridFill, CancelDuringTheTickWaitAndResume) {
  RunRig rig;
  MakeLog(rig, 12, 4);
  rig.lookup = [](const qrz::Context&, const std::string& call) { return Known(call); };
  std::mutex m;
  std::condition_variable_any cv;
  bool waiting = false, letGo = false;
  auto env = rig.Env();
  env.sleepUntil = [&](FillClock::time_point, std::stop_token st) {
    std::unique_lock lock(m);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, st, [] { return false; });
    cv.wait(lock, [&] { return letGo; });  // stopping, not yet done
    return false;
  };
  auto list = rig.log.List();
  auto plan = PlanQRZFillStart(false, list, rig.log.log.FilePath, rig.sidecar, rig.clock.Now());
  FillRunner runner(env, plan->state, list.entries, 0);
  std::jthread task([&] { runner.Run(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting; });
  }
  runner.Cancel();
  EXPECT_TRUE(runner.snapshot().canceled);
  EXPECT_FALSE(runner.Done());
  {
    std::lock_guard lock(m);
    letGo = true;
  }
  cv.notify_all();
  task.join();
  EXPECT_TRUE(runner.Done());
  auto s = runner.snapshot();
  EXPECT_EQ(s.qsoIndex, 1);
  EXPECT_EQ(s.currentCall, CallOf(1));
  EXPECT_EQ(s.updated, 1);
  EXPECT_FALSE(s.active());
  EXPECT_EQ(rig.log.saves.load(), 1);  // the final save of the cancelled run

  auto resumed = rig.Start(true);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->snapshot().runID, s.runID);
  EXPECT_EQ(resumed->snapshot().updated, 1);
  EXPECT_FALSE(resumed->snapshot().canceled);
  resumed->Run();
  EXPECT_EQ(resumed->snapshot().updated, 12);
}

// A log file changed by another program during the fill stops the run with the save's error;
// the run never forces its save, so the outside change is still in the file.
TEST(GridFill, OutsideChangeStopsTheRunAndSurvives) {
  RunRig rig;
  MakeLog(rig, 90, 90);
  int asked = 0;
  rig.lookup = [&](const qrz::Context&, const std::string& call) {
    if (++asked == 5) {
      std::ofstream(rig.log.log.FilePath, std::ios::app) << "<CALL:6>OUTSDE<EOR>\n";
      fs::last_write_time(rig.log.log.FilePath, fs::last_write_time(rig.log.log.FilePath) + 2s);
    }
    return Known(call);
  };
  auto runner = rig.Start(false);
  runner->Run();
  auto s = runner->snapshot();
  EXPECT_EQ(s.fatalError, "The log file was changed by another program; it was not saved.");
  EXPECT_FALSE(s.done);
  EXPECT_LT(asked, 90);                // stopped at the first periodic save
  EXPECT_EQ(rig.log.saves.load(), 1);  // and did not try again at the end
  EXPECT_NE(Slurp(rig.log.log.FilePath).find("OUTSDE"), std::string::npos);
  auto saved = readQRZFillSidecar(rig.sidecar);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->qsoIndex, s.qsoIndex);
}

// Failed look-ups count as errors for every QSO of the call with one request; a look-up cut
// short by a cancel counts as an error and its QSO is passed; grids that are no grid square
// are not written.
TEST(GridFill, FailuresAndBadGrids) {
  RunRig rig;
  for (int i = 0; i < 9; ++i) rig.log.log.QSOs.push_back(MakeQSO(i, std::vector<std::string>{"N1FAIL", "N1BAD", "N1LONG"}[i % 3]));
  rig.log.log.QSOs.push_back(MakeQSO(9, "N1CUT"));
  rig.log.log.QSOs.push_back(MakeQSO(10, "N1NEXT"));
  rig.log.log.FilePath = (rig.dir / "log.adi").string();
  std::map<std::string, int> asked;
  FillRunner* self = nullptr;
  rig.lookup = [&](const qrz::Context& ctx, const std::string& call) -> qrz::Answer {
    ++asked[call];
    if (call == "N1FAIL") return std::unexpected(qrz::Error{qrz::ErrorKind::Request, "qrz request: connection refused", std::nullopt});
    if (call == "N1BAD") return Found(call, "ZZ99");
    if (call == "N1LONG") return Found(call, "FN42AB" + std::string(500, 'A'));
    self->Cancel();
    EXPECT_TRUE(ctx.Done());
    return std::unexpected(qrz::Error{qrz::ErrorKind::Request, "qrz request: " + ctx.Err(), std::nullopt});
  };
  auto runner = rig.Start(false);
  self = runner.get();
  runner->Run();
  auto s = runner->snapshot();
  EXPECT_EQ(asked, (std::map<std::string, int>{{"N1FAIL", 1}, {"N1BAD", 1}, {"N1LONG", 1}, {"N1CUT", 1}}));
  EXPECT_EQ(s.errors, 4);
  EXPECT_EQ(s.notFound, 6);
  EXPECT_EQ(s.updated, 0);
  EXPECT_EQ(s.qsoIndex, 10);  // past the cut-short QSO
  EXPECT_TRUE(s.canceled);
  for (const auto& q : rig.log.log.QSOs) EXPECT_EQ(q.Grid, "");
  EXPECT_EQ(rig.log.tracker.EditedCount, 0);
}

// Writing one grid: only into the same QSO, only when it differs, marking the edit once.
TEST(GridFill, ApplyWritesOnlyIntoTheSameQSO) {
  std::vector<model::QSO> qsos = {MakeQSO(0, "W1ABC"), MakeQSO(1, "w1abc "), MakeQSO(-1, "W1ABC")};
  qsos[1].Grid = "FN42AB";
  FillEntry e0{0, 0, "W1ABC", qsos[0].Date, qsos[0].TimeOn, "40m"};
  struct Case {
    std::string name;
    FillEntry entry;
    bool changed;
  };
  auto with = [&](auto f) {
    FillEntry e = e0;
    f(e);
    return e;
  };
  std::vector<Case> cases = {
      {"position gone", with([](FillEntry& e) { e.Index = 7; }), false},
      {"other original", with([](FillEntry& e) { e.OriginalIndex = 5; }), false},
      {"other call", with([](FillEntry& e) { e.Call = "W1ABD"; }), false},
      {"other band", with([](FillEntry& e) { e.Band = "20m"; }), false},
      {"other time", with([](FillEntry& e) { e.TimeOn = model::TimeOfDay{5}; }), false},
      {"same grid", FillEntry{1, 1, "W1ABC", qsos[1].Date, qsos[1].TimeOn, "40m"}, false},
      {"written", e0, true},
      {"written again is no change", e0, false},
      {"new row", FillEntry{2, -1, "W1ABC", qsos[2].Date, qsos[2].TimeOn, "40m"}, true},
  };
  bool modified = false;
  model::ChangeTracker tracker;
  tracker.MarkNew(2);
  for (const auto& c : cases) EXPECT_EQ(applyQRZGridFillLocked(qsos, modified, tracker, c.entry, "FN42AB"), c.changed) << c.name;
  EXPECT_TRUE(modified);
  EXPECT_TRUE(qsos[0].Modified);
  EXPECT_EQ(qsos[0].Grid, "FN42AB");
  EXPECT_EQ(tracker.EditedCount, 1);
  EXPECT_EQ(tracker.editedSet, std::set<int>{0});
  ASSERT_TRUE(tracker.originalQSOs.contains(0));
  EXPECT_EQ(tracker.originalQSOs[0].Grid, "");
}

// Refusals of a start, each with its own text, and the log untouched.
TEST(GridFill, StartRefusals) {
  EXPECT_EQ(BuildFillList({}, "/x.adi").error(), "no QSOs in log");
  std::vector<model::QSO> log = {MakeQSO(0, "W1ABC")};
  EXPECT_EQ(BuildFillList(log, "").error(), "log file has no path; save the log before running grid fill");
  std::vector<model::QSO> blank = {MakeQSO(0, ""), MakeQSO(1, "  ")};
  EXPECT_EQ(BuildFillList(blank, "/x.adi").error(), "no QSOs with a callsign to fill");

  auto dir = TempDir();
  std::string sidecar = qrzFillSidecarPath(dir.string());
  auto list = *BuildFillList(log, "/x.adi");
  auto now = FillClock::now();
  EXPECT_EQ(PlanQRZFillStart(true, list, "/x.adi", sidecar, now).error(), "nothing to resume");

  QRZGridFillState good;
  good.runID = "0123456789abcdef";
  good.logFilePath = "/x.adi";
  good.totalQSOs = 1;
  struct Case {
    std::string name, content, error;
  };
  auto with = [&](auto f) {
    QRZGridFillState s = good;
    f(s);
    return ToJSON(s).dump();
  };
  std::vector<Case> cases = {
      {"another log", with([](auto& s) { s.logFilePath = "/y.adi"; }), "log changed since the previous run; choose Start Over"},
      {"more QSOs", with([](auto& s) { s.totalQSOs = 2; s.qsoIndex = 2; }), "log changed since the previous run; choose Start Over"},
      {"not JSON", "{\"runID\":", "read sidecar: parse "},
      {"not an object", "[1,2]", "read sidecar: parse "},
      {"deep", std::string(5000, '[') + std::string(5000, ']'), "read sidecar: parse "},
      {"bad run id", with([](auto& s) { s.runID = "../../etc"; }), "read sidecar: parse "},
      {"negative", with([](auto& s) { s.updated = -4; }), "read sidecar: parse "},
      {"index past end", with([](auto& s) { s.qsoIndex = 9; }), "read sidecar: parse "},
      {"wrong type", R"({"runID":"0123456789abcdef","totalQSOs":"1"})", "read sidecar: parse "},
      {"bad time", R"({"runID":"0123456789abcdef","startedAt":"yesterday","totalQSOs":1})", "read sidecar: parse "},
  };
  for (const auto& c : cases) {
    std::ofstream(sidecar, std::ios::trunc) << c.content;
    auto r = PlanQRZFillStart(true, list, "/x.adi", sidecar, now);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    EXPECT_TRUE(fs::exists(sidecar)) << c.name;  // a refused resume keeps the file
  }
  fs::remove(sidecar);
  fs::create_directory(sidecar);
  EXPECT_TRUE(PlanQRZFillStart(true, list, "/x.adi", sidecar, now).error().starts_with("read sidecar: ")) << "a folder";
  fs::remove(sidecar);

  // A fresh start removes the old progress file.
  std::ofstream(sidecar) << with([](auto&) {});
  auto fresh = PlanQRZFillStart(false, list, "/x.adi", sidecar, now);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_NE(fresh->state.runID, good.runID);
  EXPECT_EQ(fresh->state.runID.size(), 16u);
}

// The state as the windows and the progress file see it.
TEST(GridFill, StateJSON) {
  QRZGridFillState s;
  s.runID = "00ff00ff00ff00ff";
  s.startedAt = FillClock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + 17h + 9min + 55s + 250ms);
  s.logFilePath = "/logs/a.adi";
  s.totalQSOs = 30;
  s.qsoIndex = 10;
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"runID":"00ff00ff00ff00ff","startedAt":"2026-12-14T17:09:55.25Z","logFilePath":"/logs/a.adi","totalQSOs":30,)"
            R"("uniqueTotal":0,"uniqueDone":0,"qsoIndex":10,"updated":0,"notFound":0,"errors":0,"canceled":false,"done":false,"active":true})");
  s.currentCall = "W1ABC";
  s.fatalError = "qrz: not configured";
  auto j = ToJSON(s);
  EXPECT_EQ(j["currentCall"], "W1ABC");
  EXPECT_EQ(j["active"], false);
  EXPECT_EQ(FormatStartedAt(FillClock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2))), "2026-01-02T00:00:00Z");

  auto dir = TempDir();
  std::string path = qrzFillSidecarPath(dir.string());
  ASSERT_TRUE(writeQRZFillSidecar(path, s));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Slurp(path).substr(0, 18), "{\n  \"runID\": \"00ff");
  auto back = readQRZFillSidecar(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, s);
  auto offset = FillStateFromJSON(json::parse(R"({"runID":"00ff00ff00ff00ff","startedAt":"2026-12-14T18:09:55+01:00"})"));
  ASSERT_TRUE(offset);
  EXPECT_EQ(FormatStartedAt(offset->startedAt), "2026-12-14T17:09:55Z");
}

}  // namespace
}  // namespace velt::lookup

namespace velt::lookup {
namespace {

// On the real clock a cancel ends the wait for the next tick at once, however long the beat.
TEST(GridFill, CancelEndsARealTickWait) {
  RunRig rig;
  MakeLog(rig, 4, 2);
  auto env = rig.Env();
  env.now = {};
  env.sleepUntil = {};
  env.pace = std::chrono::hours(1);
  std::latch looked(1);
  env.lookup = [&](const qrz::Context&, const std::string& call) {
    looked.count_down();
    return Known(call);
  };
  auto list = rig.log.List();
  auto plan = PlanQRZFillStart(false, list, rig.log.log.FilePath, rig.sidecar, FillClock::now());
  FillRunner runner(env, plan->state, list.entries, 0);
  std::jthread task([&] { runner.Run(); });
  looked.wait();
  runner.Cancel();
  task.join();
  EXPECT_TRUE(runner.Done());
  EXPECT_EQ(runner.Lookups(), 1);
  EXPECT_EQ(runner.snapshot().qsoIndex, 1);
}

}  // namespace
}  // namespace velt::lookup
