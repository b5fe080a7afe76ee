/*
 * Names and writes the ADIF export of one sprint occurrence. The default path comes from the open
 * log's folder and the sprint's month. Writing goes through fixed steps: the id is checked, the
 * folder made, the caller's selector run, and the returned copies streamed into a temporary file
 * that takes the target's place. Because the selector hands back copies, no disk work has to
 * happen while the log is locked. Each failure comes back as text whose prefix names the step that
 * failed.
 */
#include "sprints/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "adif/sink.h"
#include "adif/writer.h"
#include "util/files.h"

namespace velt::sprints {

namespace {

// Works on the text alone, without touching the disk: "a.adi" gives ".", "/a.adi" gives "/" and
// "/x/a.adi" gives "/x".
std::string parentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}/{}", dir, name);
}

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

std::string getSprintDir(std::string_view logPath, std::string_view dataDir) {
  if (logPath.empty()) return joinPath(dataDir, "Sprints");
  return joinPath(parentOf(logPath), "Sprints");
}

// A "JOR-E" occurrence starting on 5 March 2026 is named "JORE-2026-03.adi".
std::string SuggestSprintExportFilename(std::string_view dir, std::string_view type, Instant start) {
  std::string t;
  for (char c : type)
    if (c != '-') t += c;
  if (type.empty()) t = "SPRINT";
  const YearMonth ym = yearMonthOf(start);
  return joinPath(dir, fmt::format("{}-{:04}-{:02}.adi", t, ym.year, ym.month));
}

std::vector<model::QSO> selectSprintQSOs(model::QSORange log, std::string_view contestID,
                                         SprintWindow w) {
  std::vector<model::QSO> out;
  // The date is tested before the instant is computed, so a QSO without a date is skipped.
  for (const auto& q : log)
    if (q.VeltEvent == contestID && q.Date && w.contains(combineDateTime(q.Date, q.TimeOn))) out.push_back(q);
  return out;
}

std::expected<void, std::string> makeDirs(const std::string& dir) {
  if (auto ok = util::CheckPath(dir); !ok) return std::unexpected(ok.error().message);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // Something other than a folder must be refused here, because the EEXIST that mkdir would give
    // for it counts as success below.
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("mkdir {}: {}", dir, errnoText(ENOTDIR)));
  }
  const std::string parent = parentOf(dir);
  // Parents are made first, from the top down; the recursion ends at an existing folder, at "." or
  // at "/".
  if (parent != dir && parent != "." && parent != "/") {
    if (auto ok = makeDirs(parent); !ok) return ok;
  }
  // EEXIST is accepted since the folder can appear after the stat, made by another process or, for
  // a path such as "a/b/", by the call for its parent "a/b".
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("mkdir {}: {}", dir, errnoText(errno)));
  return {};
}

std::expected<int, std::string> writeFilteredSprintLog(const std::string& path, std::string_view contestID,
                                                       SprintWindow w, const SprintSelector& select) {
  if (contestID.empty()) return std::unexpected("sprint event id is empty");
  const std::string dir = parentOf(path);
  if (auto ok = makeDirs(dir); !ok) return std::unexpected("create sprint export directory: " + ok.error());

  const std::vector<model::QSO> qsos = select(contestID, w);

  // The record carries just the target path; the QSOs to write are handed over separately.
  model::LogFile record;
  record.FilePath = path;
  // The export streams into its temporary file (mode 0600) and replaces path in one step.
  auto written = util::WriteFileAtomic(path, util::AtomicWriteOptions{.mode = 0600},
                                       [&](int fd) -> std::expected<void, std::string> {
                                         adif::FileSink sink(fd);
                                         if (auto w = adif::WriteADIF(sink, record, qsos); !w)
                                           return std::unexpected(w.error().message);
                                         // Flushing inside the callback lets a late output error
                                         // fail the write before the target is replaced.
                                         if (std::error_code flushed = sink.Flush()) return std::unexpected(flushed.message());
                                         return {};
                                       });
  if (!written) {
    const util::FileError& e = written.error();
    if (e.op.empty()) return std::unexpected("create temp export file: " + e.message);
    if (e.op == "create") return std::unexpected("create temp export file: " + errnoText(e.err));
    if (e.op == "write") return std::unexpected("write export ADIF: " + e.message);
    if (e.op == "rename") return std::unexpected("rename export file: " + errnoText(e.err));
    return std::unexpected("close temp export file: " + errnoText(e.err));
  }
  // An empty selection is no error: a file without QSOs is written and 0 returned.
  return static_cast<int>(qsos.size());
}

}  // namespace velt::sprints
