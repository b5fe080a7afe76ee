/*
 * Puts together the Teams entry of the diagnostics report as one text with a line per finding,
 * plus a status and, on failure, a hint. teamsDiagCheck gets its facts and the health request from
 * the caller, so it touches neither the session nor the network itself. teamsDiagSessionLine and
 * teamsRelayHealth supply the real session line and request.
 */
#include "app/teams/team_diag.h"

#include <fmt/format.h>

#include "app/version.h"
#include "httpclient/http_client.h"
#include "teams/relay_url.h"

namespace velt::app {

diagnostics::DiagCheck teamsDiagCheck(const TeamsDiagInfo& info, const TeamsHealthGet& get) {
  diagnostics::DiagCheck c;
  c.name = "Teams";
  std::string d = "Relay: " + info.relayURL + (info.override ? " (dev override)" : " (production)");
  d += "\nStored team memberships: ";
  if (info.known.empty()) d += "none";
  // Two teams Red with code R1 and Blue with code B2 give "Red (R1), Blue (B2)".
  for (size_t i = 0; i < info.known.size(); ++i) {
    if (i > 0) d += ", ";
    d += info.known[i].name + " (" + info.known[i].code + ")";
  }
  d += "\n" + info.sessionLine;
  const std::string url = teams::teamsHealthURL(info.relayURL);
  auto status = get(url);
  // Only 200 passes. Any other answer, a redirect included, fails with its number, while a missing
  // answer gets a different hint because the relay may not be running at all.
  if (status && *status == 200) {
    d += "\nHealth check: relay reachable";
    c.status = diagnostics::DiagStatus::Pass;
  } else if (status) {
    d += fmt::format("\nHealth check: relay answered HTTP {}", *status);
    c.status = diagnostics::DiagStatus::Fail;
    c.hint =
        "The relay is reachable but unhealthy. If you run a development relay, restart it; if it still fails, stop "
        "it, delete its local state folder and start it again.";
  } else {
    d += "\nHealth check: could not reach the relay (" + url + ")";
    c.status = diagnostics::DiagStatus::Fail;
    c.hint =
        "Logging and scoring are unaffected. If you use a development relay (--relay), start it and check that it "
        "listens on the address above. If this is the production relay, the Teams server may be down.";
  }
  c.detail = std::move(d);
  return c;
}

std::string teamsDiagSessionLine(const std::shared_ptr<teams::Session>& s, bool participating) {
  if (!s) return "Session: not connected";
  auto snap = s->Snapshot();
  // Connected is tested first, so Unavailable matters only while there is no connection.
  if (snap.Connected) {
    std::string line = "Session: connected to \"" + snap.Team + "\"";
    // A team can be connected with no event running; the line then ends after the team's name.
    if (snap.Session) {
      line += "; event " + snap.Session->Event.Label + " active as " + snap.Station;
      if (participating) line += " (participating)";
    }
    return line;
  }
  if (snap.Unavailable) return "Session: relay unreachable, retrying with backoff";
  return "Session: connecting";
}

std::expected<int, std::string> teamsRelayHealth(const std::string& url) {
  httpclient::Options opts;
  opts.userAgent = kUserAgent;
  opts.timeout = std::chrono::seconds(4);
  opts.connectTimeout = std::chrono::seconds(4);
  // A redirect is returned as its own status, for example 302, instead of the status of the page
  // it points to.
  opts.followRedirects = false;
  httpclient::Client client(opts);
  httpclient::Request req;
  req.url = url;
  auto r = client.Do(req);
  // Only a request that got no answer is an error here; an HTTP 503 is returned as the value 503.
  if (!r) return std::unexpected(r.error().message);
  return r->status;
}

}  // namespace velt::app
