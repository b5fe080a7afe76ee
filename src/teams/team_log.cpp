/*
 * Decides whether a team event may be joined and when it ends, creates the log file for it, and
 * words the messages of joining and of switching back. Apart from JoinedEvent, which the caller
 * owns, nothing here holds state: the functions work from their arguments and the time passed in.
 * teamsJoinEnd gives the end that a join records, and teamsJoinedWindowEnded later tests that
 * record against the clock and the relay's session. Window ends are exclusive throughout, so an
 * event is over at the very instant of its end.
 */
#include "teams/team_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "adif/sink.h"
#include "adif/writer.h"
#include "model/qso.h"
#include "teams/event_windows.h"
#include "util/files.h"

namespace velt::teams {

namespace fs = std::filesystem;

void JoinedEvent::Join(const EventWindow& window, TimePoint end, const std::optional<EventWindow>& vaunt) {
  EventOn = true;
  JoinedEnd = end;
  JoinedLabel = window.Label;
  VauntWindow = vaunt;
}

void JoinedEvent::ClearWindow() {
  EventOn = false;
  // The zero end, like EventOn being false, makes teamsJoinedWindowEnded answer false, so a
  // cleared record cannot end a second time.
  JoinedEnd = {};
  JoinedLabel.clear();
  VauntWindow.reset();
}

std::string teamsJoinRefusal(const std::optional<SessionInfo>& relaySession, const EventWindow& window, TimePoint now) {
  // A relay session stands in the way only while it still runs and has another label. With an end
  // of 20:00, a join at 19:59 is refused and one at 20:00 goes ahead.
  if (!relaySession || !(now < relaySession->Event.End) || relaySession->Event.Label == window.Label) return {};
  return "Your team is already operating in " + relaySession->Event.Label + ". Join that event with your team instead.";
}

TimePoint teamsJoinEnd(const EventWindow& window, const std::optional<SessionInfo>& relaySession) {
  TimePoint end = window.End;
  // A session can lengthen the window but not shorten it: for a window ending 20:00, a session end
  // of 20:30 gives 20:30, and one of 19:30 leaves 20:00.
  if (relaySession && relaySession->Event.Label == window.Label && relaySession->Event.End > end)
    end = relaySession->Event.End;
  return end;
}

bool teamsJoinedWindowEnded(const JoinedEvent& joined, const std::optional<SessionInfo>& relaySession, TimePoint now) {
  // Without the test for zero, a join with no recorded end would compare as long past and count as
  // ended at once.
  if (!joined.EventOn || joined.JoinedEnd == TimePoint{}) return false;
  TimePoint end = joined.JoinedEnd;
  if (relaySession && relaySession->Event.Label == joined.JoinedLabel && relaySession->Event.End > end)
    end = relaySession->Event.End;
  return !(now < end);
}

std::string teamsUnsavedRefusal(bool openLogModified, bool discard) {
  return openLogModified && !discard ? kSaveFirst : "";
}

std::string teamsJoinedMessage(std::string_view station) { return fmt::format("Loaded team log for {}", station); }

std::string teamsOpenFailedMessage(std::string_view error) {
  return fmt::format("Could not open the team log: {}. You are joined Single Op; fix the problem and rejoin with your team.",
                     error);
}

std::string teamsTeamLogPath(std::string_view teamsDir, std::string_view label, std::string_view station,
                             TimePoint start) {
  fs::path p = fs::path(teamsDir) / teamsTeamLogFileName(label, station, start);
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // When the absolute path cannot be found, the joined path is returned as it is. Otherwise "."
  // and ".." are folded by text alone, without resolving links.
  return ec ? p.string() : abs.lexically_normal().string();
}

std::expected<void, std::string> teamsCreateTeamLog(const std::string& path, std::string_view station) {
  if (auto ok = util::CheckPath(path); !ok) return std::unexpected("could not create the team log file: " + ok.error().message);
  std::error_code ec;
  // symlink_status does not follow a link, so even a link whose target is gone counts as existing
  // and is not replaced.
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  fs::path dir = fs::path(path).parent_path();
  // A bare file name has no parent folder, and there is then nothing to create.
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    // The error code decides here, because create_directories also returns false when the folder
    // is already there.
    if (ec) return std::unexpected("could not create the Teams folder: " + ec.message());
  }
  model::LogFile log = model::NewLogFile();
  log.StationCallsign = std::string(station);
  log.TeamLog = true;
  auto written = util::WriteFileAtomic(path, util::AtomicWriteOptions{.mode = 0600},
                                       [&](int fd) -> std::expected<void, std::string> {
                                         adif::FileSink sink(fd);
                                         std::error_code werr;
                                         if (auto w = adif::WriteADIF(sink, log); !w)
                                           werr = std::make_error_code(std::errc::io_error);
                                         // The sink is flushed even after a failed write, but the
                                         // first error is the one reported.
                                         if (auto f = sink.Flush(); f && !werr) werr = f;
                                         if (werr) return std::unexpected(werr.message());
                                         return {};
                                       });
  if (!written) return std::unexpected("could not create the team log file: " + written.error().message);
  return {};
}

TeamsNotice teamsSwitchBackNotice(std::string_view reason, SwitchBackOutcome outcome, std::string_view detail) {
  switch (outcome) {
    case SwitchBackOutcome::SaveFailed:
      // No full stop is added after detail, so the save message has to bring its own.
      return {fmt::format("{}, but the team log could not be saved: {} The team log stays open; save it, then switch "
                          "logs from the File menu.",
                          reason, detail),
              "warning"};
    case SwitchBackOutcome::Reopened:
      // Only the file name is shown: "Left the team" with a path ending in "logs/home.adi" gives
      // "Left the team. Back to home.adi."
      return {fmt::format("{}. Back to {}.", reason, fs::path(std::string(detail)).filename().string()), "info"};
    case SwitchBackOutcome::ReopenFailed:
      return {fmt::format("{}. Your previous log could not be reopened ({}); no log is open now.", reason, detail),
              "warning"};
    case SwitchBackOutcome::NoPrevious:
      break;
  }
  return {fmt::format("{}. No log was open before the event; use File > Open to continue.", reason), "info"};
}

}  // namespace velt::teams
