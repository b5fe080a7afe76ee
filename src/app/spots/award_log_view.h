// The part of the log that the spots' award state reads, copied out of a
// snapshot of the log (taken under the log's read lock, read without it). The
// recomputation then runs on the copy, so adding or editing a QSO never waits
// behind it.
// A change that lands after the copy asks for the next refresh run, which
// copies again.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/logbook/sprint_port.h"
#include "awardengine/award_types.h"
#include "jum/season.h"
#include "model/qso.h"

namespace velt::app {

class LogBook;
class LogFiles;

// A CW QSO as the award engine reads it (the fields its flags depend on).
struct AwardLogRow {
  std::string Call, VELT, Band, Mode, State, KeyType;
  std::optional<model::Date> Date;
  std::optional<model::TimeOfDay> TimeOn, TimeOff;
  int DXCC = 0;
  double TXPower = 0, RXPower = 0;
  bool HasTXPower = false, HasRXPower = false;
};

// A QSO of any mode inside one of the special-event windows asked for.
struct EventLogRow {
  std::string Call, Band, VELT, State, Country, Comment;
  bool inCJUM = false, inQ7X = false;
};

// A QSO of the joined sprint: the open log's, with its event tag, inside its window.
struct SprintLogRow {
  std::string Call, Band, SPC, State;
};

// What to copy besides the engine's rows; each part is left out when absent.
struct AwardLogQuery {
  std::optional<jum::Window> cjum, q7x;
  std::optional<SprintParticipation> sprint;  // with a contest id
};

struct AwardLogView {
  std::vector<AwardLogRow> engine;  // the chosen log's CW QSOs, in log order
  std::vector<EventLogRow> events;  // the chosen log's QSOs inside a special-event window
  std::vector<SprintLogRow> sprint;
};

// One pass over the chosen log (the award log when one is loaded and is not
// the open log's file, else the open log) and, for a sprint, the open log, as
// they were when the award-log and log read locks were held.
AwardLogView CopyAwardLog(LogBook& logBook, LogFiles& logFiles, const AwardLogQuery& query);

// The engine's input from the copied rows: the same QSOs, in the same order,
// with the same values in every field the award flags read.
std::vector<awardengine::QSO> AwardQSOs(std::span<const AwardLogRow> rows);

}  // namespace velt::app
