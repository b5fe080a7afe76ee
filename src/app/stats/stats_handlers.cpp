#include "app/stats/stats_handlers.h"

#include "app/web/request_io.h"
#include "app/logbook/qso_hooks.h"

namespace velt::app {

Handler handleGetStats(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetLogStats())); };
}

Handler handleGetQSOStats(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetQSOStats(app.sprints->GetSprintViewActive()))); };
}

Handler handleGetSPCList(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetSPCList(app.sprints->GetSprintViewActive()))); };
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
    for (const auto& n : *r) names += (names.empty() ? "" : ", ") + n;
    jsonResponse(w, ordered_json{{"status", "ok"}, {"message", "Diagnostic files written: " + names}});
  };
}

}  // namespace velt::app
