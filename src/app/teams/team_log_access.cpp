/*
 * Locates a session's team log by path and answers for its QSOs from one of two sources. PathOf
 * derives the file from the session's snapshot, and IsOpen compares it with the open log's path as
 * plain strings, which works because both went through AbsPath. On a match the rows come from the
 * log book, otherwise from the file on disk, and the flag in the result is true for the file.
 */
#include "app/teams/team_log_access.h"

#include <filesystem>

#include "app/log.h"
#include "app/logbook/log_book.h"
#include "app/settings/settings_component.h"
#include "teams/team_log.h"
#include "teams/token_file.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

// Normalizes by text alone: "/data/x/../Teams/a" becomes "/data/Teams/a", but symbolic links are
// not resolved. Empty stays empty, which callers read as no file, and a path that cannot be made
// absolute comes back unchanged.
std::string AbsPath(const std::string& p) {
  if (p.empty()) return {};
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

}  // namespace

std::string TeamLogAccess::Dir() const {
  return (fs::path(settings_.dataDirectory()) / teams::kTeamsFolderName).string();
}

std::string TeamLogAccess::OpenLogPath() const { return AbsPath(logBook_.GetFilePath()); }

std::string TeamLogAccess::PathOf(const teams::SessionSnapshot& snap) const {
  if (!snap.Session) return {};
  const auto& w = snap.Session->Event;
  return AbsPath(teams::teamsTeamLogPath(Dir(), w.Label, snap.Station, w.Start));
}

bool TeamLogAccess::IsOpen(const std::shared_ptr<teams::Session>& s) const {
  if (!s) return false;
  std::string path = PathOf(s->Snapshot());
  // Without the empty test, a session outside an event and an open log without a file would both
  // give "" and pass as the same log.
  return !path.empty() && path == OpenLogPath();
}

std::optional<model::QSOList> TeamLogAccess::fileQSOs(const std::shared_ptr<teams::Session>& s,
                                                      teams::TimePoint start, teams::TimePoint end) const {
  if (!s) return std::nullopt;
  std::string path = PathOf(s->Snapshot());
  if (path.empty()) return std::nullopt;
  auto read = teams::teamsReadTeamLogFile(path, start, end);
  // No value means the file could not be read, which callers can tell from a window without QSOs.
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<teams::SessionQSOs> TeamLogAccess::WindowQSOs(const std::shared_ptr<teams::Session>& s,
                                                            teams::TimePoint start, teams::TimePoint end) const {
  if (IsOpen(s)) {
    return logBook_.Read([&](const OpenLogView& v) {
      return teams::SessionQSOs{teams::teamsWindowQSOs(v.rows(), start, end), false};
    });
  }
  auto read = fileQSOs(s, start, end);
  if (!read) return std::nullopt;
  return teams::SessionQSOs{std::move(*read), true};
}

std::optional<teams::WindowCounts> TeamLogAccess::CountsByOperator(const std::shared_ptr<teams::Session>& s,
                                                               teams::TimePoint start, teams::TimePoint end,
                                                               teams::TimePoint now) const {
  // The open team log is counted where it lies: the Teams window reads the state every second
  // while a burst of records grows the log, and a copy per read would grow with it.
  if (IsOpen(s)) {
    return logBook_.Read([&](const OpenLogView& v) {
      return teams::WindowCounts{teams::teamsOperatorCounts(v.rows(), start, end, now), false};
    });
  }
  auto read = fileQSOs(s, start, end);
  if (!read) return std::nullopt;
  return teams::WindowCounts{teams::teamsOperatorCounts(*read, start, end, now), true};
}

bool TeamLogAccess::EditOpenLog(const std::string& path, const std::function<void(teams::OpenLogEdit&)>& fn) {
  bool open = false;
  // The replicator saves the team log itself and reports how that went.
  const model::Kept kept = logBook_.Edit(
      [&](LogEdit& e) {
        // Compared within the edit, so that the log checked is the log fn changes. On a mismatch
        // the edit ends without touching it.
        if (AbsPath(e.log().FilePath) != AbsPath(path)) return;
        open = true;
        teams::OpenLogEdit te{e.whole(), e.tracker(), e.orderField(), e.orderDirection()};
        fn(te);
        e.Rewrote();
      },
      EditOptions{.save = EditOptions::Save::kNone});
  if (!kept.kept()) Logf("teams: the teammates' records are in no file yet: {}", kept.cause());
  // Tells only whether fn ran: a log that could not be kept is reported above and still gives
  // true.
  return open;
}

}  // namespace velt::app
