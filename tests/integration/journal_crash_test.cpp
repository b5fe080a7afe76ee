// Crash tests of the journal against the real program: changes made through
// the API, the process killed with SIGKILL, and the next run finding and
// bringing back every change that had been acknowledged.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_generator.h"
#include "server_fixture.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::function<void(const std::string&)> JournalSettings(const std::string& journalDir) {
  return [journalDir](const std::string& dataDir) {
    std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
        << json{{"snapshotDir", journalDir}, {"checkForUpdates", false}, {"immediateSaveQso", false}}.dump();
  };
}

json Call(const ServerProcess& srv, const std::string& method, const std::string& target, const json& body = nullptr) {
  auto r = srv.Http(method, target, body.is_null() ? "" : body.dump(), {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200) << method << " " << target << ": " << r.body;
  auto j = json::parse(r.body, nullptr, false);
  return j.is_discarded() ? json{} : j;
}

// The open log's rows without the fields that say where a row sits or whether it is saved.
std::vector<json> Rows(const ServerProcess& srv) {
  auto page = Call(srv, "GET", "/api/log/qsos/page?offset=0&limit=1000");
  std::vector<json> rows;
  for (auto r : page["rows"]) {
    r.erase("rowNum");
    r.erase("masterIndex");
    r.erase("rowId");
    r.erase("modified");
    // The ADIF reader fills an empty SPC ("UNK") as it does for any log read back from disk.
    if (r["spc"] == "") r["spc"] = "UNK";
    rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return rows;
}

int IndexOf(const ServerProcess& srv, const std::string& call) {
  auto page = Call(srv, "GET", "/api/log/qsos/page?offset=0&limit=1000");
  for (auto& r : page["rows"])
    if (r["call"] == call) return r["masterIndex"].get<int>();
  ADD_FAILURE() << call << " not in the log";
  return -1;
}

json AddInput(const std::string& call, const std::string& date, const std::string& time) {
  return {{"call", call}, {"date", date}, {"timeOn", time}, {"band", "20m"}, {"mode", "CW"}, {"rstSent", "599"}};
}

std::string CrashRecord(const std::string& call, const std::string& date) {
  return "<CALL:" + std::to_string(call.size()) + ">" + call + "<QSO_DATE:8>" + date +
         "<TIME_ON:6>120000<BAND:3>20m<MODE:2>CW<EOR>\n";
}

std::string HHMM(int minutes) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60 % 24, minutes % 60);
  return buf;
}

