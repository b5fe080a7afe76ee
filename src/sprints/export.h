// The sprint log export: the "Sprints" folder beside the open log, the default file names, and
// writing one occurrence's QSOs as an ADIF file that replaces the target in one step.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"
#include "sprints/calendar.h"

namespace velt::sprints {

// The folder of the open log's file followed by "Sprints"; for a log never saved, the data
// directory followed by "Sprints".
std::string getSprintDir(std::string_view logPath, std::string_view dataDir);

// "<dir>/ZAV-2026-03.adi": the type without its dashes ("SPRINT" when empty), the start's year and
// month.
std::string SuggestSprintExportFilename(std::string_view dir, std::string_view type, Instant start);

// Copies of the QSOs tagged exactly with the contest id whose instant lies in [start, end), in
// log order. Meant to run under the log's read lock.
std::vector<model::QSO> selectSprintQSOs(model::QSORange log, std::string_view contestID,
                                         SprintWindow w);

// Creates the folder and its missing parents with mode 0755.
std::expected<void, std::string> makeDirs(const std::string& dir);

// Writes the file: the folder is created, the selection runs (the caller takes the log's read
// lock inside select and releases it before returning), the QSOs go to a temporary file (mode
// 0600) in the target's folder through the ADIF writer, which then replaces the target by a
// rename. Returns the number of QSOs written. On failure the target is untouched and no
// temporary file is left. Errors: "sprint event id is empty", "create sprint export directory:
// ...", "create temp export file: ...", "write export ADIF: ...", "close temp export file: ...",
// "rename export file: ...".
using SprintSelector = std::function<std::vector<model::QSO>(std::string_view contestID, SprintWindow w)>;
std::expected<int, std::string> writeFilteredSprintLog(const std::string& path, std::string_view contestID,
                                                       SprintWindow w, const SprintSelector& select);

}  // namespace velt::sprints
