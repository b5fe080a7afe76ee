/*
 * Turns a relocate request into a checked call of relocateDataDirectory and its reply into HTTP: a
 * status other than 200 goes out as an error, success as JSON with newPath only when one is set.
 */
#include "app/settings/relocate_handlers.h"

#include "app/web/request_io.h"
#include "util/files.h"

namespace velt::app {

void from_json(const json& j, RelocateRequest& r) {
  RequireObject(j, "RelocateRequest");
  ReadKey(j, "location", r.location);
  ReadKey(j, "customDir", r.customDir);
  ReadKey(j, "copyExec", r.copyExec);
  ReadKey(j, "copyMembership", r.copyMembership);
}

Handler handleRelocateSettings(Settings& settings, WSHub& hub) {
  // The handler keeps references, so settings and hub must outlive it.
  return [&settings, &hub](Response& w, Request& r) {
    auto req = decodeJSON<RelocateRequest>(w, r);
    if (!req) return;
    if (auto ok = util::CheckPath(req->customDir); !ok) {
      httpError(w, "Invalid request: " + ok.error().message, 400);
      return;
    }
    auto res = relocateDataDirectory(settings, hub, *req);
    if (res.status != 200) {
      httpError(w, res.message, res.status);
      return;
    }
    ordered_json j{{"success", true}, {"message", res.message}};
    if (!res.newPath.empty()) j["newPath"] = res.newPath;
    jsonResponse(w, j);
  };
}

}  // namespace velt::app
