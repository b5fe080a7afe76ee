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
#include "membership/roster_fixture.h"
#include "qrz/qrz_stub.h"
#include "server_fixture.h"
#include "wait.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::function<void(const std::string&)> JournalSettings(const std::string& journalDir, bool saveEveryChange = false) {
  return [journalDir, saveEveryChange](const std::string& dataDir) {
    std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
        << json{{"snapshotDir", journalDir}, {"checkForUpdates", false}, {"immediateSaveQso", saveEveryChange}}.dump();
  };
}

// The records of a file as it is on disk now.
int FileRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  for (auto p = text.find("<EOR>"); p != std::string::npos; p = text.find("<EOR>", p + 1)) ++n;
  return n;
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

// Every row of the open log, page by page, normalised as Rows does.
std::vector<json> AllRows(const ServerProcess& srv) {
  std::vector<json> rows;
  for (int offset = 0;; offset += 1000) {
    auto page = Call(srv, "GET", "/api/log/qsos/page?offset=" + std::to_string(offset) + "&limit=1000");
    if (page["rows"].empty()) break;
    for (auto r : page["rows"]) {
      for (const char* k : {"rowNum", "masterIndex", "rowId", "modified"}) r.erase(k);
      if (r["spc"] == "") r["spc"] = "UNK";
      rows.push_back(r);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return rows;
}

// Replaces the open log with the newest journal session's log.
void RecoverNewestSession(const ServerProcess& srv) {
  auto sessions = Call(srv, "GET", "/api/journal/sessions");
  ASSERT_FALSE(sessions["sessions"].empty()) << "no journal session: " << sessions;
  auto rec = Call(srv, "POST", "/api/journal/recover", {{"session", sessions["sessions"][0]["dirName"]}});
  ASSERT_TRUE(rec["success"]) << rec;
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
  json ids = json::array();
  for (auto& m : missing["missing"]) ids.push_back(m["id"]);
  auto restored = Call(again, "POST", "/api/journal/restore", {{"ids", ids}, {"session", ""}});
  EXPECT_EQ(restored["restored"], 4) << restored;
  auto afterRestore = Rows(again);
  for (const auto& row : before)
    EXPECT_NE(std::find(afterRestore.begin(), afterRestore.end(), row), afterRestore.end()) << row;

  // Recovering the killed run's session gives the log exactly as it was before the kill (the
  // restore is journaled in a session of this run, listed first).
  auto sessions = Call(again, "GET", "/api/journal/sessions");
  ASSERT_EQ(sessions["sessions"].size(), 2u) << sessions;
  EXPECT_EQ(sessions["sessions"][1]["logName"], "station");
  auto rec = Call(again, "POST", "/api/journal/recover", {{"session", sessions["sessions"][1]["dirName"]}});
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

// A revert is a change like any other: after a kill the journal gives back the log as the
// reverts left it, not the edits and the add they undid.
TEST(JournalCrash, RevertsStayRevertedAfterKill) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  std::ofstream(log) << "saved log <EOH>\n" << CrashRecord("QX1AAA", "20260101") << CrashRecord("QX1BBB", "20260102");
  std::vector<json> saved;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    saved = Rows(srv);
    json comment = AddInput("QX1AAA", "2026-01-01", "12:00");
    comment["comment"] = "changed";
    comment["index"] = IndexOf(srv, "QX1AAA");
    ASSERT_EQ(Call(srv, "PUT", "/api/qsos/" + std::to_string(comment["index"].get<int>()), comment)["message"], "QSO updated");
    // An edit that gives the QSO another identity (call) is undone under its first one.
    json renamed = AddInput("QX1BBC", "2026-01-02", "12:00");
    renamed["index"] = IndexOf(srv, "QX1BBB");
    ASSERT_EQ(Call(srv, "PUT", "/api/qsos/" + std::to_string(renamed["index"].get<int>()), renamed)["message"], "QSO updated");
    ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QX1NEW", "2026-01-03", "10:00"))["message"], "QSO added");

    const std::pair<const char*, const char*> reverts[] = {
        {"QX1NEW", "New QSO removed"}, {"QX1AAA", "QSO restored to original"}, {"QX1BBC", "QSO restored to original"}};
    for (const auto& [call, message] : reverts) {
      auto r = Call(srv, "POST", "/api/qsos/" + std::to_string(IndexOf(srv, call)) + "/revert", json::object());
      EXPECT_EQ(r["message"], message) << call << ": " << r;
      EXPECT_FALSE(r.contains("warning")) << r;
    }
    ASSERT_EQ(Rows(srv), saved);
    srv.StopWith(SIGKILL);
  }

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  ASSERT_TRUE(Call(again, "POST", "/api/files/load", {{"path", log}})["success"]);
  auto missing = Call(again, "GET", "/api/journal/missing");
  EXPECT_EQ(missing["count"], 0) << "offered what a revert undid: " << missing;
  RecoverNewestSession(again);
  EXPECT_EQ(Rows(again), saved);
}

// The tools that change many QSOs journal what they change: after a kill the member numbers are
// back, whether the tool wrote a record per QSO (a few QSOs) or a new session's snapshot (most of
// a large log).
TEST(JournalCrash, MemberNumbersComeBackAfterKill) {
  struct Case {
    const char* name;
    int qsos;  // CW QSOs with members, one per minute
  };
  const Case cases[] = {{"a record per QSO", 3}, {"a snapshot", 2400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string journal = work.path() + "/journal";
    const std::string log = work.path() + "/station.adi";
    const std::string roster = work.path() + "/roster.txt";
    std::ofstream(roster) << GenerateRoster(30);
    {
      std::ofstream out(log);
      out << "saved log <EOH>\n";
      for (int i = 0; i < c.qsos; ++i) {
        const std::string call = GeneratedCall(1 + i % 30);
        const std::string time = HHMM(i % 1440);
        out << "<CALL:" << call.size() << ">" << call << "<QSO_DATE:8>202601" << (10 + i / 1440)
            << "<TIME_ON:4>" << time.substr(0, 2) + time.substr(3) << "<BAND:3>20m<MODE:2>CW<EOR>\n";
      }
      out << CrashRecord("QX9ZZZ", "20260101");  // no member: marked NONE
    }
    std::vector<json> numbered;
    {
      ServerProcess srv;
      ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
      ASSERT_TRUE(Call(srv, "POST", "/api/membership/load", {{"path", roster}})["success"]);
      ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
      auto r = Call(srv, "POST", "/api/tools/add-velt-numbers", {{"scope", "all-cw"}});
      ASSERT_TRUE(r["success"]) << r;
      EXPECT_EQ(r["updated"], c.qsos + 1) << r;
      EXPECT_FALSE(r.contains("warning")) << r;
      numbered = AllRows(srv);
      ASSERT_EQ(numbered.size(), static_cast<std::size_t>(c.qsos + 1));
      EXPECT_NE(numbered.front()["velt"], "");
      srv.StopWith(SIGKILL);
    }
    ServerProcess again;
    ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
    RecoverNewestSession(again);
    EXPECT_EQ(AllRows(again), numbered);
  }
}

TEST(JournalCrash, FilledGridsComeBackAfterKill) {
  QrzStub qrz;
  qrz.User("op1", "pw 1");
  qrz.Record("QX1AAA", {{"grid", "FN42"}});
  qrz.Record("QX1BBB", {{"grid", "EM12"}});
  ::setenv("VELTLOGGER_QRZ_URL", qrz.Base().c_str(), 1);
  ::setenv("VELTLOGGER_CA_FILE", TestCAFile().c_str(), 1);
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  std::ofstream(log) << "saved log <EOH>\n" << CrashRecord("QX1AAA", "20260101") << CrashRecord("QX1BBB", "20260102");
  std::vector<json> filled;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    auto settings = Call(srv, "GET", "/api/settings");
    settings.erase("qrzPasswordSet");
    settings["qrzEnabled"] = true;
    settings["qrzUsername"] = "op1";
    settings["qrzPassword"] = "pw 1";
    Call(srv, "POST", "/api/settings", settings);
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    auto started = Call(srv, "POST", "/api/qrz/fill-grids/start", {{"resume", false}});
    ASSERT_TRUE(started.value("active", false)) << started;
    json status;
    ASSERT_TRUE(WaitUntil([&] {
      status = Call(srv, "GET", "/api/qrz/fill-grids/status");
      return !status.value("active", true);
    })) << status;
    EXPECT_EQ(status["updated"], 2) << status;
    EXPECT_FALSE(status.contains("notKept")) << status;
    filled = Rows(srv);
    ASSERT_EQ(filled[0]["grid"], "FN42");
    srv.StopWith(SIGKILL);
  }
  ::unsetenv("VELTLOGGER_QRZ_URL");
  ::unsetenv("VELTLOGGER_CA_FILE");
  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  RecoverNewestSession(again);
  EXPECT_EQ(Rows(again), filled);
}

// A grid fill over most of a large log is one change to the journal: a session holding the whole
// log when the run ends, not a record a row; after a kill that session gives the filled log back.
TEST(JournalCrash, AGridFillOverALargeLogIsJournaledAsOneSnapshot) {
  QrzStub qrz;
  qrz.User("op1", "pw 1");
  qrz.Record("QX1AAA", {{"grid", "FN42"}});
  qrz.Record("QX1BBB", {{"grid", "EM12"}});
  ::setenv("VELTLOGGER_QRZ_URL", qrz.Base().c_str(), 1);
  ::setenv("VELTLOGGER_CA_FILE", TestCAFile().c_str(), 1);
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  constexpr int kQSOs = 2400;
  {
    std::ofstream out(log);
    out << "saved log <EOH>\n";
    for (int i = 0; i < kQSOs; ++i) {
      const std::string time = HHMM(i % 1440);
      out << "<CALL:6>" << (i % 2 ? "QX1BBB" : "QX1AAA") << "<QSO_DATE:8>202601" << (10 + i / 1440)
          << "<TIME_ON:4>" << time.substr(0, 2) + time.substr(3) << "<BAND:3>20m<MODE:2>CW<EOR>\n";
    }
  }
  const auto logBytes = fs::file_size(log);
  std::vector<json> filled;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    auto settings = Call(srv, "GET", "/api/settings");
    settings.erase("qrzPasswordSet");
    settings["qrzEnabled"] = true;
    settings["qrzUsername"] = "op1";
    settings["qrzPassword"] = "pw 1";
    Call(srv, "POST", "/api/settings", settings);
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    auto started = Call(srv, "POST", "/api/qrz/fill-grids/start", {{"resume", false}});
    ASSERT_TRUE(started.value("active", false)) << started;
    json status;
    ASSERT_TRUE(WaitUntil([&] {
      status = Call(srv, "GET", "/api/qrz/fill-grids/status");
      return !status.value("active", true);
    })) << status;
    EXPECT_EQ(status["updated"], kQSOs) << status;
    EXPECT_FALSE(status.contains("notKept")) << status;
    filled = AllRows(srv);
    ASSERT_EQ(filled.size(), static_cast<std::size_t>(kQSOs));

    std::uintmax_t journalBytes = 0, snapshotBytes = 0;
    for (auto& e : fs::recursive_directory_iterator(journal)) {
      if (e.path().filename() == "journal.adi") journalBytes += e.file_size();
      if (e.path().filename() == "snapshot.adi") snapshotBytes += e.file_size();
    }
    std::cerr << "log " << logBytes << " bytes; after the fill: journal records " << journalBytes
              << " bytes, snapshots " << snapshotBytes << " bytes\n";
    EXPECT_LT(journalBytes, logBytes / 10) << "the fill wrote a record a row";
    EXPECT_LT(snapshotBytes, logBytes * 3) << "more than a snapshot or two";
    srv.StopWith(SIGKILL);
  }
  ::unsetenv("VELTLOGGER_QRZ_URL");
  ::unsetenv("VELTLOGGER_CA_FILE");
  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  RecoverNewestSession(again);
  EXPECT_EQ(AllRows(again), filled);
}

