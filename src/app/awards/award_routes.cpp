// The award routes: the eight statuses and applications, the folder of the
// applications, the award log slot, the progress panel, the VAUNT report and
// the worked grid squares.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/awards/award_routes.h"
#include "app/awards/awards.h"
#include "app/desktop/shell_files.h"
#include "app/routes.h"
#include "app/web/request_io.h"
#include "sprints/calendar.h"

namespace velt::app {

namespace {

namespace fs = std::filesystem;

// Turns a result into the object that is sent, by way of its to_json. The type needs a to_json
// that lookup can find, and it has to produce an object, because the second loop asks for key
// names.
template <class Result>
ordered_json Reply(const Result& r) {
  // This intermediate object keeps its keys in alphabetical order; the ordered one below keeps the
  // order of insertion.
  nlohmann::json j;
  to_json(j, r);
  // "success" and "message" first, the award's keys after them.
  ordered_json o;
  for (const char* k : {"success", "message"})
    if (auto it = j.find(k); it != j.end()) o[k] = *it;
  // The remaining keys follow by name, so a result with tier, success and band is sent as success,
  // band, tier.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "success" && it.key() != "message") o[it.key()] = *it;
  return o;
}

// GET with the query key "velt" (first value, as sent) into one status function.
template <class Fn>
Handler makeAwardStatusHandler(Fn status) {
  // The whole result is turned into a JSON object by Reply before anything goes to jsonResponse. A
  // query without the key is not refused here; what QueryValue gives goes on to the status
  // function.
  return [status = std::move(status)](Response& w, Request& r) { jsonResponse(w, Reply(status(QueryValue(r, "velt")))); };
}

// The body's keys in any letter case, each of its JSON type (text, or the
// whole numbers named), into the award's input record; a refused body is 400.
// The result is sent with status 200 whatever it says.
template <class Input, class Fn>
Handler makeApplicationHandler(std::vector<std::string_view> textKeys, std::vector<std::string_view> intKeys,
                               Fn generate) {
  // The lists and the generator are moved into the handler, which serves many requests and
  // therefore only reads them. The string_views need names that live as long as the handler, as
  // literals do.
  return [textKeys = std::move(textKeys), intKeys = std::move(intKeys), generate = std::move(generate)](Response& w,
                                                                                                      Request& r) {
    auto body = decodeJSONValue(w, r);
    // Without a decoded body the request ends here and the generator is not called.
    if (!body) return;
    Input in{};
    try {
      // The body is copied key by key into a fresh object, which settles the letter case and drops
      // unlisted keys: {"Tier":"x","other":2} becomes {"tier":"x"}.
      json canon = json::object();
      // JSON null skips both loops and leaves an empty object, whereas another non-object body
      // goes to RequireObject.
      if (!body->is_null()) {
        RequireObject(*body, "request");
        for (auto k : textKeys) {
          const json* v = FindKey(*body, k);
          // Missing and null are alike: neither puts a key in canon, so from_json sees the field
          // as not sent.
          if (!v || v->is_null()) continue;
          std::string s;
          ReadKey(*body, k, s);
          canon[std::string(k)] = s;
        }
        for (auto k : intKeys) {
          const json* v = FindKey(*body, k);
          if (!v || v->is_null()) continue;
          // Read at 64 bits; fitting the number to the record's own type is left to from_json.
          std::int64_t n = 0;
          ReadKey(*body, k, n);
          canon[std::string(k)] = n;
        }
      }
      from_json(canon, in);
    } catch (const std::exception& e) {
      // Reached by a throw from the object check, a key read or from_json; the exception's text
      // tells the caller what was refused.
      httpError(w, std::string("Invalid request: ") + e.what(), 400);
      return;
    }
    // Outside the try on purpose of the 400 above: it speaks for the body alone, so a failure
    // while generating is not put under it.
    jsonResponse(w, Reply(generate(in)));
  };
}

struct FilePathReq {
  std::string filePath;
};
// Found by argument-dependent lookup, so it has to stay in the namespace of FilePathReq.
void from_json(const json& j, FilePathReq& r) {
  RequireObject(j, "request");
  ReadKey(j, "filePath", r.filePath);
}

}  // namespace

// Registers the award rows on the router. The handlers keep app and aw by reference, so both must
// outlive the router's use of them. The status and application rows go through the two factories
// above; the others decode their own input.
void AddAwardRoutes(Router& r, App& app, Awards& aw) {
  using namespace velt::awards;
  // The lambda hides the member function behind a plain call on the text, which lets one factory
  // serve the statuses that need only the member number. This call also renews the log book's list
  // of skipped QSOs when it is out of date.
  r.Handle("GET", "/api/awards/kof", makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetKOFAwardStatus(v); }));
  r.Handle("GET", "/api/awards/was", makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetWASAwardStatus(v); }));
  r.Handle("GET", "/api/awards/prefix",
           makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetPrefixAwardStatus(v); }));
  r.Handle("GET", "/api/awards/palaver",
           makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetPalaverAwardStatus(v); }));
  r.Handle("GET", "/api/awards/qrp", makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetQRPAwardStatus(v); }));
  r.Handle("GET", "/api/awards/qvr", makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetQVRAwardStatus(v); }));
  r.Handle("GET", "/api/awards/tamarack",
           makeAwardStatusHandler([&aw](const std::string& v) { return aw.GetTamarackAwardStatus(v); }));
  // Written out because it reads a second query key, which makeAwardStatusHandler has no place
  // for.
  r.Handle("GET", "/api/awards/dx", [&aw](Response& w, Request& req) {
    std::string velt;
    // Stays in force when decodeQuery succeeds without setting dxcc.
    int dxcc = 291;
    if (!decodeQuery(w, req, {{"velt", &velt}, {"dxcc", &dxcc}})) return;
    jsonResponse(w, Reply(aw.GetDXAwardStatus(velt, dxcc)));
  });

  // The input type is named because it cannot be deduced from the arguments; the generic lambda
  // then receives that record. The first list is text keys, the second whole numbers.
  r.Handle("POST", "/api/awards/kof/application", makeApplicationHandler<GenerateKOFApplicationInput>(
               std::vector<std::string_view>{"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate", "kestDate", "tx8Date"},
               std::vector<std::string_view>{}, 
                                                      [&aw](const auto& in) { return aw.GenerateKOFApplication(in); }));
  // A date missing from this list would never reach the record, even if the body carried it.
  r.Handle("POST", "/api/awards/was/application", makeApplicationHandler<GenerateWASApplicationInput>(
               std::vector<std::string_view>{"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate", "kestDate", "osprDate", "falDate", "tx8Date"},
               std::vector<std::string_view>{}, 
                                                      [&aw](const auto& in) { return aw.GenerateWASApplication(in); }));
  r.Handle("POST", "/api/awards/prefix/application",
           makeApplicationHandler<GeneratePrefixApplicationInput>(
               std::vector<std::string_view>{"band", "callsign", "firstName", "lastName", "velt", "qth", "spc"},
               std::vector<std::string_view>{}, 
               [&aw](const auto& in) { return aw.GeneratePrefixApplication(in); }));
  r.Handle("POST", "/api/awards/palaver/application",
           makeApplicationHandler<GeneratePalaverApplicationInput>(
               std::vector<std::string_view>{"band", "callsign", "firstName", "lastName", "velt", "qth", "spc"},
               std::vector<std::string_view>{}, 
               [&aw](const auto& in) { return aw.GeneratePalaverApplication(in); }));
  r.Handle("POST", "/api/awards/qrp/application", makeApplicationHandler<GenerateQRPApplicationInput>(
               std::vector<std::string_view>{"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc"},
               std::vector<std::string_view>{}, 
                                                      [&aw](const auto& in) { return aw.GenerateQRPApplication(in); }));
  // There is no band among these keys, so a band in the body is dropped.
  r.Handle("POST", "/api/awards/qvr/application", makeApplicationHandler<GenerateQVRApplicationInput>(
               std::vector<std::string_view>{"callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate"},
               std::vector<std::string_view>{}, 
                                                      [&aw](const auto& in) { return aw.GenerateQVRApplication(in); }));
  // The choice within the award is sent as tier, not awardType.
  r.Handle("POST", "/api/awards/tamarack/application",
           makeApplicationHandler<GenerateTamarackApplicationInput>(
               std::vector<std::string_view>{"tier", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate"},
               std::vector<std::string_view>{}, 
               [&aw](const auto& in) { return aw.GenerateTamarackApplication(in); }));
  // The only application row with a whole number: operatorDxcc is in the second list.
  r.Handle("POST", "/api/awards/dx/application", makeApplicationHandler<GenerateDXApplicationInput>(
               std::vector<std::string_view>{"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc"},
               std::vector<std::string_view>{"operatorDxcc"}, 
                                                     [&aw](const auto& in) { return aw.GenerateDXApplication(in); }));

  // The explicit return type wraps the plain string of getAwardAppDir as a success value; the path
  // is formed when the opener asks for it.
  r.Handle("POST", "/api/awards/folder/open",
           makeOpenFolderHandler([&aw]() -> std::expected<std::string, std::string> { return aw.getAwardAppDir(); }, ""));
  // Puts the file in the award log slot, so later award requests run on it. A load failure is told
  // in the JSON, not by an error status set here.
  r.Handle("POST", "/api/awards/load-log", [&aw](Response& w, Request& req) {
    auto in = decodeJSON<FilePathReq>(w, req);
    if (!in) return;
    jsonResponse(w, aw.LoadAwardLog(in->filePath));
  });
  // Captures nothing: the static check parses the file and leaves the slot as it is.
  r.Handle("POST", "/api/awards/validate-log", [](Response& w, Request& req) {
    auto in = decodeJSON<FilePathReq>(w, req);
    if (!in) return;
    jsonResponse(w, Awards::ValidateAwardLog(in->filePath));
  });
  // Succeeds with an empty slot too, so it can be repeated.
  r.Handle("POST", "/api/awards/clear-log", [&aw](Response& w, Request&) {
    aw.ClearAwardLog();
    jsonResponse(w, ordered_json{{"success", true}});
  });
  r.Handle("GET", "/api/awards/log-info", [&aw](Response& w, Request&) { jsonResponse(w, aw.GetAwardLogInfo()); });
  r.Handle("GET", "/api/awards/full-progress",
           [&aw](Response& w, Request&) { jsonResponse(w, aw.GetFullAwardProgress()); });

  r.Handle("GET", "/api/tools/vaunt-report/dates", [&app](Response& w, Request& req) {
    int month = 0, year = 0;
    if (!decodeQuery(w, req, {{"month", &month}, {"year", &year}})) return;
    // Both numbers or neither: year 2024 without a month is passed on as 0, 0.
    if (month == 0 || year == 0) month = year = 0;
    // Rounded down, so a time within a second does not move to the next one.
    auto now = std::chrono::floor<std::chrono::seconds>(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(app.now()));
    jsonResponse(w, sprints::ToJSON(sprints::GetVauntReportDates(month, year, now)));
  });
  r.Handle("POST", "/api/tools/vaunt-report/generate", [&aw](Response& w, Request& req) {
    auto body = decodeJSONValue(w, req);
    if (!body) return;
    // Gives an expected, so a refused request comes back as a value and is answered with 400
    // before the report is run.
    auto parsed = ParseVauntReportRequest(*body);
    if (!parsed) {
      httpError(w, "Invalid request: " + parsed.error(), 400);
      return;
    }
    jsonResponse(w, ToJSON(aw.GenerateVauntReport(*parsed)));
  });
  r.Handle("GET", "/api/tools/vaunt-report/counts", [&aw](Response& w, Request&) { jsonResponse(w, aw.GetVauntCounts()); });
  // The view setting is read at each request and passed along, so the squares follow it without
  // the route being made again.
  r.Handle("GET", "/api/tools/gridsquares", [&app](Response& w, Request&) {
    jsonResponse(w, app.GetGridSquares(app.sprints->GetSprintViewActive()));
  });
}

}  // namespace velt::app
