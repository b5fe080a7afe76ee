// "award-rosters.json": the last downloaded set of award rosters, kept between runs.
//
//   {
//     "rosters": {
//       "Kestrel": {
//         "1234": {
//           "level": 2,
//           "endorsements": {
//             "20m": 2
//           }
//         }
//       }
//     },
//     "lastModified": {
//       "Kestrel": "2024-05-14T10:20:30Z"
//     },
//     "updatedAt": "2026-03-01T12:00:00.123456789Z"
//   }
//
// Two-space indent, keys in sorted order, "lastModified" left out when empty, times in RFC 3339
// with a fraction only when the time has one. "endorsements" is {} for a line without the
// column and null for a column that gave nothing usable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "roster/rosters.h"

namespace velt::roster {

inline constexpr const char* kCacheFileName = "award-rosters.json";

std::expected<std::string, std::string> EncodeCache(const AllRosters& set);
std::expected<AllRosters, std::string> DecodeCache(std::string_view text);

// Writes through a temporary file beside path, flushed, renamed over path, then flushes the
// folder. On failure the old file stays and the temporary one is removed.
std::expected<void, std::string> SaveCache(const AllRosters& set, const std::filesystem::path& path);
std::expected<AllRosters, std::string> LoadCache(const std::filesystem::path& path);

// RFC 3339 in UTC: "2026-03-01T12:00:00.5Z" (fraction trimmed, none when whole), or with whole
// seconds only.
std::string FormatRFC3339Nano(TimePoint t);
std::string FormatRFC3339(TimePoint t);
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace velt::roster