// On a full disk a revert and a tool are answered as changes that stand but are in no file.
TEST(JournalCrash, AFullDiskRevertAndToolSayWhatWasNotKept) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/station.adi";
  const std::string roster = work.path() + "/roster.txt";
  std::ofstream(roster) << GenerateRoster(30);
  {
    std::ofstream out(log);
    out << "saved log <EOH>\n";
    for (int i = 1; i <= 30; ++i) out << CrashRecord(GeneratedCall(i), "20260101");
  }
  ::signal(SIGXFSZ, SIG_IGN);
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
  ASSERT_TRUE(Call(srv, "POST", "/api/membership/load", {{"path", roster}})["success"]);
  ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
  const std::string call = GeneratedCall(1);
  json edit = AddInput(call, "2026-01-01", "12:00");
  edit["comment"] = "kept";
  edit["index"] = IndexOf(srv, call);
  ASSERT_EQ(Call(srv, "PUT", "/api/qsos/" + std::to_string(edit["index"].get<int>()), edit)["message"], "QSO updated");
  fs::path file;
  for (auto& e : fs::recursive_directory_iterator(journal))
    if (e.path().filename() == "journal.adi") file = e.path();
  ASSERT_FALSE(file.empty());
  // Room for no more record, and no room for a new session's snapshot.
  rlimit lim{static_cast<rlim_t>(fs::file_size(file) + 100), RLIM_INFINITY};
  ASSERT_EQ(::prlimit(srv.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);

  auto revert = Call(srv, "POST", "/api/qsos/" + std::to_string(IndexOf(srv, call)) + "/revert", json::object());
  EXPECT_TRUE(revert["success"]) << revert;
  EXPECT_EQ(revert["message"], "QSO restored to original but not kept on disk");
  EXPECT_NE(revert.value("warning", "").find("free some disk space, then save the log"), std::string::npos) << revert;

  auto numbers = Call(srv, "POST", "/api/tools/add-velt-numbers", {{"scope", "all-cw"}});
  EXPECT_TRUE(numbers["success"]) << numbers;
  EXPECT_EQ(numbers["updated"], 30);
  EXPECT_NE(numbers.value("warning", "").find("could not be written to disk (journal: "), std::string::npos) << numbers;
  // The changes stand in the open log.
  EXPECT_NE(Rows(srv)[0]["velt"], "");
}

