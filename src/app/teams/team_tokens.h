// The token file of the "Teams" folder: the teams this logger remembers and the relay's tokens
// for them. The folder is known only after the program starts and may move at run time, so
// the store is opened again when its path changes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "teams/token_file.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Clock;

class TeamTokens {
 public:
  TeamTokens(Clock& clock, std::function<std::string()> teamsDir)
      : clock_(clock), teamsDir_(std::move(teamsDir)) {}

  std::shared_ptr<teams::FileTokenStore> Store() const;

 private:
  Clock& clock_;
  const std::function<std::string()> teamsDir_;
  mutable util::Mutex mu_;
  mutable std::shared_ptr<teams::FileTokenStore> store_ GUARDED_BY(mu_);
};

}  // namespace velt::app
