// The recent-files list "veltlogger-recent.json" in the data directory: one
// compact JSON array of paths, most recent first, written in place.
#pragma once

#include <string>
#include <vector>

namespace velt::app {

inline constexpr const char* kRecentFilesName = "veltlogger-recent.json";

// The list as stored; empty for an empty data directory or a file that is
// missing, unreadable or not a JSON array of texts.
std::vector<std::string> readRecentList(const std::string& dataDir);

// The entries whose file status can be read.
std::vector<std::string> liveRecentList(const std::vector<std::string>& raw);

// Writes the list over the file (0644 when created). Failures are ignored;
// nothing happens with an empty data directory.
void writeRecentList(const std::string& dataDir, const std::vector<std::string>& list);

// The list with path at its head, every other copy of it removed (byte for
// byte), cut to cap entries.
std::vector<std::string> withRecentPath(std::vector<std::string> list, const std::string& path, int cap);

// True when both paths are set and name the same place once made absolute
// and cleaned lexically.
bool samePath(const std::string& a, const std::string& b);

}  // namespace velt::app
