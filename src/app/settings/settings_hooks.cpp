#include "app/settings/settings_hooks.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "app/logfiles/recent_files.h"
#include "membership/member_search.h"
#include "model/fields.h"
#include "model/text.h"

extern char** environ;

namespace velt::app {

void trimRecentFiles(App& app) {
  std::lock_guard lk(app.recentMu);
  const std::string dir = app.dataDirectory();
  auto list = readRecentList(dir);
  const int cap = app.LoadConfig()->maxRecentLogs;
  if (cap < 0 || static_cast<int>(list.size()) <= cap) return;
  list.resize(static_cast<size_t>(cap));
  writeRecentList(dir, list);
}

void invalidateQRZClient(App& app) { app.lookups->invalidateQRZClient(); }

nlohmann::ordered_json ToJSON(const OperatorInfoResult& r) {
  return {{"success", r.success},         {"message", r.message},       {"callsign", r.callsign},
          {"firstName", r.firstName},     {"lastName", r.lastName},     {"veltNr", r.veltNr},
          {"qth", r.qth},                 {"spc", r.spc},               {"dxCode", r.dxCode},
          {"dxcc", r.dxcc},               {"joinedDate", r.joinedDate}, {"kestrelDate", r.kestrelDate},
          {"ospreyDate", r.ospreyDate},   {"tx8Date", r.tx8Date},       {"falconDate", r.falconDate}};
}

namespace {

// A roster date ("05 Mar 2019", "5 Mar 2019" or "2019-03-05") as YYYY-MM-DD; empty otherwise.
std::string RosterDateText(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string s = model::Trim(text);
  int y = 0, m = 0, d = 0;
  char mon[4] = {};
  if (s.size() == 10 && std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3) {
    // taken as written
  } else if (std::sscanf(s.c_str(), "%2d %3s %4d", &d, mon, &y) == 3) {
    for (int i = 0; i < 12; ++i)
      if (kMonths[i] == mon) m = i + 1;
  }
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

}  // namespace

OperatorInfoResult GetOperatorInfo(App& app) {
  auto cfg = app.LoadConfig();
  auto date = [](const std::string& text) { return model::ParseDate(RosterDateText(text)); };
  membership::OperatorSettings in{cfg->apMyCallsign, cfg->myCallsign, cfg->apMyFirstName, cfg->apMyLastName,
                                  cfg->apMyVELT,     cfg->apMyQTH,    cfg->apMySPC,        date(cfg->apMbrDate),
                                  date(cfg->apKestDate), date(cfg->apTX8Date)};
  auto db = app.GetMemberDB();
  auto m = membership::GetOperatorInfo(in, db.get());
  return {m.Success,     m.Message,   m.Callsign,    m.FirstName,   m.LastName,   m.VELTNr,
          m.QTH,         m.SPC,       m.DXCode,      m.DXCC,        m.JoinedDate, m.KestrelDate,
          m.OspreyDate,  m.Tx8Date,   m.FalconDate};
}

std::expected<void, std::string> refreshNearbySpotters(App& app) { return app.spots->refreshNearbySpotters(); }

void rebuildSpotProcessor(App& app) { app.spots->rebuildSpotProcessor(); }

void RestartSkedPollerForConfig(App& app) {
  if (!app.wsHub.HasWindowType("skimmer")) return;
  app.StopSkedPoller();
  app.StartSkedPoller();
  if (!app.wsHub.HasWindowType("skimmer")) app.StopSkedPoller();
}

void onOperatorCallsignChanged(App& app) { app.spots->onOperatorCallsignChanged(); }

namespace {

struct ChooserRun {
  bool started = false;
  int status = -1;  // exit status when it ended normally
  std::string out;
};

// Runs the program with its arguments (no shell) and collects its output.
ChooserRun RunChooser(const std::vector<std::string>& args) {
  ChooserRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return run;
  }
  run.started = true;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      run.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) run.status = WEXITSTATUS(st);
  return run;
}

}  // namespace

std::expected<std::string, std::string> openDirectoryDialogPlatform(const std::string& title) {
  const std::vector<std::vector<std::string>> choosers = {
      {"zenity", "--file-selection", "--directory", "--title=" + title},
      {"kdialog", "--getexistingdirectory", ".", "--title", title},
  };
  for (const auto& args : choosers) {
    auto run = RunChooser(args);
    if (!run.started) continue;
    if (run.status == 0) {
      while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == '\r')) run.out.pop_back();
      return run.out;
    }
    if (run.status == 1) return std::string{};  // the user cancelled
    return std::unexpected(args[0] + " failed with exit status " + std::to_string(run.status));
  }
  return std::unexpected(std::string("no folder chooser found (zenity or kdialog)"));
}

}  // namespace velt::app
