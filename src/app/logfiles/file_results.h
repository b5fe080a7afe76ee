// What the log files' operations answer: opening, saving, merging and exporting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/kept.h"

namespace velt::app {

// The outcome of opening a log.
struct LoadResult {
  bool success = false;
  std::string message;
  int qsoCount = 0;
  std::string filePath;
  int selfQSOCount = 0;
  std::string selfQSOCallsign;
  std::uint64_t logGen = 0;
  std::string logStationCall;
  std::string logOperatorCall;
  bool logTeamLog = false;
  bool logStationCallDerived = false;
  std::vector<std::string> logStationCalls;
};

// The outcome of saving the open log.
struct SaveResult {
  bool success = false;
  std::string message;
  std::string filePath;
  bool staleFile = false;
  bool logChanged = false;
  int qsoCount = 0;
  bool unchanged = false;  // nothing to write: the log had no unsaved change
};

// The outcome of merging an ADIF text into the open log.
struct MergeADIFResult {
  bool success = false;
  std::string message;
  int addedCount = 0;
  int skippedCount = 0;
  int totalProcessed = 0;
  int qsoCount = 0;
  int importNoteCount = 0;
  std::string importNotesFile;
  int nonQualifyingCount = 0;
  std::string skippedQSOsFile;
  std::uint64_t logGen = 0;
  model::Kept kept;  // what keeps the merged QSOs on disk (WriteKept)
};

// An export's text and the file name suggested for it; once written to the file the user chose,
// its path and the count of QSOs in it instead of the text.
struct ExportResult {
  bool success = false;
  std::string message;
  std::string content;
  std::string filename;
  int count = 0;
  std::string path;  // the file written; empty when the text goes back in the reply
};

}  // namespace velt::app
