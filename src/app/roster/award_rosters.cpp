/*
 * Connects the roster service to the program: the endpoint comes from the environment, and
 * callbacks lead to the settings, the hub and the statistics. A background loop repeats the
 * conditional refresh. Each source handed to the service carries the token of shutdown_, so one
 * stop request reaches all of them.
 */
#include "app/roster/award_rosters.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/log.h"
#include "roster/cache_file.h"
#include "util/sleep.h"

namespace velt::app {

namespace {

constexpr auto kRefreshEvery = std::chrono::hours(2);

}  // namespace

AwardRosters::Endpoint AwardRosters::Endpoint::FromEnvironment() {
  Endpoint e;
  // A variable set to the empty string counts as unset and keeps the default.
  if (const char* v = std::getenv("VELTLOGGER_AWARD_ROSTER_URL"); v && *v) e.baseURL = v;
  if (const char* v = std::getenv("VELTLOGGER_CA_FILE"); v && *v) e.caFile = v;
  return e;
}

// svc_ is built before shutdown_, so its constructor must not call source.
AwardRosters::AwardRosters(Endpoint endpoint, Env env)
    : endpoint_(std::move(endpoint)),
      env_(std::move(env)),
      svc_(roster::Service::Env{
          .cachePath = [this] { return std::filesystem::path(env_.dataDirectory()) / roster::kCacheFileName; },
          .source = [this] { return source(); },
          .broadcast = [this](const nlohmann::ordered_json& data) { env_.broadcast(data); },
          .pokeStats = [this] { env_.pokeStats(); },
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
  // If stop was already requested, the callback runs right here, before the first refresh.
  std::stop_callback onStop(stop, [this] { shutdown_.request_stop(); });
  do {
    auto r = svc_.refreshRostersIfNewer();
    if (!r.Success) Logf("roster: refresh failed: {}", r.Message);
  } while (util::SleepFor(stop, kRefreshEvery));
}

}  // namespace velt::app