TEST(JournalCrash, UnsavedChangesComeBackAfterKill) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  std::ofstream(log) << "saved log <EOH>\nStation Callsign: QA9ST\n"
                     << CrashRecord("QA1AAA", "20260101") << CrashRecord("QA1BBB", "20260102") << CrashRecord("QA1CCC", "20260103");

  std::vector<json> before;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(Call(srv, "POST", "/api/qsos", AddInput("QA2NE" + std::string(1, char('A' + i)),
                                                          "2026-01-1" + std::to_string(i), "10:0" + std::to_string(i)))
                      ["success"]);
    json edit = AddInput("QA1ZZZ", "2026-01-01", "12:00");
    edit["name"] = "Renamed";
    const int a = IndexOf(srv, "QA1AAA");
    edit["index"] = a;
    ASSERT_TRUE(Call(srv, "PUT", "/api/qsos/" + std::to_string(a), edit)["success"]);
    ASSERT_TRUE(Call(srv, "DELETE", "/api/qsos/" + std::to_string(IndexOf(srv, "QA1BBB")))["success"]);
    json named = AddInput("QA2NEB", "2026-01-11", "10:01");
    const int b = IndexOf(srv, "QA2NEB");
    named["name"] = "Bea";
    named["index"] = b;
    ASSERT_TRUE(Call(srv, "PUT", "/api/qsos/" + std::to_string(b), named)["success"]);
    before = Rows(srv);
    ASSERT_EQ(before.size(), 5u);
    srv.StopWith(SIGKILL);
  }

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  ASSERT_TRUE(Call(again, "POST", "/api/files/load", {{"path", log}})["success"]);

  auto missing = Call(again, "GET", "/api/journal/missing");
  ASSERT_TRUE(missing["success"]) << missing;
  EXPECT_TRUE(missing["matched"]);
  std::set<std::string> calls;
  for (auto& m : missing["missing"]) calls.insert(m["call"].get<std::string>());
  EXPECT_EQ(calls, (std::set<std::string>{"QA1ZZZ", "QA2NEA", "QA2NEB", "QA2NEC"}));
  EXPECT_EQ(missing["count"], 4) << missing;

  // Restoring adds every unsaved QSO back beside the file's own rows.
  auto restored = Call(again, "POST", "/api/journal/restore", {{"indices", {0, 1, 2, 3}}, {"session", ""}});
  EXPECT_EQ(restored["restored"], 4) << restored;
  auto afterRestore = Rows(again);
  for (const auto& row : before)
    EXPECT_NE(std::find(afterRestore.begin(), afterRestore.end(), row), afterRestore.end()) << row;

  // Recovering the session gives the log exactly as it was before the kill.
  auto sessions = Call(again, "GET", "/api/journal/sessions");
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;
  EXPECT_EQ(sessions["sessions"][0]["logName"], "station");
  auto rec = Call(again, "POST", "/api/journal/recover", {{"session", sessions["sessions"][0]["dirName"]}});
  ASSERT_TRUE(rec["success"]) << rec;
  EXPECT_EQ(rec["qsoCount"], 5);
  EXPECT_EQ(rec["filePath"], log);
  EXPECT_EQ(Rows(again), before);
  EXPECT_EQ(Call(again, "GET", "/api/log/station-identity").value("station", ""), "QA9ST");
}

// The journal's records have no header: a text holding the header's end tag is a value like
// any other, and recovery after a kill brings back every record around it.
TEST(JournalCrash, ATextHoldingTheEndOfHeaderTagComesBackWithEveryOtherChange) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  std::vector<json> before;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    const std::pair<const char*, const char*> adds[] = {{"QX3OLD", ""},
                                                         {"QX3AAA", ""},
                                                         {"QX3BBB", "pasted <EOH> here"},
                                                         {"QX3CCC", "<eoh>"},
                                                         {"QX3DDD", ""}};
    int minute = 0;
    for (const auto& [call, comment] : adds) {
      json in = AddInput(call, "2026-01-01", HHMM(600 + minute++));
      in["comment"] = comment;
      ASSERT_EQ(Call(srv, "POST", "/api/qsos", in)["message"], "QSO added");
    }
    json edit = AddInput("QX3AAA", "2026-01-01", HHMM(601));
    edit["comment"] = "then <EoH> and <EOR> and <CALL:6>QX9BAD";
    const int a = IndexOf(srv, "QX3AAA");
    edit["index"] = a;
    ASSERT_EQ(Call(srv, "PUT", "/api/qsos/" + std::to_string(a), edit)["message"], "QSO updated");
    before = Rows(srv);
    ASSERT_EQ(before.size(), 5u);
    srv.StopWith(SIGKILL);
  }

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  auto sessions = Call(again, "GET", "/api/journal/sessions");
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;
  auto rec = Call(again, "POST", "/api/journal/recover", {{"session", sessions["sessions"][0]["dirName"]}});
  ASSERT_TRUE(rec["success"]) << rec;
  EXPECT_EQ(rec["qsoCount"], 5);
  EXPECT_EQ(Rows(again), before);
}

