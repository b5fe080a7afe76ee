/*
 * Answers the statistics requests with what App computes at that moment; no result is kept between
 * calls and nothing is read from the request.
 */
#include "app/handlers_stats.h"

#include "app/request_io.h"
#include "app/services_qso.h"

namespace velt::app {

Handler handleGetStats(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetLogStats())); };
}

Handler handleGetQSOStats(App& app) {
  // The sprint view flag is read at each request, so a switch of view shows in the next answer.
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetQSOStats(GetSprintViewActive()))); };
}

Handler handleGetSPCList(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetSPCList(GetSprintViewActive()))); };
}

Handler handleGetAwardProgress(App& app) {
  return [&app](Response& w, Request&) {
    auto [osprey, falcon] = GetAwardProgress(app);
    jsonResponse(w, ordered_json{{"ospreyProgress", osprey}, {"falconProgress", falcon}});
  };
}

Handler handleWriteCountsDiagnostic(App& app) {
  return [&app](Response& w, Request&) {
    auto r = app.WriteCountsDiagnostic();
    if (!r) {
      httpError(w, r.error(), 500);
      return;
    }
    std::string names;
    // Joins the names with ", " and puts no separator before the first.
    for (const auto& n : *r) names += (names.empty() ? "" : ", ") + n;
    jsonResponse(w, ordered_json{{"status", "ok"}, {"message", "Diagnostic files written: " + names}});
  };
}

}  // namespace velt::app
