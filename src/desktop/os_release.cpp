/*
 * Parses os-release text and maps the distribution it names to a package variant. osReleaseField
 * does the parsing for both uses, the display name and the variant; the variant then depends on
 * the two id sets and the architecture chosen at compile time. An unreadable file counts as empty
 * text and so gives empty results.
 */
#include "desktop/os_release.h"

#include <fstream>
#include <iterator>

#include "model/text.h"

namespace velt::desktop {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// These names must agree with the ones classifyDownloadVariant tests; "arm" and "other" give no
// variant.
constexpr std::string_view kBuildArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__arm__)
    "arm";
#else
    "other";
#endif

}  // namespace

std::string osReleaseField(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = model::AsciiTrimView(text.substr(pos, nl - pos));
    pos = nl + 1;
    // The '=' must follow the key directly, so "ID" does not match a line starting with
    // "ID_LIKE=". The size test keeps that index inside the line.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      std::string_view v = line.substr(key.size() + 1);
      while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
      return std::string(model::AsciiTrimView(v));
    }
  }
  return {};
}

// With ID=foo and ID_LIKE="rhel fedora", the ID fails but the word "rhel" matches the rpm set.
// Whole words are compared, so "rhel9" would not match.
bool linuxOSReleaseMatches(std::string_view text, const std::set<std::string, std::less<>>& ids) {
  if (ids.contains(model::AsciiLower(osReleaseField(text, "ID")))) return true;
  std::string like = model::AsciiLower(osReleaseField(text, "ID_LIKE"));
  size_t pos = 0;
  while (pos < like.size()) {
    size_t start = like.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    size_t end = like.find_first_of(" \t", start);
    if (end == std::string::npos) end = like.size();
    if (ids.contains(std::string_view(like).substr(start, end - start))) return true;
    pos = end;
  }
  return false;
}

const std::set<std::string, std::less<>>& rpmFamilyIds() {
  static const std::set<std::string, std::less<>> ids = {
      "fedora", "rhel", "centos", "rocky", "almalinux", "ol", "oracle", "scientific", "amzn",
      "mageia", "openmandriva", "suse", "sles", "sled", "opensuse", "opensuse-leap", "opensuse-tumbleweed"};
  return ids;
}

const std::set<std::string, std::less<>>& archFamilyIds() {
  static const std::set<std::string, std::less<>> ids = {"arch",        "archarm", "manjaro", "manjaro-arm",
                                                         "endeavouros", "cachyos", "garuda",  "artix"};
  return ids;
}

// The rpm set is tested first and wins if the ID_LIKE words fit both families.
std::string classifyDownloadVariant(std::string_view system, std::string_view architecture, std::string_view osRelease) {
  if (system != "linux" || (architecture != "amd64" && architecture != "arm64")) return {};
  if (linuxOSReleaseMatches(osRelease, rpmFamilyIds())) return "rpm";
  if (linuxOSReleaseMatches(osRelease, archFamilyIds())) return "arch";
  return {};
}

std::string osProductVersion(const std::string& osReleasePath) {
  return osReleaseField(readFile(osReleasePath), "PRETTY_NAME");
}

std::string detectPlatformVariant() {
  // A function-local static is initialised once even with several threads calling, so later
  // changes to the file go unseen until a restart.
  static const std::string variant = classifyDownloadVariant("linux", kBuildArch, readFile("/etc/os-release"));
  return variant;
}

}  // namespace velt::desktop
