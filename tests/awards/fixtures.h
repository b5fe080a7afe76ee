// Small rosters, logs and folders for the award tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/application.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/qso.h"
#include "util/json_writer.h"
#include "paths.h"

namespace velt::awards::testing {

// A status reply as the windows receive it: its text, and read back as a tree.
template <class Result>
std::string ReplyText(const Result& r) {
  std::string text;
  util::JSONWriter w(text);
  WriteJSON(w, r);
  return text;
}
template <class Result>
nlohmann::json StatusJSON(const Result& r) {
  return nlohmann::json::parse(ReplyText(r));
}

inline model::Date D(int y, int m, int d) { return model::Date{y, m, d}; }

// 2026-12-13, a Sunday, in the afternoon.
inline std::chrono::system_clock::time_point FakeNow() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 13} + hours{15} + minutes{4};
}

inline membership::Member M(std::string nr, std::string call, std::string name, std::string spc,
                            std::optional<model::Date> join = std::nullopt) {
  membership::Member m;
  m.VELT = nr;
  m.VELTNr = std::move(nr);
  m.Call = std::move(call);
  m.Name = std::move(name);
  m.SPC = std::move(spc);
  m.JoinDate = join;
  return m;
}

// A QSO: date "YYYY-MM-DD", time "HHMMSS".
inline model::QSO Q(std::string_view date, std::string_view time, std::string call, std::string velt,
                    std::string band, std::string mode = "CW") {
  model::QSO q;
  q.Date = model::ParseDate(date);
  if (!time.empty()) q.TimeOn = model::ParseTime(time);
  q.Call = std::move(call);
  q.VELT = std::move(velt);
  q.Band = std::move(band);
  q.Mode = std::move(mode);
  return q;
}

inline void NumberLog(std::vector<model::QSO>& log) {
  for (size_t i = 0; i < log.size(); ++i) log[i].OriginalIndex = static_cast<int>(i);
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / fmt::format("velt-awards-{}-{:x}", ::getpid(), rd());
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Golden(std::string_view name) {
  return ReadFile(std::filesystem::path(velt::testing::SourceDir()) / "tests/awards/golden" / name);
}

// Fixes the program line of the pages for the test's lifetime.
struct FixedAppIdentity {
  std::string name = AppName, version = AppVersion;
  FixedAppIdentity() {
    AppName = "VeltLogger v2";
    AppVersion = "vTEST";
  }
  ~FixedAppIdentity() {
    AppName = name;
    AppVersion = version;
  }
};

}  // namespace velt::awards::testing
