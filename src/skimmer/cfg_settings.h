// Turns a skimmer settings file read by cfg_reader into the stored skimmer settings, and the
// change the import makes to the program's settings.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "skimmer/config.h"

namespace velt::skimmer {

struct CfgSettings {
  config::SkimmerConfig skimmer;  // importedFromCfg set, normalised
  // Keys of the file that the import does not carry over, with a note where useful.
  std::vector<std::string> skipped;
};

CfgSettings skimmerCfgToSettings(const Config& cfg);

// What applying an import changed that the running program must act on.
struct CfgImportEffect {
  bool skedChanged = false;  // the sked enabled flag or check seconds differ from before
};

// Replaces the stored skimmer settings by the imported ones (keeping the stored mode and
// watched log path) and the goal and target lists by the file's when those are non-empty.
CfgImportEffect applySkimmerCfgImport(config::Config& settings, const CfgSettings& imported,
                                      const Config& cfg);

}  // namespace velt::skimmer
