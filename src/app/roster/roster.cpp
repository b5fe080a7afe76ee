// The member roster: its HTTP client and roster holder, the scheduled refresh and the member
// number credited to a QSO.
#include "app/roster/roster.h"

#include "app/log.h"
#include "app/version.h"
#include "membership/member_search.h"

namespace velt::app {

namespace {

// The club's roster text; the settings key membershipURL overrides it.
constexpr const char* kDefaultMembershipURL = "https://www.veltclub.org/membership/roster.txt";

// The hub keeps the keys in the order given; the roster service hands them over unordered.
nlohmann::ordered_json Ordered(std::string_view type, const nlohmann::json& data) {
  // An ordered_json object lists its keys as inserted, so putting these in first fixes their
  // place.
  static const std::vector<std::string> updated = {"memberCount", "newMembers", "changedMembers", "hadPriorData"};
  auto out = nlohmann::ordered_json::object();
  if (type == "membership-updated") {
    for (const auto& k : updated)
      if (auto it = data.find(k); it != data.end()) out[k] = *it;
  }
  // The other keys follow in the order data gives them, and contains() skips those already placed.
  // With memberCount, newMembers and a further key "a", the output is memberCount, newMembers, a,
  // although data lists "a" first.
  for (auto it = data.begin(); it != data.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = *it;
  return out;
}

}  // namespace

// Must run before the other members except CancelDownloads: they use memberSvc or the Env
// callbacks, which are empty until then.
void Roster::initMembership(Env env) {
  env_ = std::move(env);
  httpClient = std::make_unique<httpclient::Client>(httpclient::Options{
      .userAgent = kUserAgent, .timeout = std::chrono::seconds(60)});

  // These callbacks capture this and read env_ when called, so the Roster must stay at its
  // address; the deleted copy operations see to that.
  membership::MemberService::Env svc;
  svc.cachePath = [this] { return std::filesystem::path(env_.cachePath()); };
  svc.endpoint = [this] { return membershipEndpoint(); };
  svc.lastDownloaded = [this] { return env_.lastDownloaded(); };
  svc.setLastDownloaded = [this](const std::string& value, bool onlyIfEmpty) { env_.setLastDownloaded(value, onlyIfEmpty); };
  svc.broadcast = [this](std::string_view type, const nlohmann::json& data) { env_.broadcast(type, Ordered(type, data)); };
  svc.log = [](std::string_view line) { Logf("{}", line); };
  // The service is built on the client, so the client comes first; as the later member, memberSvc
  // is also destroyed first.
  memberSvc = std::make_unique<membership::MemberService>(std::move(svc), *httpClient);
}

// Asks the settings on each call, so a changed membershipURL applies from the next call on.
std::string Roster::membershipEndpoint() const {
  std::string url = env_.membershipURL();
  return url.empty() ? kDefaultMembershipURL : url;
}

// The test lets shutdown call this even if initMembership never ran.
void Roster::CancelDownloads() {
  if (httpClient) httpClient->Cancel();
}

std::shared_ptr<const membership::MemberDB> Roster::GetMemberDB() const { return memberSvc->GetMemberDB(); }

void Roster::SetMemberDB(std::shared_ptr<const membership::MemberDB> db) { memberSvc->SetMemberDB(std::move(db)); }

bool Roster::WaitMemberDBReady(std::chrono::milliseconds limit) const { return memberSvc->WaitReady(limit); }

MemberLoadResult Roster::LoadMemberDBFromFile(const std::string& path) {
  auto r = memberSvc->LoadMemberDBFromFile(path);
  return {r.Success, r.Message, r.MemberCount};
}

MemberLoadResult Roster::LoadMemberDBFromFileAndKeep(const std::string& path) {
  auto r = memberSvc->LoadMemberDBFromFileAndKeep(path);
  return {r.Success, r.Message, r.MemberCount};
}

MemberLookupResult Roster::LookupMemberByCallAsOf(const std::string& call, const std::string& date) const {
  // The result has two layers: text that cannot be read has no outer value and goes on as nullopt,
  // just like an inner value without a date.
  auto on = membership::ParseAsOfDate(date);
  // Keeps the roster alive while the lookup and the lines after it use it.
  auto db = GetMemberDB();
  auto r = membership::LookupMemberByCallAsOf(db.get(), call, on ? *on : std::nullopt);
  // A success without a member counts as not found; the message is passed on either way.
  if (r.Success && r.Member) return {true, r.Message, r.Member->VELT};
  return {false, r.Message, ""};
}

void Roster::refreshMembership() { memberSvc->RefreshMembership(); }

void Roster::RunMembershipRefresh(std::stop_token stop) { memberSvc->RunRefreshLoop(stop); }

membership::DownloadMembershipResult Roster::DownloadMembershipDB(std::stop_token stop) {
  return memberSvc->DownloadMembershipDB(std::move(stop));
}

membership::MemberDBStatusResult Roster::GetMemberDBStatus() const { return memberSvc->GetMemberDBStatus(); }

// Asks about the file to read, which may differ from the cachePath that downloads write to.
membership::MembershipFileStatusResult Roster::GetMembershipFileStatus() const {
  return memberSvc->GetMembershipFileStatus(env_.cachePathForLoad());
}

std::string Roster::getVELTFromQSO(const model::QSO& q) const { return memberSvc->GetVELTFromQSO(q); }

std::string Roster::getVELTForCallSegment(std::string_view call, std::string_view number) const {
  return memberSvc->GetVELTForCallSegment(call, number);
}

std::vector<std::string> Roster::CreditVELT(model::QSORange qsos) const { return memberSvc->CreditVELT(qsos); }

}  // namespace velt::app
