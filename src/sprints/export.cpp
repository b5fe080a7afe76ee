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
  for (const auto& q : log)
    if (q.VeltEvent == contestID && q.Date && w.contains(combineDateTime(q.Date, q.TimeOn))) out.push_back(q);
  return out;
}

std::expected<void, std::string> makeDirs(const std::string& dir) {
  if (auto ok = util::CheckPath(dir); !ok) return std::unexpected(ok.error().message);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("mkdir {}: {}", dir, errnoText(ENOTDIR)));
  }
  const std::string parent = parentOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto ok = makeDirs(parent); !ok) return ok;
  }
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

  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = joinPath(dir, base + ".XXXXXX.tmp");
  const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected("create temp export file: " + errnoText(errno));

  model::LogFile record;
  record.FilePath = path;
  std::string writeError;
  {
    adif::FileSink sink(fd);
    if (auto written = adif::WriteADIF(sink, record, qsos); !written)
      writeError = written.error().message;
    else if (std::error_code flushed = sink.Flush())
      writeError = flushed.message();
  }  // the sink is gone before the descriptor closes
  if (!writeError.empty()) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected("write export ADIF: " + writeError);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected("close temp export file: " + errnoText(e));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected("rename export file: " + errnoText(e));
  }
  return static_cast<int>(qsos.size());
}

}  // namespace velt::sprints
