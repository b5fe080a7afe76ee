// Fetching the roster from the club's server: the newer-than test, one validated download
// with retries, and the hand-over to the cache file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "httpclient/http_client.h"
#include "membership/member_db.h"

namespace velt::membership {

struct RosterSource {
  httpclient::Client* client = nullptr;
  std::string url;  // the club's membership endpoint
  std::function<void(std::string_view)> log;
  // Pauses after the first and second failed attempt.
  std::array<std::chrono::milliseconds, 2> pauses{std::chrono::milliseconds(500), std::chrono::seconds(1)};
  std::stop_token stop;
};

struct UpdateCheckResult {
  std::string LocalPath;
  bool LocalExists = false;
  std::optional<std::chrono::system_clock::time_point> LocalModTime;
  std::optional<std::chrono::system_clock::time_point> ServerModTime;
  std::int64_t ServerSize = 0;
  bool UpdateAvailable = false;
  std::string Error;  // why the server gave no usable answer
};

inline constexpr int kDownloadAttempts = 3;
inline constexpr int kMinMembers = 1000;

std::expected<UpdateCheckResult, std::string> CheckForUpdate(const RosterSource& src, const std::filesystem::path& path);

// Downloads with retries, validates against the prior member count (0: none) and replaces the
// cache file at path through a temporary file. Nothing changes on failure.
std::expected<MemberDB, std::string> DownloadAndConvertToMemberCache(const RosterSource& src,
                                                                     const std::filesystem::path& path,
                                                                     int priorCount);
// Its two steps, for a caller that installs the roster together with the cache write: the
// validated download (the folder of path is made, nothing is written), and the replacement of
// the cache file ("failed to save membership data: ...").
std::expected<MemberDB, std::string> DownloadMemberDB(const RosterSource& src, const std::filesystem::path& path,
                                                      int priorCount);
std::expected<void, std::string> SaveDownloadedMemberDB(const MemberDB& db, const std::filesystem::path& path);

// The plausibility tests of a downloaded body; advertised is -1 when no length was sent.
std::expected<MemberDB, std::string> ParseAndValidate(std::string_view body, std::int64_t advertised, int priorCount);

}  // namespace velt::membership
