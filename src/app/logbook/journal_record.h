// One crash-recovery journal record of a change of the open log, as the log book hands it to
// the journal.
#pragma once

#include <cstdint>
#include <string>

#include "model/qso.h"

namespace velt::app {

struct JournalRecord {
  model::QSO qso;
  std::string op;  // "add", "update" or "delete"
  std::uint64_t seq = 0;
  int pos = -1;  // the row it was taken from, within the edit that made it; -1: a removed row
};

}  // namespace velt::app
