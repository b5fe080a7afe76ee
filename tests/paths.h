// Where the tests find the repository's files and the built program.
// The folders are compiled into one small source (paths.cpp) instead of into every test, so that
// the tests' objects do not depend on the folder the repository was cloned into and a build in
// another clone takes them from the compiler cache.
#pragma once

#include <string>

namespace velt::testing {

std::string SourceDir();   // the repository's root
std::string CorpusDir();   // tests/data
std::string BinaryPath();  // the built program

}  // namespace velt::testing
