/*
 * Serves the member database's status, its loading from a file, the state of that file and its
 * download. Each handler passes the work to the Roster and sends back the result as JSON. A load
 * or download that fails is therefore reported inside the result, while an empty path is refused
 * with a 400.
 */
#include "app/roster/membership_handlers.h"

#include "app/log.h"
#include "app/tasks/outbound_limit.h"
#include "app/web/request_io.h"
#include "membership/member_service.h"

namespace velt::app {

namespace {

struct MemberLoadRequest {
  std::string path;
};

// decodeJSON reaches this through argument-dependent lookup, so it must stay in the namespace of
// the request type.
void from_json(const json& j, MemberLoadRequest& r) {
  RequireObject(j, "LoadRequest");
  ReadKey(j, "path", r.path);
}

ordered_json ToJSON(const MemberLoadResult& r) {
  ordered_json j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["memberCount"] = r.count;
  return j;
}

}  // namespace

Handler handleMembershipStatus(Roster& roster) {
  return [&roster](Response& w, Request&) { jsonResponse(w, ordered_json(roster.GetMemberDBStatus())); };
}

Handler handleMembershipLoad(Roster& roster) {
  return [&roster](Response& w, Request& r) {
    auto req = decodeJSON<MemberLoadRequest>(w, r);
    if (!req) return;
    if (req->path.empty()) {
      httpError(w, "Path is required", 400);
      return;
    }
    jsonResponse(w, ToJSON(roster.LoadMemberDBFromFileAndKeep(req->path)));
  };
}

Handler handleMembershipFileStatus(Roster& roster) {
  return [&roster](Response& w, Request&) {
    auto st = roster.GetMembershipFileStatus();
    Logf("Membership file status: exists={}, ageDays={}, isStale={}, path={}", st.Status.Exists, st.Status.AgeDays,
         st.Status.IsStale, st.Status.FilePath);
    jsonResponse(w, ordered_json(st));
  };
}

// The windows' downloads wait on the club's server one at a time.
Handler handleMembershipDownload(Roster& roster) {
  // The limit is made once with the handler and held by shared_ptr, so copies of the closure count
  // against the same single slot.
  return [&roster, limit = std::make_shared<OutboundLimit>(1)](Response& w, Request& r) {
    // The slot is held until the closure returns, which covers the whole download. A second
    // request meanwhile gets the busy result at once instead of queueing.
    auto slot = limit->TryEnter();
    if (!slot) {
      membership::DownloadMembershipResult busy;
      busy.Message = "busy: a membership download is already running";
      return jsonResponse(w, ordered_json(busy));
    }
    Logf("Starting membership database download...");
    auto res = roster.DownloadMembershipDB(r.stop);
    Logf("Download result: success={}, message={}, memberCount={}", res.Success, res.Message, res.MemberCount);
    jsonResponse(w, ordered_json(res));
  };
}

}  // namespace velt::app