TEST(JournalCrash, NoAcknowledgedAddIsLostToAKillDuringAStream) {
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir work;
    const std::string journal = work.path() + "/journal";
    std::set<std::string> acked;
    {
      ServerProcess srv;
      ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
      std::mutex mu;
      std::thread stream([&] {
        for (int i = 0; i < 500; ++i) {
          const std::string time = HHMM(i);
          auto r = srv.Http("POST", "/api/qsos", AddInput("QA1TST", "2026-01-01", time).dump(),
                            {{"Content-Type", "application/json"}});
          if (r.status != 200) return;
          auto j = json::parse(r.body, nullptr, false);
          if (j.is_discarded() || !j.value("success", false)) return;
          std::lock_guard lk(mu);
          acked.insert(time);
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
      srv.StopWith(SIGKILL);
      stream.join();
    }

    ServerProcess again;
    ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
    auto missing = Call(again, "GET", "/api/journal/missing");
    std::set<std::string> found;
    for (auto& m : missing["missing"]) found.insert(m["timeOn"].get<std::string>());
    for (const auto& t : acked) EXPECT_TRUE(found.contains(t)) << "lost the QSO at " << t;
    if (::testing::Test::HasFailure()) return;
  }
}

// A large log's first session writes its snapshot in the background. A kill right after the
// first changes, before that snapshot is whole, still leaves a session that is listed and
// recovered with every acknowledged add, edit and deletion.
TEST(JournalCrash, AKillRightAfterOpeningALargeLogLosesNoChange) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/big.adi";
  constexpr int kQSOs = 30'000;
  ASSERT_TRUE(bench::WriteLog(log, {.seed = 7, .qsos = kQSOs}));
  std::string edited;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    auto first = Call(srv, "GET", "/api/log/qsos/page?offset=0&limit=2")["rows"];
    ASSERT_EQ(first.size(), 2u);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QA2NE" + std::string(1, char('A' + i)), "2026-12-0" + std::to_string(i + 1), "10:00"))["message"],
                "QSO added");
    json edit = AddInput(first[0]["call"], first[0]["date"], first[0]["timeOn"]);
    edit["band"] = first[0]["band"];
    edit["name"] = "Renamed";
    edit["index"] = 0;
    edited = first[0]["call"];
    ASSERT_TRUE(Call(srv, "PUT", "/api/qsos/0?rowId=" + std::to_string(first[0]["rowId"].get<std::uint64_t>()), edit)["success"]);
    ASSERT_TRUE(Call(srv, "DELETE", "/api/qsos/1?rowId=" + std::to_string(first[1]["rowId"].get<std::uint64_t>()))["success"]);
    srv.StopWith(SIGKILL);
  }
  bool snapshotWhole = false;
  for (auto& e : fs::recursive_directory_iterator(journal)) snapshotWhole |= e.path().filename() == "snapshot.adi";
  if (snapshotWhole) std::cerr << "note: the snapshot was whole before the kill; the early moment was missed\n";

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  auto sessions = Call(again, "GET", "/api/journal/sessions");
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;
  EXPECT_GE(sessions["sessions"][0]["snapshotQSOs"].get<int>(), kQSOs) << sessions;
  auto rec = Call(again, "POST", "/api/journal/recover", {{"session", sessions["sessions"][0]["dirName"]}});
  ASSERT_TRUE(rec["success"]) << rec;
  EXPECT_EQ(rec["qsoCount"], kQSOs + 3 - 1);
  std::set<std::string> added;
  const json tail = Call(again, "GET", "/api/log/qsos/page?offset=" + std::to_string(kQSOs - 1) + "&limit=10")["rows"];
  for (auto& r : tail) added.insert(r["call"].get<std::string>());
  EXPECT_EQ(added, (std::set<std::string>{"QA2NEA", "QA2NEB", "QA2NEC"}));
  auto head = Call(again, "GET", "/api/log/qsos/page?offset=0&limit=1")["rows"];
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0]["call"], edited);
  EXPECT_EQ(head[0]["name"], "Renamed");
}

