/*
 * Turns the VELT_SOURCE_DIR and VELT_BINARY build macros into strings for tests.
 */
#include "paths.h"

namespace velt::testing {

std::string SourceDir() { return VELT_SOURCE_DIR; }
std::string CorpusDir() { return VELT_SOURCE_DIR "/tests/data"; }
std::string BinaryPath() { return VELT_BINARY; }

}  // namespace velt::testing