// The recovery window names the QSOs it restores: a QSO that came back another way since the
// list was shown moves no other QSO into its place.
TEST(JournalCrash, RestoreBringsBackTheQSOTickedAfterAMerge) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    for (const char* call : {"QX6AAA", "QX6BBB", "QX6CCC"})
      ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput(call, "2026-01-01", HHMM(600 + call[5] - 'A')))["message"],
                "QSO added");
    srv.StopWith(SIGKILL);
  }
  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  auto missing = Call(again, "GET", "/api/journal/missing");
  ASSERT_EQ(missing["count"], 3) << missing;
  std::map<std::string, json> idOf;
  for (auto& m : missing["missing"]) idOf[m["call"].get<std::string>()] = m["id"];
  ASSERT_EQ(idOf.size(), 3u);

  // A merge brings QX6AAA back while the list is shown.
  const std::string merged = "<EOH>\n<CALL:6>QX6AAA<QSO_DATE:8>20260101<TIME_ON:4>1000<BAND:3>20m<MODE:2>CW<EOR>\n";
  const std::string b = "----velt-boundary";
  auto up = again.Http("POST", "/api/files/merge",
                       "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"other.adi\"\r\n" +
                           "Content-Type: application/octet-stream\r\n\r\n" + merged + "\r\n--" + b + "--\r\n",
                       {{"Content-Type", "multipart/form-data; boundary=" + b}});
  ASSERT_EQ(json::parse(up.body)["addedCount"], 1) << up.body;

  auto r = Call(again, "POST", "/api/journal/restore", {{"ids", json::array({idOf["QX6BBB"]})}, {"session", ""}});
  EXPECT_TRUE(r["success"]) << r;
  EXPECT_EQ(r["restored"], 1);
  std::set<std::string> calls;
  for (auto& row : Rows(again)) calls.insert(row["call"].get<std::string>());
  EXPECT_EQ(calls, (std::set<std::string>{"QX6AAA", "QX6BBB"}));

  // QX6AAA is no longer missing: refused, and nothing else comes in its place.
  auto stale = Call(again, "POST", "/api/journal/restore", {{"ids", json::array({idOf["QX6AAA"]})}, {"session", ""}});
  EXPECT_FALSE(stale["success"]) << stale;
  EXPECT_EQ(stale["restored"], 0);
  EXPECT_EQ(stale["message"], "Restored 0 of 1 QSOs; no longer missing or changed since the list was shown: QX6AAA");
  EXPECT_EQ(Rows(again).size(), 2u);
}

