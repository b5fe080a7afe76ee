// The skipped-QSO report: member QSOs that do not count for the awards, with
// the reason, kept in the log book and written as a fixed-width text file beside the
// program.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "app/logbook/log_book.h"
#include "util/files.h"

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

std::string SkippedDateText(const model::QSO& q) {
  if (!q.Date) return {};
  return fmt::format("{:04}-{:02}-{:02}", q.Date->year, q.Date->month, q.Date->day);
}

std::string TimeText(const model::QSO& q) {
  if (!q.TimeOn) return {};
  return fmt::format("{:02}:{:02}:{:02}", q.TimeOn->hour(), q.TimeOn->minute(), q.TimeOn->second());
}

bool IsCWMode(std::string_view mode) {
  return mode.size() == 2 && (mode[0] == 'C' || mode[0] == 'c') && (mode[1] == 'W' || mode[1] == 'w');
}

std::expected<std::string, std::string> ExecutableDir() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p.parent_path().string();
}

// Base name without the part from its last "." on, plus ".txt".
std::string logBaseTxtName(const std::string& path, const std::string& fallback) {
  if (path.empty()) return fallback;
  std::string base = fs::path(path).filename().string();
  if (auto d = base.rfind('.'); d != std::string::npos) base = base.substr(0, d);
  return base + ".txt";
}

ojson EntryJSON(const LogBook::SkippedQSOEntry& e) {
  return ojson{{"date", e.date}, {"timeOn", e.timeOn}, {"call", e.call},
               {"band", e.band}, {"mode", e.mode},     {"reason", e.reason}};
}

constexpr const char* kReportFolder = "ADIF_Skipped_Log_Entries";
constexpr const char* kDefaultReport = "skipped_log_entries.txt";

}  // namespace

void LogBook::clearSkippedQSOs() {
  util::MutexLock lk(skippedMu_);
  skippedQSOs_.clear();
  skippedSet_.clear();
  ++skippedGen_;
}

void LogBook::trackSkippedQSO(const model::QSO& q, const std::string& reason) {
  SkippedQSOEntry e{SkippedDateText(q), TimeText(q), q.Call, q.Band, q.Mode, reason};
  std::string key = e.date + "|" + e.timeOn + "|" + e.call + "|" + e.band;
  util::MutexLock lk(skippedMu_);
  // A list swapped in whole comes without its keys: they are built on the first addition.
  if (skippedSet_.size() != skippedQSOs_.size()) {
    skippedSet_.clear();
    for (const auto& s : skippedQSOs_) skippedSet_.insert(s.date + "|" + s.timeOn + "|" + s.call + "|" + s.band);
  }
  if (!skippedSet_.insert(key).second) return;  // the first reason stays
  skippedQSOs_.push_back(std::move(e));
  ++skippedGen_;
}

std::uint64_t LogBook::ReplaceSkippedQSOs(std::vector<SkippedQSOEntry> entries) {
  util::MutexLock lk(skippedMu_);
  skippedQSOs_ = std::move(entries);
  skippedSet_.clear();
  return ++skippedGen_;
}

std::uint64_t LogBook::SkippedQSOsGeneration() const {
  util::MutexLock lk(skippedMu_);
  return skippedGen_;
}

std::size_t LogBook::SkippedQSOCount() const {
  util::MutexLock lk(skippedMu_);
  return skippedQSOs_.size();
}

std::vector<LogBook::SkippedQSOEntry> LogBook::SkippedQSOList() const {
  util::MutexLock lk(skippedMu_);
  return skippedQSOs_;
}

void LogBook::analyzeQSOsForSkipReasons() {
  clearSkippedQSOs();
  util::ReaderLock lk(logMu_);
  // Only a QSO in another mode than CW can be skipped, so only runs of those are credited.
  const model::QSOList& qsos = logFile_.QSOs;
  for (size_t i = 0; i < qsos.size();) {
    if (IsCWMode(qsos[i].Mode)) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < qsos.size() && !IsCWMode(qsos[end].Mode)) ++end;
    const std::vector<std::string> credited = deps_.creditVELT(model::QSORange(qsos).subspan(i, end - i));
    for (size_t k = 0; k < credited.size(); ++k)
      if (!credited[k].empty()) trackSkippedQSO(qsos[i + k], "Non-CW mode");
    i = end;
  }
}

ojson LogBook::GetSkippedQSOs() {
  int total = currentQSOCount();
  const std::vector<SkippedQSOEntry> copy = SkippedQSOList();
  ojson list = ojson::array();
  ojson grouped = ojson::object();
  for (const auto& e : copy) {
    list.push_back(EntryJSON(e));
    if (!grouped.contains(e.reason)) grouped[e.reason] = ojson::array();
    grouped[e.reason].push_back(EntryJSON(e));
  }
  std::string path;
  if (!copy.empty()) {
    if (auto p = saveSkippedQSOsFile(); p) path = *p;
  }
  ojson j;
  j["totalLoaded"] = total;
  j["totalSkipped"] = copy.size();
  j["skippedQSOs"] = std::move(list);
  j["groupedByReason"] = std::move(grouped);
  if (!path.empty()) j["filePath"] = path;
  j["fileExists"] = !path.empty();
  return j;
}

std::expected<std::string, std::string> LogBook::saveSkippedQSOsFile() {
  std::string logPath = GetFilePath();
  const std::vector<SkippedQSOEntry> copy = SkippedQSOList();
  auto exe = ExecutableDir();
  if (!exe) return std::unexpected("could not get executable path: " + exe.error());
  fs::path dir = fs::path(*exe) / kReportFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("could not create directory: " + ec.message());
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec, ec);
  std::string path = (dir / logBaseTxtName(logPath, kDefaultReport)).string();
  std::string text =
      "Skipped Log Entries\n===================\n\nThe following QSOs do not qualify for VELT awards:\n\n";
  for (const auto& e : copy) {
    text += fmt::format("Date: {:<10}  Time: {:<5.5}  Call: {:<12}  Band: {:<4}  Mode: {:<4}  Reason: {}\n",
                        e.date.view(), e.timeOn.view(), e.call.view(), e.band.view(), e.mode.view(),
                        e.reason.view());
  }
  text += "\nEnd of List\n";
  // Replaced whole: a new file 0666 less the umask, one written over keeps its mode and owner.
  if (auto w = util::WriteFileAtomic(path, text, util::AtomicWriteOptions{.mode = 0666, .keepMode = true}); !w) {
    const util::FileError& e = w.error();
    if (e.op.empty() || e.op == "create") return std::unexpected("could not create file: " + e.message);
    if (e.op == "close") return std::unexpected(std::string("could not close file: ") + std::strerror(e.err));
    return std::unexpected(std::string("could not write file: ") + (e.err ? std::strerror(e.err) : e.message));
  }
  return path;
}

std::string LogBook::GetSkippedQSOsFilePath() const {
  auto exe = ExecutableDir();
  if (!exe) return {};
  return (fs::path(*exe) / kReportFolder / logBaseTxtName(GetFilePath(), kDefaultReport)).string();
}

std::expected<std::string, std::string> LogBook::GetSkippedQSOsFileContent() const {
  std::string path = GetSkippedQSOsFilePath();
  if (path.empty()) return std::unexpected("could not determine file path");
  auto text = util::ReadRegularFile(path, util::kMaxDataFileBytes);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

}  // namespace velt::app
