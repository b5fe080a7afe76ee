/*
 * Writes a log as ADIF text into a sink: a header, plain lines for the log-wide values that are
 * set, an empty line, then one record per QSO. The shorter WriteADIF overloads end in the last
 * one, which takes the records from qsos and the log-wide values from log. The first failed write
 * ends the export, and what the sink took before stays there. The sink is not flushed here, so
 * with a FileSink the caller must call Flush to learn of late errors.
 */
#include "adif/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

namespace velt::adif {
namespace {

std::mutex settingsMu;
std::string appName = "VeltLogger";
std::string version = "0.0.0";

// Pseudo-header values are plain lines: a line break inside one would start a new line that the
// reader takes as records, so breaks become blanks.
std::string oneLine(std::string_view s) {
  // Breaks are replaced one for one, so a CR LF pair becomes two blanks.
  std::string out(s);
  std::ranges::replace(out, '\r', ' ');
  std::ranges::replace(out, '\n', ' ');
  return out;
}

std::string timestampUTC(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 give "202501". A four-digit year
  // makes 14 characters, the length the header's timestamp tag declares.
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Error wrap(std::string_view step, std::error_code ec) {
  return Error{fmt::format("error writing {}: {}", step, ec.message()), ec};
}

}  // namespace

void SetAppName(std::string_view name) {
  std::lock_guard lock(settingsMu);
  appName = name;
}

void SetVersion(std::string_view text) {
  std::lock_guard lock(settingsMu);
  version = text;
}

std::expected<void, Error> WriteADIF(Sink& sink, const model::LogFile& log) {
  return WriteADIF(sink, log, log.QSOs);
}

std::expected<void, Error> WriteADIF(Sink& sink, const model::LogFile& log,
                                     model::QSORange qsos) {
  return WriteADIF(sink, log, qsos, {});
}

std::expected<void, Error> WriteADIF(Sink& sink, const model::LogFile& log, model::QSORange qsos,
                                     const std::function<std::string(const model::QSO&)>& field) {
  std::string name, ver;
  {
    // Copying under the lock keeps the mutex free during the sink's writes.
    std::lock_guard lock(settingsMu);
    name = appName;
    ver = version;
  }
  const std::string count = std::to_string(qsos.size());
  // The number in a tag is the byte count of its value: 250 QSOs give
  // "<APP_VELTLOGGER_QSO_COUNT:3>250".
  std::string header = fmt::format(
      "ADIF Export from {}\r\n"
      "QSO Count: {}\r\n"
      "<ADIF_VER:5>3.1.6\r\n"
      "<PROGRAMID:10>VELTLOGGER\r\n"
      "<PROGRAMVERSION:{}>{}\r\n"
      "<CREATED_TIMESTAMP:14>{}\r\n"
      "<APP_VELTLOGGER_QSO_COUNT:{}>{}\r\n"
      "<EOH>\r\n",
      oneLine(name), count, ver.size(), ver, timestampUTC(std::chrono::system_clock::now()),
      count.size(), count);
  if (auto ec = sink.Write(header)) return std::unexpected(wrap("header", ec));

  auto line = [&](std::string_view step, std::string text) -> std::expected<void, Error> {
    if (auto ec = sink.Write(text)) return std::unexpected(wrap(step, ec));
    return {};
  };
  std::expected<void, Error> r;
  if (log.SprintAddlBonusPoints > 0 &&
      !(r = line("sprint bonus", fmt::format("Sprint Bonus: {}\r\n", log.SprintAddlBonusPoints))))
    return r;
  if (!log.SprintBonusStation.empty() &&
      !(r = line("sprint bonus station",
                 fmt::format("Sprint Bonus Station: {}\r\n", oneLine(log.SprintBonusStation)))))
    return r;
  if (!log.StationCallsign.empty() &&
      !(r = line("station callsign",
                 fmt::format("Station Callsign: {}\r\n", oneLine(log.StationCallsign)))))
    return r;
  if (!log.OperatorCall.empty() &&
      !(r = line("operator callsign",
                 fmt::format("Operator Callsign: {}\r\n", oneLine(log.OperatorCall)))))
    return r;
  if (log.TeamLog && !(r = line("team log marker", "Team Log: yes\r\n"))) return r;
  if (!(r = line("newline", "\r\n"))) return r;

  std::string record;
  record.reserve(1024);
  for (const model::QSO& q : qsos) {
    record.clear();
    AppendQSORecord(record, q);
    if (field) {
      static constexpr std::string_view kEnd = "<EOR>\r\n\r\n";
      // AppendQSORecord ends each record with these 9 bytes, so the extra text lands just before
      // "<EOR>": at offset 91 of a 100-byte record. It goes in unchanged, so field must return
      // complete ADIF fields, or an empty string for none.
      if (std::string extra = field(q); !extra.empty()) record.insert(record.size() - kEnd.size(), extra);
    }
    if (auto ec = sink.Write(record)) return std::unexpected(wrap("QSO record", ec));
  }
  return {};
}

}  // namespace velt::adif
