#include "app/roster/award_rosters.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "app/log.h"
#include "roster/cache_file.h"

namespace velt::app {

namespace {

constexpr auto kRefreshEvery = std::chrono::hours(2);

}  // namespace

AwardRosters::Endpoint AwardRosters::Endpoint::FromEnvironment() {
  Endpoint e;
  if (const char* v = std::getenv("VELTLOGGER_AWARD_ROSTER_URL"); v && *v) e.baseURL = v;
  if (const char* v = std::getenv("VELTLOGGER_CA_FILE"); v && *v) e.caFile = v;
  return e;
}

AwardRosters::AwardRosters(App& app, Endpoint endpoint)
    : app_(app),
      endpoint_(std::move(endpoint)),
      svc_(roster::Service::Env{
          .cachePath = [this] { return std::filesystem::path(app_.settings.dataDirectory()) / roster::kCacheFileName; },
          .source = [this] { return source(); },
          .broadcast = [this](const nlohmann::ordered_json& data) { app_.wsHub.Broadcast("roster-loaded", data); },
          .pokeStats = [this] { app_.statsPoke.Offer(); },
          .now = {},
      }) {}

roster::Source AwardRosters::source() const {
  roster::Source s;
  s.baseURL = endpoint_.baseURL;
  s.caFile = endpoint_.caFile;
  s.stop = shutdown_.get_token();
  return s;
}

void AwardRosters::RunRosterRefresh(std::stop_token stop) {
  std::stop_callback onStop(stop, [this] { shutdown_.request_stop(); });
  std::mutex mu;
  std::condition_variable_any cv;
  do {
    auto r = svc_.refreshRostersIfNewer();
    if (!r.Success) Logf("roster: refresh failed: {}", r.Message);
    std::unique_lock lk(mu);
    cv.wait_for(lk, stop, kRefreshEvery, [] { return false; });
  } while (!stop.stop_requested());
}

}  // namespace velt::app
