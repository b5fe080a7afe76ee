/*
 * Lets a page read the application clock and move its anchor over HTTP. Both handlers pass the
 * DevRoutesOff gate first, which stays closed until SetDevClockRoutes opens it, and both end in
 * ReplyClock, so a successful POST answers with the clock as it stands after the change.
 */
#include "app/clock/clock_handlers.h"

#include <atomic>

#include "app/log.h"
#include "app/web/request_io.h"
#include "model/text.h"

namespace velt::app {

namespace {

struct TimeAnchorRequest {
  std::string anchor;
};

void from_json(const json& j, TimeAnchorRequest& r) {
  RequireObject(j, "TimeAnchorRequest");
  ReadKey(j, "anchor", r.anchor);
}

void ReplyClock(Response& w, const Clock& clock) {
  ordered_json j;
  j["appNow"] = FormatRFC3339(clock.now());
  j["wallNow"] = FormatRFC3339(clock.wallNow());
  // Integer division drops the fraction toward zero: a skew of -1500000000 ns is reported as -1.
  j["skewSec"] = clock.SkewNs() / 1000000000LL;
  jsonResponse(w, j);
}

// The clock tags QSOs and dates sprint work: only an end-to-end run lets a page move it.
std::atomic<bool> devClockRoutes{false};

// True means the 404 is already written, so the handler must return without touching the response
// again.
bool DevRoutesOff(Response& w) {
  if (devClockRoutes.load()) return false;
  httpError(w, "404 page not found", 404);
  return true;
}

}  // namespace

void SetDevClockRoutes(bool on) { devClockRoutes.store(on); }

Handler handleDevTimeAnchorGet(Clock& clock) {
  return [&clock](Response& w, Request&) {
    if (DevRoutesOff(w)) return;
    ReplyClock(w, clock);
  };
}

Handler handleDevTimeAnchor(Clock& clock) {
  return [&clock](Response& w, Request& r) {
    if (DevRoutesOff(w)) return;
    auto req = decodeJSON<TimeAnchorRequest>(w, r);
    if (!req) return;
    std::string a = model::AsciiTrim(req->anchor);
    if (a.empty()) {
      // A blank anchor, spaces included, is how a page clears the skew.
      clock.SetTimeAnchor(Instant::min());
    } else {
      auto t = ParseRFC3339(a);
      if (!t) {
        httpError(w, "invalid anchor (expected RFC3339): " + t.error(), 400);
        return;
      }
      clock.SetTimeAnchor(*t);
    }
    Logf("time anchor changed over HTTP: {}", clock.FormatNowForLog());
    ReplyClock(w, clock);
  };
}

}  // namespace velt::app
