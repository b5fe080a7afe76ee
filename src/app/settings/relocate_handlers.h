// POST /api/settings/relocate: moves the data directory while the program runs.
#pragma once

#include <string>

#include "app/settings/settings_component.h"
#include "app/web/http.h"

namespace velt::app {

class WSHub;

// Tells the windows "paths-changed" after a move.
Handler handleRelocateSettings(Settings& settings, WSHub& hub);

struct RelocateRequest {
  std::string location;
  std::string customDir;
  bool copyExec = false;
  bool copyMembership = false;
};
// Status with a plain-text failure, or 200 with the message (and the new
// settings path after a move).
struct RelocateReply {
  int status = 200;
  std::string message;
  std::string newPath;
};
// The look-ups, the instance lock and the QRZ grid fill are reached through the settings' hooks.
RelocateReply relocateDataDirectory(Settings& settings, WSHub& hub, const RelocateRequest& req);

struct RemoveDirResult {
  bool removed = false;
  std::string reason;
};
// Removes a default data folder only when it holds nothing but what the
// program creates on its own.
RemoveDirResult removeAutoCreatedDefaultDir(const std::string& dir);
// The version-1 notes folder below the home folder, when it is a folder.
std::string v1NotesDir(const std::string& home);
// Absolute folder part with symbolic links resolved, the last element kept,
// lexically clean; empty stays empty.
std::string canonicalPath(const std::string& p);

}  // namespace velt::app
