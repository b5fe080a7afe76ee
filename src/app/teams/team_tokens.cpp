/*
 * Hands out the token store of the current folder and replaces it when the folder's path changes.
 */
#include "app/teams/team_tokens.h"

#include <filesystem>

#include "app/clock/clock.h"

namespace velt::app {

std::shared_ptr<teams::FileTokenStore> TeamTokens::Store() const {
  std::string path = (std::filesystem::path(teamsDir_()) / teams::kTokenFileName).string();
  util::MutexLock lk(mu_);
  if (!store_ || store_->Path() != path) {
    // Callers still holding the former store keep it alive through their shared pointer.
    store_ = std::make_shared<teams::FileTokenStore>(teams::FileTokenStore::Options{
        .path = path,
        .now = [this] { return clock_.now(); },
        .machineIdFiles = {},
    });
  }
  return store_;
}

}  // namespace velt::app
