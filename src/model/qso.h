// The two records that carry the logbook: one contact and the open log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/qso_record.h"
#include "model/qso_list.h"

namespace velt::model {

// The size and 64-bit digest (XXH3) of the bytes a log was read from.
struct FileBytes {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  bool operator==(const FileBytes&) const = default;
};

// The open logbook.
struct LogFile {
  std::string FilePath;
  std::chrono::system_clock::time_point FileModTime{};
  // Of the bytes the log was read from at FilePath, until a save writes other bytes there.
  std::optional<FileBytes> ReadBytes;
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
