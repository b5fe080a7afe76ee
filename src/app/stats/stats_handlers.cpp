/*
 * Builds the closures that answer the statistics requests. Each keeps a reference to the Stats it
 * was given, so that object must outlive the handler, and asks it again on every request.
 */
#include "app/stats/stats_handlers.h"

#include "app/web/request_io.h"

namespace velt::app {

Handler handleGetStats(Stats& stats) {
  return [&stats](Response& w, Request&) { jsonResponse(w, ToJSON(stats.GetLogStats())); };
}

Handler handleGetQSOStats(Stats& stats) {
  return [&stats](Response& w, Request&) { jsonResponse(w, ToJSON(stats.GetQSOStats(stats.SprintViewActive()))); };
}

Handler handleGetSPCList(Stats& stats) {
  return [&stats](Response& w, Request&) { jsonResponse(w, ToJSON(stats.GetSPCList(stats.SprintViewActive()))); };
}

Handler handleWriteCountsDiagnostic(Stats& stats) {
  return [&stats](Response& w, Request&) {
    auto r = stats.WriteCountsDiagnostic();
    if (!r) {
      httpError(w, r.error(), 500);
      return;
    }
    std::string names;
    // The separator goes in only once names holds something: a.txt and b.txt give "a.txt, b.txt".
    for (const auto& n : *r) names += (names.empty() ? "" : ", ") + n;
    jsonResponse(w, ordered_json{{"status", "ok"}, {"message", "Diagnostic files written: " + names}});
  };
}

}  // namespace velt::app
