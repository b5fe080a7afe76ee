// The command line: options written with one or two hyphens, values after
// "=" or as the next argument, parsing stops at the first non-option.
#pragma once

#include <string>
#include <vector>

namespace velt::app {

struct Options {
  std::string browser;
  std::string mode = "app";
  int port = 8080;
  bool verbose = false;
  std::string sprintTest;
  std::string timeAnchor;
  bool init = false;
  bool noRecents = false;
  bool testNoBrowser = false;
  bool e2e = false;
  std::string relay;
  std::vector<std::string> rest;  // arguments after the options
};

struct ParseOutcome {
  enum Kind { kOk, kHelp, kError } kind = kOk;
  std::string message;  // the error line for kError
};

ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& out);
std::string Usage(const std::string& program);

}  // namespace velt::app
