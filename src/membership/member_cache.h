// The roster kept between runs: one MessagePack record (field names carried with the values),
// every byte XORed with a fixed 12-byte key.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "membership/member_db.h"

namespace velt::membership {

// The cache file is "membership" + this extension; the extension marks a cache file when a
// file is loaded by hand.
inline constexpr std::string_view kCacheExtension = ".vmc";
inline constexpr std::string_view kCacheFileName = "membership.vmc";

// Replaces the roster file at path in one step (a temporary file beside it, mode 0644, renamed over).
std::expected<void, std::string> SaveMemberCache(const MemberDB& db, const std::filesystem::path& path);
// Reads a cache file. Index positions that do not fit the members make the indexes be rebuilt.
std::expected<MemberDB, std::string> LoadMemberCache(const std::filesystem::path& path);
// The same on bytes already read.
std::expected<MemberDB, std::string> DecodeMemberCache(std::string bytes);

struct FileStatus {
  std::string FilePath;
  bool Exists = false;
  int AgeDays = -1;
  bool IsStale = true;
  std::string ModTime;  // local time "YYYY-MM-DD HH:MM:SS"
  std::int64_t Size = 0;
};

std::expected<FileStatus, std::string> GetFileStatus(const std::filesystem::path& path, int staleDays);

}  // namespace velt::membership