// The disk fills up while QSOs are logged (a file size limit on the running program stands in
// for it): only adds that reached the journal are acknowledged, and after a kill every one of them
// comes back while no cut-off record is offered.
TEST(JournalCrash, AFullDiskAcknowledgesOnlyKeptAddsAndOffersNoCutRecord) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  // Inherited by the program: a write over the limit fails instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  std::set<std::string> kept;
  int notKept = 0;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QA1TST", "2026-01-01", "00:00"))["message"], "QSO added");
    kept.insert("00:00");
    fs::path file;
    for (auto& e : fs::recursive_directory_iterator(journal))
      if (e.path().filename() == "journal.adi") file = e.path();
    ASSERT_FALSE(file.empty());
    // Room for a few more records, then a record is cut short.
    rlimit lim{static_cast<rlim_t>(fs::file_size(file) * 4 + 100), RLIM_INFINITY};
    ASSERT_EQ(::prlimit(srv.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
    for (int i = 1; i < 30; ++i) {
      const std::string time = HHMM(i);
      auto r = Call(srv, "POST", "/api/qsos", AddInput("QA1TST", "2026-01-01", time));
      ASSERT_TRUE(r.value("success", false)) << r;
      if (r.value("warning", "").empty()) {
        EXPECT_EQ(r["message"], "QSO added");
        kept.insert(time);
      } else {
        EXPECT_EQ(r["message"], "QSO added but not kept on disk");
        ++notKept;
      }
    }
    ASSERT_GT(notKept, 0) << "the limit was never reached";
    srv.StopWith(SIGKILL);
  }
  ASSERT_GT(kept.size(), 1u);
  // Every journal ends with a whole record.
  for (auto& e : fs::recursive_directory_iterator(journal)) {
    if (e.path().filename() != "journal.adi") continue;
    std::ifstream in(e.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    EXPECT_TRUE(text.ends_with("<EOR>")) << e.path();
  }

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  auto missing = Call(again, "GET", "/api/journal/missing");
  ASSERT_TRUE(missing["success"]) << missing;
  std::set<std::string> found;
  for (auto& m : missing["missing"]) {
    EXPECT_EQ(m["call"], "QA1TST") << m;
    found.insert(m["timeOn"].get<std::string>());
  }
  for (const auto& t : kept) EXPECT_TRUE(found.contains(t)) << "lost the acknowledged QSO at " << t;
}

// Edits and deletions on the same full disk: each is answered as kept only when its journal
// record was written, and after a kill every one so answered comes back.
TEST(JournalCrash, AFullDiskAcknowledgesOnlyKeptEditsAndDeletions) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  // A log whose snapshot is larger than the room left, so no new session can start either.
  std::vector<std::string> calls;
  {
    std::ofstream out(log);
    out << "saved log <EOH>\n";
    for (int i = 0; i < 40; ++i) {
      calls.push_back(std::string("QA1") + char('A' + i / 26) + char('A' + i % 26));
      out << CrashRecord(calls.back(), "20260101");
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
  std::map<std::string, std::string> keptNames;  // call -> name, of acknowledged edits
  std::set<std::string> keptGone;                // calls acknowledged as deleted or renamed
  int editsNotKept = 0, deletesNotKept = 0;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    // Change k: a deletion when k is odd, else an edit of the name or (k % 4 == 0) of the call.
    auto change = [&](int k) {
      const std::string& call = calls[static_cast<std::size_t>(k)];
      const int index = IndexOf(srv, call);
      if (k % 2 == 1) {
        auto r = Call(srv, "DELETE", "/api/qsos/" + std::to_string(index));
        EXPECT_TRUE(r.value("success", false)) << r;
        if (r.value("warning", "").empty()) {
          EXPECT_EQ(r["message"], "QSO deleted");
          keptGone.insert(call);
        } else {
          EXPECT_EQ(r["message"], "QSO deleted but not kept on disk");
          ++deletesNotKept;
        }
        return;
      }
      const std::string newCall = k % 4 == 0 ? "QA2" + call.substr(3) : call;
      json edit = AddInput(newCall, "2026-01-01", "12:00");
      edit["name"] = "Name" + std::to_string(k);
      edit["index"] = index;
      auto r = Call(srv, "PUT", "/api/qsos/" + std::to_string(index), edit);
      EXPECT_TRUE(r.value("success", false)) << r;
      if (r.value("warning", "").empty()) {
        EXPECT_EQ(r["message"], "QSO updated");
        keptNames[newCall] = edit["name"];
        if (newCall != call) keptGone.insert(call);
      } else {
        EXPECT_EQ(r["message"], "QSO updated but not kept on disk");
        ++editsNotKept;
      }
    };
    change(0);
    change(1);
    ASSERT_EQ(keptNames.size(), 1u);
    ASSERT_EQ(keptGone.size(), 2u);
    fs::path file;
    for (auto& e : fs::recursive_directory_iterator(journal))
      if (e.path().filename() == "journal.adi") file = e.path();
    ASSERT_FALSE(file.empty());
    // Room for a record or two, then a record is cut short.
    rlimit lim{static_cast<rlim_t>(fs::file_size(file) + 400), RLIM_INFINITY};
    ASSERT_GT(fs::file_size(file.parent_path() / "snapshot.adi"), lim.rlim_cur);
    ASSERT_EQ(::prlimit(srv.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
    for (int k = 2; k < 16; ++k) change(k);
    srv.StopWith(SIGKILL);
  }

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  auto sessions = Call(again, "GET", "/api/journal/sessions");
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;
  auto rec = Call(again, "POST", "/api/journal/recover", {{"session", sessions["sessions"][0]["dirName"]}});
  ASSERT_TRUE(rec["success"]) << rec;
  std::map<std::string, std::string> names;
  const json page = Call(again, "GET", "/api/log/qsos/page?offset=0&limit=1000");
  for (auto& r : page["rows"]) names[r["call"].get<std::string>()] = r["name"].get<std::string>();
  for (const auto& [call, name] : keptNames) EXPECT_EQ(names[call], name) << "lost the acknowledged edit of " << call;
  for (const auto& call : keptGone) EXPECT_FALSE(names.contains(call)) << "the deleted " << call << " is back";
  EXPECT_GT(editsNotKept, 0) << "no edit was answered as not kept";
  EXPECT_GT(deletesNotKept, 0) << "no deletion was answered as not kept";
}

TEST(JournalCrash, SessionManagementRoutes) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
  EXPECT_EQ(Call(srv, "DELETE", "/api/journal/sessions")["message"], "All sessions deleted");
  ASSERT_TRUE(Call(srv, "POST", "/api/qsos", AddInput("QA1AA", "2026-01-01", "10:00"))["success"]);

  auto stats = Call(srv, "GET", "/api/journal/sessions/stats");
  EXPECT_EQ(stats["path"], journal + "/sessions");
  EXPECT_EQ(stats["count"], 1);
  EXPECT_GT(stats["totalSize"].get<std::int64_t>(), 0);

  WsTestClient ws(srv.Port());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
  ASSERT_TRUE(ws.ReceiveType("server-boot"));

  auto batch = Call(srv, "POST", "/api/journal/sessions/delete-batch",
                    {{"dirNames", {"..", "a/b", "2020-01-01T00-00-00_gone"}}});
  EXPECT_EQ(batch, (json{{"success", true}, {"deleted", 1}}));
  EXPECT_TRUE(ws.ReceiveType("sessions-changed"));
  EXPECT_EQ(Call(srv, "POST", "/api/journal/sessions/count-older", {{"days", 0}}), (json{{"count", 0}}));
  EXPECT_EQ(Call(srv, "POST", "/api/journal/sessions/delete-older", {{"days", 0}})["message"],
            "Days must be at least 1");
  EXPECT_EQ(Call(srv, "POST", "/api/journal/sessions/delete-older", {{"days", 1}}),
            (json{{"success", true}, {"deleted", 0}}));
  EXPECT_EQ(srv.Http("POST", "/api/journal/sessions/delete-batch", "{").status, 400);

  auto name = Call(srv, "GET", "/api/journal/sessions")["sessions"][0]["dirName"].get<std::string>();
  EXPECT_EQ(Call(srv, "DELETE", "/api/journal/sessions/" + name)["message"], "Session deleted");
  EXPECT_TRUE(ws.ReceiveType("sessions-changed"));
  EXPECT_EQ(Call(srv, "GET", "/api/journal/sessions/stats")["count"], 0);
  EXPECT_EQ(Call(srv, "GET", "/api/journal/sessions")["sessions"], nullptr);
}

}  // namespace
}  // namespace velt::testing
