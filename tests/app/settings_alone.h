// A settings component on its own data folder, as the program starts it: folders found, the
// settings path published and the settings loaded. Gives the settings file's path.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/settings/settings_component.h"

namespace velt::app {

inline std::string StartSettingsAlone(Settings& settings, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
  settings.FindFolders();
  const std::string path = settings.FindConfigPath();
  ::unsetenv("VELTLOGGER_DATA_DIR");
  settings.PublishStartPaths(path);
  settings.LoadAtStart(path);
  return path;
}

}  // namespace velt::app
