// The import of the console skimmer's settings file up to the settings change: the request body,
// the choice of file (an offered path or uploaded contents), the token check, the reading and
// the stored settings it gives. Saving, rebuilding the spot processor and restarting the sked
// poller are the running program's part (applySkimmerCfgImport gives the change).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "skimmer/cfg_reader.h"
#include "skimmer/cfg_settings.h"

namespace velt::skimmer {

struct CfgImportRequest {
  std::string path;
  std::string contents;
  std::string filename;
};

// An import failure with the HTTP status and the plain text of the reply.
struct CfgImportError {
  int status = 400;
  std::string text;
};

// Decodes the optional JSON object {"path", "contents", "filename"}; an empty body is accepted.
std::expected<CfgImportRequest, CfgImportError> decodeImportCfgBody(std::string_view body);

struct CfgDetect {
  bool found = false;
  std::string path;  // empty when the home folder is unknown
};

// Whether "velt_skimmer.cfg" exists in home (empty: unknown).
CfgDetect detectSkimmerCfg(const std::string& home);

struct CfgImportEnv {
  std::string home;     // the user's home folder; empty when it cannot be determined
  std::string tempDir;  // where an upload's private folder is made
  // Whether a named path may be read: the program offers only the path detect-cfg returned and
  // paths the file dialog returned, so that a request cannot have any file read.
  std::function<bool(const std::string&)> pathAllowed;
};

struct CfgImportRead {
  std::string shownName;  // the file named in the reply and the log line
  Config cfg;
  CfgSettings settings;
};

// Chooses the file, checks its goal and target tokens and reads it. An upload lives in a 0700
// folder of its own as a 0600 file and both are gone when this returns.
std::expected<CfgImportRead, CfgImportError> readSkimmerCfgImport(const CfgImportRequest& req,
                                                                 const CfgImportEnv& env);

}  // namespace velt::skimmer
