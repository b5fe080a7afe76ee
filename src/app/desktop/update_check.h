// Asking the release manifest whether a newer build exists: the check itself
// and the cached result are the update package's; this names them for the
// program and gives the manifest address.
#pragma once

#include <string>

#include "app/version.h"
#include "update/check.h"

namespace velt::app {

using CheckResult = update::CheckResult;
using update::ToJSON;

// The release manifest address unless VELTLOGGER_UPDATE_MANIFEST_URL names another.
std::string defaultUpdateManifestURL();

}  // namespace velt::app
