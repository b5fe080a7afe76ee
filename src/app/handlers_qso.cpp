/*
 * Serves the requests that add, change, delete, revert and look up QSOs. A handler decodes its
 * input, runs the operation on App and, if that succeeds, broadcasts the change with the new
 * logGen and qsoCount, pokes the statistics and starts a skimmer refresh; the JSON result is sent
 * last. Adding, updating and deleting also pass through immediateSave before the reply. An
 * operation that fails skips all of these side effects, but its result still goes back to the
 * caller.
 */
#include "app/handlers_qso.h"

#include <mutex>
#include <shared_mutex>

#include "app/log.h"
#include "app/request_io.h"
#include "app/services_qso.h"
#include "util/background.h"

namespace velt::app {

namespace {

// "index", "logGen" and "qsoCount", read after the operation released the log.
ordered_json Change(App& app, int index) {
  ordered_json j;
  j["index"] = index;
  j["logGen"] = app.logGen.load();
  j["qsoCount"] = app.currentQSOCount();
  return j;
}

// Runs in the background, so the reply does not wait for it. The task keeps a reference to app,
// which must therefore outlive it.
void spotRefresh(App& app) {
  util::GoWithRecover("skimmer-refresh", [&app] { refreshSkimmerFromMemory(app); });
}

// An empty result makes the handlers return without writing a reply of their own. An index beyond
// 32 bits becomes -1 because a plain cast could turn it into another row's number: 4294967297
// would wrap to 1.
std::optional<int> PathIndex(Response& w, const Request& r) {
  auto v = urlParamInt(w, r, "index");
  if (!v) return std::nullopt;
  if (*v < INT32_MIN || *v > INT32_MAX) return -1;  // out of range either way
  return static_cast<int>(*v);
}

}  // namespace

// The outcome is broadcast or logged, not returned, so a failed save leaves the reply to the QSO
// request unchanged.
void immediateSave(App& app) {
  bool teamLog = false;
  {
    // The flag is copied out in its own scope, so this lock is released before SaveADIFFile runs.
    std::shared_lock lk(app.logMu);
    teamLog = app.logFile.TeamLog;
  }
  if (!teamLog && !app.LoadConfig()->immediateSaveQso) return;
  SaveResult r = SaveADIFFile(app, false);
  if (r.success) {
    app.wsHub.Broadcast("log-saved", ordered_json{{"filePath", r.filePath}, {"qsoCount", r.qsoCount}, {"silent", true}});
  } else if (r.staleFile) {
    Logf("immediate-save: stale file detected, broadcasting file-changed-on-disk");
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    app.wsHub.Broadcast("file-changed-on-disk",
                        ordered_json{{"filePath", app.GetFilePath()}, {"modTime", FormatRFC3339(now)}});
  } else {
    Logf("immediate-save failed: {}", r.message);
  }
}

Handler handleAddQSO(App& app) {
  return [&app](Response& w, Request& r) {
    auto in = decodeJSON<AddQSOInput>(w, r);
    if (!in) return;
    // Copied before the call, so setLastUsed gets the frequency and band as the request gave them.
    const std::string freq = in->Freq, band = in->Band;
    AddQSOResult res = app.AddQSO(*in);
    if (res.success) {
      ordered_json j;
      j["qso"] = ToJSON(res.qso);
      j["index"] = res.index;
      j["logGen"] = app.logGen.load();
      j["qsoCount"] = app.currentQSOCount();
      app.wsHub.Broadcast("qso-added", j);
      app.statsPoke.Offer();
      app.setLastUsed(freq, band);
      immediateSave(app);
      spotRefresh(app);
    }
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleUpdateQSO(App& app) {
  return [&app](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    auto in = decodeJSON<UpdateQSOInput>(w, r);
    if (!in) return;
    // The index in the path wins over one in the body.
    in->Index = *index;
    UpdateQSOResult res = app.UpdateQSO(*in);
    if (res.success) {
      ordered_json j;
      j["index"] = *index;
      j["qso"] = ToJSON(res.qso);
      j["logGen"] = app.logGen.load();
      j["qsoCount"] = app.currentQSOCount();
      app.wsHub.Broadcast("qso-updated", j);
      app.statsPoke.Offer();
      immediateSave(app);
      spotRefresh(app);
    }
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleDeleteQSO(App& app) {
  return [&app](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    DeleteQSOResult res = app.DeleteQSO(*index);
    if (res.success) {
      app.wsHub.Broadcast("qso-deleted", Change(app, *index));
      app.statsPoke.Offer();
      immediateSave(app);
      spotRefresh(app);
    }
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleRevertQSO(App& app) {
  return [&app](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    RevertQSOResult res = app.RevertQSO(*index);
    if (res.success) {
      // A deletion is reported at the index asked for, since the row is gone; any other revert is
      // reported at newIndex, which may differ from it.
      if (res.action == "deleted") app.wsHub.Broadcast("qso-deleted", Change(app, *index));
      else app.wsHub.Broadcast("qso-reverted", Change(app, res.newIndex));
      app.statsPoke.Offer();
      spotRefresh(app);
    }
    jsonResponse(w, ToJSON(res));
  };
}

Handler handlePreviousQSOs(App& app) {
  return [&app](Response& w, Request& r) {
    auto call = requireURLParam(w, r, "call");
    if (!call) return;
    std::string band;
    bool partial = false, sprintOnly = false;
    int exclude = -1;
    if (!decodeQuery(w, r, {{"band", &band}, {"partial", &partial}, {"exclude", &exclude}, {"sprintOnly", &sprintOnly}}))
      return;
    jsonResponse(w, GetPreviousQSOsForCall(app, *call, band, partial, exclude, sprintOnly));
  };
}

}  // namespace velt::app
