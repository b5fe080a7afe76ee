// The program's title, version and build time, in one place.
#pragma once

namespace velt::app {

inline constexpr const char* kTitle = "VeltLogger v2";
inline constexpr const char* kRunningVersion = "v1.3.0-preview8";
inline constexpr const char* kBuildCommitTime = "2026-09-18T21:42:01Z";

}  // namespace velt::app