// With the log saved after every change, a merge and a restore of missing QSOs reach the log file
// like any other change of its QSOs.
TEST(JournalCrash, MergeAndRestoreAreSavedWhenEveryChangeIs) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/mine.adi";
  const std::string other = work.path() + "/other.adi";
  std::ofstream(log) << "saved log <EOH>\n" << CrashRecord("QX5AAA", "20260101") << CrashRecord("QX5BBB", "20260102");
  std::ofstream(other) << "<EOH>\n" << CrashRecord("QX5AAA", "20260101") << CrashRecord("QX5MRG", "20260103");
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QX5RST", "2026-01-04", "10:00"))["message"], "QSO added");
    srv.StopWith(SIGKILL);
  }
  ASSERT_EQ(FileRecords(log), 2);

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal, true))) << again.Stderr();
  ASSERT_TRUE(Call(again, "POST", "/api/files/load", {{"path", log}})["success"]);
  auto merged = Call(again, "POST", "/api/files/merge-path", {{"path", other}});
  ASSERT_EQ(merged["message"], "Added 1 QSO, skipped 1 duplicate") << merged;
  EXPECT_TRUE(WaitUntil([&] { return FileRecords(log) == 3; })) << "the merge was not saved";

  auto missing = Call(again, "GET", "/api/journal/missing");
  ASSERT_EQ(missing["count"], 1) << missing;
  auto restored = Call(again, "POST", "/api/journal/restore", {{"ids", {missing["missing"][0]["id"]}}, {"session", ""}});
  ASSERT_EQ(restored["restored"], 1) << restored;
  EXPECT_TRUE(WaitUntil([&] { return FileRecords(log) == 4; })) << "the restore was not saved";
  EXPECT_TRUE(WaitUntil([&] { return !Call(again, "GET", "/api/log/changes")["hasChanges"].get<bool>(); }));
}

