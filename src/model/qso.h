// The two records that carry the logbook: one contact and the open log.
#pragma once

#include <chrono>
#include <string>

#include "model/qso_record.h"
#include "model/qso_list.h"

namespace velt::model {

// The open logbook.
struct LogFile {
  std::string FilePath;
  std::chrono::system_clock::time_point FileModTime{};
  QSOList QSOs;  // display order
  bool Modified = false;
  std::string SprintBonusStation;
  int SprintAddlBonusPoints = 0;
  std::string StationCallsign;
  std::string OperatorCall;
  bool TeamLog = false;
};

// The empty log: no file, no QSOs, every flag clear.
inline LogFile NewLogFile() { return LogFile{}; }

}  // namespace velt::model
