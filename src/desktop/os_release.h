// What "/etc/os-release" tells the program: the distribution's display name for the diagnostics
// report and the download variant ("rpm", "arch" or empty) for a newer release's package.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace velt::desktop {

// The value of the first "KEY=value" line, quotes stripped from both ends; empty when absent.
std::string osReleaseField(std::string_view text, std::string_view key);

// True when the lower-cased ID, or any word of the lower-cased ID_LIKE, is in ids.
bool linuxOSReleaseMatches(std::string_view text, const std::set<std::string, std::less<>>& ids);

const std::set<std::string, std::less<>>& rpmFamilyIds();
const std::set<std::string, std::less<>>& archFamilyIds();

// system and architecture as release builds name them ("linux", "amd64", "arm64", "arm").
std::string classifyDownloadVariant(std::string_view system, std::string_view architecture, std::string_view osRelease);

// PRETTY_NAME, empty when the file cannot be read.
std::string osProductVersion(const std::string& osReleasePath = "/etc/os-release");

// The variant of this build's system on this machine; read once, then remembered.
std::string detectPlatformVariant();

// Only macOS keeps programs in bundles.
inline bool pathInAppBundle(const std::string&) { return false; }

}  // namespace velt::desktop