// QSOs of one call, date, time on and band are each kept: a time typed to the minute, a station
// worked again, a QSO entered twice. After a kill both recovery routes give every one of them back.
TEST(JournalCrash, QSOsOfOneIdentityAllComeBackAfterKill) {
  TempDir work;
  const std::string journal = work.path() + "/journal";
  const std::string log = work.path() + "/mine.adi";
  std::ofstream(log) << "saved log <EOH>\n" << CrashRecord("QX3AAA", "20260101") << CrashRecord("QX3BBB", "20260101");
  std::vector<json> before;
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.Start({}, JournalSettings(journal))) << srv.Stderr();
    ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
    json again = AddInput("QX3AAA", "2026-01-01", "12:00");
    again["comment"] = "worked again";
    ASSERT_EQ(Call(srv, "POST", "/api/qsos", again)["message"], "QSO added");
    ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QX3AAA", "2026-01-01", "12:00"))["message"], "QSO added");
    ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QX3AAA", "2026-01-01", "12:00"))["message"], "QSO added");
    // An edit and a deletion reach the QSO they name, not another of its identity.
    const int b = IndexOf(srv, "QX3BBB");
    json renamed = AddInput("QX3AAA", "2026-01-01", "12:00");
    renamed["comment"] = "was QX3BBB";
    renamed["index"] = b;
    ASSERT_EQ(Call(srv, "PUT", "/api/qsos/" + std::to_string(b), renamed)["message"], "QSO updated");
    auto rows = Call(srv, "GET", "/api/log/qsos/page?offset=0&limit=10")["rows"];
    int worked = -1;
    for (auto& r : rows)
      if (r["comment"] == "worked again") worked = r["masterIndex"].get<int>();
    json edit = AddInput("QX3AAA", "2026-01-01", "12:00");
    edit["comment"] = "worked again, edited";
    edit["index"] = worked;
    ASSERT_EQ(Call(srv, "PUT", "/api/qsos/" + std::to_string(worked), edit)["message"], "QSO updated");
    before = Rows(srv);
    ASSERT_EQ(before.size(), 5u);
    srv.StopWith(SIGKILL);
  }

  ServerProcess again;
  ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
  ASSERT_TRUE(Call(again, "POST", "/api/files/load", {{"path", log}})["success"]);
  auto missing = Call(again, "GET", "/api/journal/missing");
  ASSERT_EQ(missing["count"], 4) << missing;
  json ids = json::array();
  for (auto& m : missing["missing"]) ids.push_back(m["id"]);
  auto restored = Call(again, "POST", "/api/journal/restore", {{"ids", ids}, {"session", ""}});
  EXPECT_EQ(restored["restored"], 4) << restored;
  // The file's QX3BBB stays beside its edited self, which the journal holds as a QX3AAA.
  auto afterRestore = Rows(again);
  for (const auto& row : before)
    EXPECT_NE(std::find(afterRestore.begin(), afterRestore.end(), row), afterRestore.end()) << row;
  EXPECT_EQ(afterRestore.size(), 6u);
  EXPECT_EQ(Call(again, "GET", "/api/journal/missing")["count"], 0);

  auto sessions = Call(again, "GET", "/api/journal/sessions");
  ASSERT_EQ(sessions["sessions"].size(), 2u) << sessions;
  auto rec = Call(again, "POST", "/api/journal/recover", {{"session", sessions["sessions"][1]["dirName"]}});
  ASSERT_TRUE(rec["success"]) << rec;
  EXPECT_EQ(rec["qsoCount"], 5);
  EXPECT_EQ(Rows(again), before);
}

