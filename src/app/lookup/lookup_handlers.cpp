/*
 * Turns HTTP requests into calls on CallLookups and writes the outcome as JSON. The returned
 * handlers hold references, so the roster and the look-ups must outlive them. Before a look-up or
 * login that may wait on a service, a handler tries for a slot of LookupLimit and answers at once
 * when there is none; the grid handler relies on the limit inside ResolveGrid instead. A failed
 * look-up or credential test is a normal reply with success false, whereas an unreadable
 * credential body or a refused fill start gets an HTTP error status.
 */
#include "app/lookup/lookup_handlers.h"

#include "app/log.h"
#include "app/web/request_io.h"
#include "model/text.h"
#include "util/json_text.h"

namespace velt::app {

namespace {

// The longest a request waits for a look-up or login; each use pairs it with the request's own
// stop token.
constexpr auto kEndpointTimeout = std::chrono::seconds(15);

constexpr std::string_view kLookupsBusy =
    "busy: earlier look-ups are still waiting for the service; try again shortly";

ordered_json StatusJSON(bool enabled, bool hasSession) {
  ordered_json j;
  j["enabled"] = enabled;
  j["hasSession"] = hasSession;
  return j;
}

// Writes the key only when the text is not empty.
void PutText(ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

// One JSON object or nothing; its text members read into the fields. False for anything else.
bool ReadCredentialTest(std::string_view body, std::string& user, std::string& password) {
  // A blank body or a JSON null is accepted and leaves both fields empty, which makes the handler
  // test the saved credentials.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  auto v = util::ParseJSON(body);
  if (!v) return false;
  if (v->is_null()) return true;
  if (!v->is_object()) return false;
  for (auto [key, out] : {std::pair{"qrzUsername", &user}, std::pair{"qrzPassword", &password}}) {
    auto it = v->find(key);
    // A missing or null member leaves its field unchanged, while a number, list or object in its
    // place refuses the whole body.
    if (it == v->end() || it->is_null()) continue;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
  }
  return true;
}

}  // namespace

Handler handleQRZLookup(Roster& roster, CallLookups& lookups) {
  return [&roster, &lookups](Response& w, Request& r) {
    auto call = requireURLParam(w, r, "call");
    if (!call) return;
    ordered_json j;
    // The cache is asked before a slot is taken, so a call it can answer gets its reply even while
    // the services are busy.
    std::optional<qrz::Answer> known = lookups.CachedAnswer(*call);
    if (!known) {
      // The slot belongs to this block and is free again as soon as the answer is in, before the
      // reply is built.
      auto slot = lookups.LookupLimit().TryEnter();
      if (!slot) {
        j["success"] = false;
        j["message"] = kLookupsBusy;
        return jsonResponse(w, j);
      }
      known = lookups.LogEntryLookupCached(qrz::Context::WithTimeout(kEndpointTimeout, r.stop), *call);
    }
    const qrz::Answer& answer = *known;
    if (!answer) {
      if (!answer.error().Is(qrz::ErrorKind::NotConfigured)) Logf("QRZ lookup {} failed: {}", *call, answer.error().message);
      j["success"] = false;
      j["message"] = answer.error().message;
      return jsonResponse(w, j);
    }
    // An answer has two layers: the outer one fails with an error, the inner one is empty when the
    // look-up worked but found no such call.
    if (!*answer) {
      j["success"] = false;
      j["message"] = "not found: " + *call;
      return jsonResponse(w, j);
    }
    const qrz::LookupResult& res = **answer;
    std::string spc = res.SPC;
    // The member database's text for the DXCC code wins over the one from the service. Without a
    // database, or with no text for that code, the service's value stays.
    if (auto db = roster.GetMemberDB()) {
      if (auto s = db->DXSPCForCode(res.DXCC); !s.empty()) spc = s;
    }
    j["success"] = true;
    PutText(j, "name", model::TitleCaseIfUpper(res.Name));
    PutText(j, "qth", res.QTH);
    PutText(j, "spc", spc);
    PutText(j, "country", res.Country);
    PutText(j, "dxcc", res.DXCC);
    PutText(j, "grid", res.Grid);
    jsonResponse(w, j);
  };
}

Handler handleQRZStatus(CallLookups& lookups) {
  return [&lookups](Response& w, Request&) {
    // May build the client, which reads the stored password, but starts no login; hasSession shows
    // the client's present state.
    auto client = lookups.getQRZClient();
    jsonResponse(w, client ? StatusJSON(true, client->HasSession()) : StatusJSON(false, false));
  };
}

Handler handleQRZAuthenticate(CallLookups& lookups) {
  return [&lookups](Response& w, Request& r) {
    auto client = lookups.getQRZClient();
    if (!client) return jsonResponse(w, StatusJSON(false, false));
    if (client->HasSession()) return jsonResponse(w, StatusJSON(true, true));
    auto slot = lookups.LookupLimit().TryEnter();
    // A busy limit and a failed login give the same reply, enabled without a session; only the
    // failed login can leave a log line.
    if (!slot) return jsonResponse(w, StatusJSON(true, false));
    auto ok = client->TestAuth(qrz::Context::WithTimeout(kEndpointTimeout, r.stop));
    if (!ok) {
      if (!ok.error().Is(qrz::ErrorKind::NotConfigured)) Logf("QRZ auth failed: {}", ok.error().message);
      return jsonResponse(w, StatusJSON(true, false));
    }
    jsonResponse(w, StatusJSON(true, true));
  };
}

Handler handleQRZTestCredentials(CallLookups& lookups) {
  return [&lookups](Response& w, Request& r) {
    auto body = r.Body();
    if (!body) return httpError(w, "invalid request body", 400);
    // password holds plain text from the request, so each return after reading it wipes it first;
    // a new early return must do the same.
    std::string user, password;
    bool ok = ReadCredentialTest(*body, user, password);
    if (!ok) {
      qrz::Wipe(password);
      return httpError(w, "invalid request body", 400);
    }
    auto slot = lookups.LookupLimit().TryEnter();
    if (!slot) {
      qrz::Wipe(password);
      return jsonResponse(w, ordered_json{{"success", false}, {"message", kLookupsBusy}});
    }
    const auto ctx = qrz::Context::WithTimeout(kEndpointTimeout, r.stop);
    std::expected<std::string, qrz::Error> result;
    // Both fields must be filled for the typed credentials to be tested; with either one empty,
    // the saved ones are tested instead.
    if (!user.empty() && !password.empty()) {
      // A separate client keeps the typed credentials away from the shared one, and is closed here
      // because nothing else uses it. The shared client in the other branch stays open for other
      // look-ups.
      auto client = lookups.NewClient(user, password);
      result = client->TestAuth(ctx);
      client->Close();
    } else {
      auto client = lookups.getQRZClient();
      if (!client) {
        qrz::Wipe(password);
        return jsonResponse(w, ordered_json{{"success", false}, {"message", "QRZ is disabled or no password is saved"}});
      }
      result = client->TestAuth(ctx);
    }
    qrz::Wipe(password);
    ordered_json j;
    if (result) {
      j["success"] = true;
      j["message"] = "Authenticated";
      PutText(j, "subExp", *result);
    } else {
      j["success"] = false;
      j["message"] = result.error().message;
    }
    jsonResponse(w, j);
  };
}

Handler handleResolveGrid(CallLookups& lookups) {
  return [&lookups](Response& w, Request& r) {
    auto call = requireURLParam(w, r, "call");
    if (!call) return;
    // Only the exact value "1" asks for an external resolution; "true" or a missing parameter
    // counts as no.
    jsonResponse(w, lookup::ToJSON(lookups.ResolveGrid(*call, QueryValue(r, "external") == "1")));
  };
}

namespace {

struct FillStartRequest {
  bool resume = false;
};

// nlohmann::json finds this function through the namespace of its argument, so it has to stay
// beside FillStartRequest.
void from_json(const json& j, FillStartRequest& r) {
  RequireObject(j, "FillStartRequest");
  ReadKey(j, "resume", r.resume);
}

}  // namespace

Handler handleQRZFillStart(CallLookups& lookups) {
  return [&lookups](Response& w, Request& r) {
    auto req = decodeJSON<FillStartRequest>(w, r);
    if (!req) return;
    auto started = lookups.StartQRZFill(req->resume);
    if (!started) {
      // The error text itself tells the cases apart: startQRZFillNow returns exactly
      // kFillAlreadyRunning from both of its checks. That becomes 409, any other refusal 400.
      const bool busy = started.error() == lookup::kFillAlreadyRunning;
      return httpError(w, started.error(), busy ? 409 : 400);
    }
    jsonResponse(w, lookup::ToJSON(*started));
  };
}

Handler handleQRZFillCancel(CallLookups& lookups) {
  return [&lookups](Response& w, Request&) {
    // Success is reported even when no fill was ever started, and the reply doesn't wait for a
    // running one to end.
    lookups.CancelQRZFill();
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleQRZFillStatus(CallLookups& lookups) {
  return [&lookups](Response& w, Request&) { jsonResponse(w, lookups.QRZFillStatus()); };
}

}  // namespace velt::app
