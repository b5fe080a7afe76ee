// The process-wide logging facade: free functions over one hidden state.
// Lines go to standard error when started verbose and to the diagnostic
// log file while file logging is on; with neither they are not formatted.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velt::logger {

inline constexpr const char* kLogFileName = "veltlogger.log";
inline constexpr long long kRotateLimitBytes = 5242880;

// Stores the console switch and rebuilds the output.
void Init(bool verbose);
// Stores the folder of the log file; opens, closes and moves nothing.
void SetLogDir(std::string dir);
std::string LogDir();
// The folder joined with "veltlogger.log"; empty when no folder is stored.
std::string LogFilePath();
bool FileLoggingEnabled();
// Opens the log file (rotating one above the limit first) and adds it to the output.
std::expected<void, std::string> EnableFileLogging();
void DisableFileLogging();
// Appends the block unchanged to the log file, opening it for this write if needed.
std::expected<void, std::string> WriteDiagnostics(std::string_view block);
// Closes the log file at the end of the process.
void Close();
// True when the console or the file receives lines.
bool Enabled();

namespace detail {
class LineWriter;
std::shared_ptr<LineWriter> CurrentWriter();  // nullptr when lines are dropped
void WriteLine(LineWriter& w, std::string_view message);
[[noreturn]] void FatalMessage(std::string_view message);
template <class T>
void AppendValue(std::string& out, const T& v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}
}  // namespace detail

// Writes one line; the format uses fmt's "{}" placeholders.
template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  auto w = detail::CurrentWriter();
  if (!w) return;
  detail::WriteLine(*w, fmt::format(format, std::forward<Args>(args)...));
}

// Writes one line of the values separated by single blanks.
template <class... Args>
void Println(const Args&... args) {
  auto w = detail::CurrentWriter();
  if (!w) return;
  std::string line;
  bool first = true;
  ((line += first ? "" : " ", first = false, detail::AppendValue(line, args)), ...);
  detail::WriteLine(*w, line);
}

// Prints the message to standard error (no date), closes the facade and
// ends the process with status 1.
template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  detail::FatalMessage(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace velt::logger