// A large log's first session stands on the log file itself (a link) until its own copy is
// written. When that copy cannot be written, or the program is killed first, another program
// may still write the log file in place: recovery then never passes that file off as the log. The
// next start gives a session whose link still holds the bytes read its own copy, and marks the one
// whose link changed, which then offers the QSOs it recorded alone.
TEST(JournalCrash, ALogFileWrittenInPlaceIsNeverRecoveredAsTheLog) {
  enum class Write { kNone, kTruncate, kRewriteFirstHalf, kAppend };
  struct Case {
    const char* name;
    Write write;
    bool beforeKill;  // while the session stands on the file, else between the kill and the start
  };
  const Case cases[] = {{"untouched", Write::kNone, false},
                        {"truncated before the kill", Write::kTruncate, true},
                        {"first half rewritten after the kill", Write::kRewriteFirstHalf, false},
                        {"a QSO appended after the kill", Write::kAppend, false}};
  ::signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string journal = work.path() + "/journal";
    const std::string log = work.path() + "/big.adi";
    constexpr int kQSOs = 6000;
    ASSERT_TRUE(bench::WriteLog(log, {.seed = 11, .qsos = kQSOs}));
    auto writeInPlace = [&] {
      std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
      const auto size = fs::file_size(log);
      switch (c.write) {
        case Write::kNone:
          return;
        case Write::kTruncate:
          fs::resize_file(log, 4096);
          return;
        case Write::kRewriteFirstHalf: {
          std::string text(size / 2, '\0');
          f.read(text.data(), static_cast<std::streamsize>(text.size()));
          std::replace(text.begin(), text.end(), 'Q', 'X');
          f.seekp(0);
          f.write(text.data(), static_cast<std::streamsize>(text.size()));
          return;
        }
        case Write::kAppend:
          f.seekp(0, std::ios::end);
          f << CrashRecord("QX9OTH", "20260105");
          return;
      }
    };
    std::string session;
    {
      ServerProcess srv;
      ASSERT_TRUE(srv.Start({"--verbose"}, JournalSettings(journal))) << srv.Stderr();
      ASSERT_TRUE(Call(srv, "POST", "/api/files/load", {{"path", log}})["success"]);
      // A disk with room for a record but not for the copy of the log.
      rlimit lim{64 << 10, RLIM_INFINITY};
      ASSERT_EQ(::prlimit(srv.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
      ASSERT_EQ(Call(srv, "POST", "/api/qsos", AddInput("QX9NEW", "2027-01-01", "10:00"))["message"], "QSO added");
      auto listed = Call(srv, "GET", "/api/journal/sessions")["sessions"];
      ASSERT_EQ(listed.size(), 1u) << listed;
      session = listed[0]["dirName"];
      ASSERT_TRUE(WaitUntil([&] { return srv.Stderr().find("not written") != std::string::npos; })) << srv.Stderr();
      ASSERT_TRUE(fs::exists(fs::path(journal) / "sessions" / session / "base.adi"));
      if (c.beforeKill) writeInPlace();
      srv.StopWith(SIGKILL);
    }
    if (!c.beforeKill) writeInPlace();
    // What a copy killed half-way leaves.
    const fs::path folder = fs::path(journal) / "sessions" / session;
    std::ofstream(folder / "snapshot.adi.Ab12Cd.tmp") << "half a copy";

    ServerProcess again;
    ASSERT_TRUE(again.Start({}, JournalSettings(journal))) << again.Stderr();
    EXPECT_FALSE(fs::exists(folder / "base.adi")) << "the link outlives the start";
    EXPECT_FALSE(fs::exists(folder / "snapshot.adi.Ab12Cd.tmp"));
    auto listed = Call(again, "GET", "/api/journal/sessions")["sessions"];
    ASSERT_EQ(listed.size(), 1u) << listed;
    auto rec = Call(again, "POST", "/api/journal/recover", {{"session", session}});
    ASSERT_TRUE(rec["success"]) << rec;
    if (c.write == Write::kNone) {
      EXPECT_GE(listed[0]["snapshotQSOs"].get<int>(), kQSOs) << listed;
      EXPECT_FALSE(listed[0].contains("snapshotLost")) << listed;
      EXPECT_TRUE(fs::exists(folder / "snapshot.adi"));
      EXPECT_EQ(rec["qsoCount"], kQSOs + 1) << rec;
      EXPECT_EQ(rec["message"], "Recovered from session");
    } else {
      EXPECT_EQ(listed[0].value("snapshotLost", false), true) << listed;
      EXPECT_EQ(rec["qsoCount"], 1) << rec;
      EXPECT_NE(rec["message"].get<std::string>().find("changed by another program"), std::string::npos) << rec;
      auto rows = Call(again, "GET", "/api/log/qsos/page?offset=0&limit=10")["rows"];
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0]["call"], "QX9NEW");
    }
  }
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
