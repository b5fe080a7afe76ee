// The team log where the program keeps it: the "Teams" folder of the data directory, the path
// of a session's team log, whether that log is the open one, its QSOs of a window and the
// replicator's edits of it. Holds no state of its own; the open log is read and edited
// through the log book's doors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/qso.h"
#include "teams/replicator.h"
#include "teams/scoreboard.h"
#include "teams/session.h"
#include "teams/team_state.h"

namespace velt::app {

class LogBook;
class Settings;

class TeamLogAccess {
 public:
  TeamLogAccess(Settings& settings, LogBook& logBook) : settings_(settings), logBook_(logBook) {}

  // The "Teams" folder of the data directory.
  std::string Dir() const;
  // The open log's file, absolute; "" when it has none.
  std::string OpenLogPath() const;
  // The team log of the relay's event session, "" without one.
  std::string PathOf(const teams::SessionSnapshot& snap) const;
  // True when the open log is the session's team log.
  bool IsOpen(const std::shared_ptr<teams::Session>& s) const;

  // The team log's QSOs of a window: from the open team log (sharing its records), else read
  // from its file.
  std::optional<teams::SessionQSOs> WindowQSOs(const std::shared_ptr<teams::Session>& s, teams::TimePoint start,
                                               teams::TimePoint end) const;
  // The same QSOs counted by operator; the open team log is counted under its shared lock.
  std::optional<teams::WindowCounts> CountsByOperator(const std::shared_ptr<teams::Session>& s, teams::TimePoint start,
                                                  teams::TimePoint end, teams::TimePoint now) const;

  // Runs fn as one edit of the open log when it is the file at path; false otherwise.
  bool EditOpenLog(const std::string& path, const std::function<void(teams::OpenLogEdit&)>& fn);

 private:
  std::optional<model::QSOList> fileQSOs(const std::shared_ptr<teams::Session>& s, teams::TimePoint start,
                                         teams::TimePoint end) const;

  Settings& settings_;
  LogBook& logBook_;
};

}  // namespace velt::app
