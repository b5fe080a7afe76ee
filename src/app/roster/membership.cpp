// The member roster in the application: the shared outbound HTTP client, the roster holder with
// its settings, hub and log, the scheduled refresh, and the member number credited to a QSO.
#include <stop_token>

#include "app/app.h"
#include "app/log.h"
#include "httpclient/http_client.h"
#include "membership/member_service.h"

namespace velt::app {

namespace {

// The club's roster text; the settings key membershipURL overrides it.
constexpr const char* kDefaultMembershipURL = "https://www.veltclub.org/membership/roster.txt";

// The hub keeps the keys in the order given; the roster service hands them over unordered.
nlohmann::ordered_json Ordered(std::string_view type, const nlohmann::json& data) {
  static const std::vector<std::string> updated = {"memberCount", "newMembers", "changedMembers", "hadPriorData"};
  auto out = nlohmann::ordered_json::object();
  if (type == "membership-updated") {
    for (const auto& k : updated)
      if (auto it = data.find(k); it != data.end()) out[k] = *it;
  }
  for (auto it = data.begin(); it != data.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = *it;
  return out;
}

}  // namespace

void App::initMembership() {
  httpClient = std::make_unique<httpclient::Client>(httpclient::Options{
      .userAgent = kUserAgent, .timeout = std::chrono::seconds(60)});

  membership::MemberService::Env env;
  env.cachePath = [this] { return std::filesystem::path(settings.membershipDBPath()); };
  env.endpoint = [this] { return membershipEndpoint(); };
  env.lastDownloaded = [this] { return settings.LoadConfig()->membershipLastDownloaded; };
  env.setLastDownloaded = [this](const std::string& value, bool onlyIfEmpty) {
    // A refused or failed settings write leaves the roster as installed.
    (void)settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      if (onlyIfEmpty && !c.membershipLastDownloaded.empty()) return std::unexpected("already set");
      c.membershipLastDownloaded = value;
      return {};
    });
  };
  env.broadcast = [this](std::string_view type, const nlohmann::json& data) { wsHub.Broadcast(type, Ordered(type, data)); };
  env.log = [](std::string_view line) { Logf("{}", line); };
  memberSvc = std::make_unique<membership::MemberService>(std::move(env), *httpClient);
}

std::string App::membershipEndpoint() const {
  const std::string& url = settings.LoadConfig()->membershipURL;
  return url.empty() ? kDefaultMembershipURL : url;
}

void App::CancelDownloads() {
  if (httpClient) httpClient->Cancel();
}

std::shared_ptr<const membership::MemberDB> App::GetMemberDB() const { return memberSvc->GetMemberDB(); }

void App::SetMemberDB(std::shared_ptr<const membership::MemberDB> db) { memberSvc->SetMemberDB(std::move(db)); }

bool App::WaitMemberDBReady(std::chrono::milliseconds limit) const { return memberSvc->WaitReady(limit); }

MemberLoadResult App::LoadMemberDBFromFile(const std::string& path) {
  auto r = memberSvc->LoadMemberDBFromFile(path);
  return {r.Success, r.Message, r.MemberCount};
}

void App::refreshMembership() { memberSvc->RefreshMembership(); }

void App::RunMembershipRefresh(OneShot& shutdown) {
  // Shared with the close callback, which may outlive this call when the task fails.
  auto stop = std::make_shared<std::stop_source>();
  shutdown.OnClose([stop] { stop->request_stop(); });
  memberSvc->RunRefreshLoop(stop->get_token());
}

membership::DownloadMembershipResult App::DownloadMembershipDB() { return memberSvc->DownloadMembershipDB(); }

membership::MemberDBStatusResult App::GetMemberDBStatus() const { return memberSvc->GetMemberDBStatus(); }

membership::MembershipFileStatusResult App::GetMembershipFileStatus() const {
  return memberSvc->GetMembershipFileStatus(settings.membershipDBPathForLoad());
}

std::string App::getVELTFromQSO(const model::QSO& q) const { return memberSvc->GetVELTFromQSO(q); }

std::string App::getVELTForCallSegment(std::string_view call, std::string_view number) const {
  return memberSvc->GetVELTForCallSegment(call, number);
}

std::vector<std::string> App::CreditVELT(model::QSORange qsos) const { return memberSvc->CreditVELT(qsos); }

}  // namespace velt::app
