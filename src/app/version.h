// The program's title, version and build time, in one place. The version and the build time come
// from the build (the CMake options VELT_PROGRAM_VERSION and VELT_BUILD_TIME).
#pragma once

#include "build_version.h"

namespace velt::app {

inline constexpr const char* kTitle = "VeltLogger v2";
// The one version text: written logs (PROGRAMVERSION), the User-Agent, /api/version and About.
inline constexpr const char* kRunningVersion = VELT_VERSION_TEXT;
// The commit time the update check compares with the release manifest.
inline constexpr const char* kBuildCommitTime = VELT_BUILD_TIME_TEXT;
// The User-Agent of every request to an outside server.
inline constexpr const char* kUserAgent = "VeltLogger/" VELT_VERSION_TEXT;
// The program name and version as the team relay is told them (the version already starts with "v").
inline constexpr const char* kNameAndVersion = "VeltLogger " VELT_VERSION_TEXT;

}  // namespace velt::app
