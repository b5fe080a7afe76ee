// Asking the release manifest whether a newer build exists.
#pragma once

#include "app/version.h"

#include <string>

#include <nlohmann/json.hpp>

namespace velt::app {

struct CheckResult {
  bool available = false;
  std::string latestVersion;
  std::string latestDate;
  std::string downloadURL;
  std::string releaseNotes;
  nlohmann::ordered_json downloads;  // per platform; left out when null or empty
  std::string error;
};

nlohmann::ordered_json ToJSON(const CheckResult& r);

// Fetches the manifest with one GET and compares its date with the build's
// commit time. Never fails: the reason of a failed check is in "error".
CheckResult checkURL(const std::string& manifestURL, const std::string& commitTime);

// The commit time of this build, and the release manifest address unless
// VELTLOGGER_UPDATE_MANIFEST_URL names another.
std::string defaultUpdateManifestURL();

}  // namespace velt::app
