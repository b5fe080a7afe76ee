// The award handlers: the eight statuses and applications, the folder of the
// applications, the award log slot, the progress panel, the VAUNT report and
// the worked grid squares.
#include "app/awards/award_handlers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/awards/awards.h"
#include "app/clock/clock.h"
#include "app/web/shell_files.h"
#include "app/logbook/log_book.h"
#include "app/web/request_io.h"
#include "sprints/calendar.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

// Builds the reply through to_json for the result type, then copies its keys into an ordered
// object. A result with band, message and success is sent as success, message, band.
template <class Result>
ordered_json Reply(const Result& r) {
  // A plain nlohmann::json sorts its keys by name, so the order of the assignments in to_json is
  // lost here and the two loops below set the order that is sent.
  nlohmann::json j;
  to_json(j, r);
  // "success" and "message" first, the award's keys after them.
  ordered_json o;
  // A key the result does not have is passed over, not sent as null.
  for (const char* k : {"success", "message"})
    if (auto it = j.find(k); it != j.end()) o[k] = *it;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "success" && it.key() != "message") o[it.key()] = *it;
  return o;
}

// The status written straight from its result into the reply.
template <class Fn>
void StatusReply(Response& w, Fn status) {
  // The writer lambda holds result by reference, so it has to run before this function returns.
  const auto result = status();
  jsonResponse(w, [&result](util::JSONWriter& out) { awards::WriteJSON(out, result); });
}

// GET with the query key "velt" (first value, as sent) into one status function.
template <class Fn>
Handler makeAwardStatusHandler(Fn status) {
  // The handler owns the status function; what that function itself captures by reference must
  // outlive the handler.
  return [status = std::move(status)](Response& w, Request& r) {
    StatusReply(w, [&] { return status(QueryValue(r, "velt")); });
  };
}

// The body's keys in any letter case, each of its JSON type (text, or the
// whole numbers named), into the award's input record; a refused body is 400.
// The result is sent with status 200 whatever it says.
template <class Input, class Fn>
Handler makeApplicationHandler(std::vector<std::string_view> textKeys, std::vector<std::string_view> intKeys,
                               Fn generate) {
  // The key lists hold string_views, not copies of the text, so the names must outlive the
  // handler. The callers below pass string literals, which do.
  return [textKeys = std::move(textKeys), intKeys = std::move(intKeys), generate = std::move(generate)](Response& w,
                                                                                                      Request& r) {
    auto body = decodeJSONValue(w, r);
    if (!body) return;
    // Value-initialised, so a plain number that from_json leaves alone is zero and not
    // indeterminate.
    Input in{};
    try {
      // Holds only the listed keys, spelled as listed: the body {"BAND":"20m","x":1} becomes
      // {"band":"20m"} before from_json sees it.
      json canon = json::object();
      // A body of JSON null counts as an empty object: canon stays {} and the award still gets its
      // input.
      if (!body->is_null()) {
        RequireObject(*body, "request");
        for (auto k : textKeys) {
          const json* v = FindKey(*body, k);
          // An explicit null is treated like a missing key, so it is left out and raises no type
          // error.
          if (!v || v->is_null()) continue;
          std::string s;
          ReadKey(*body, k, s);
          canon[std::string(k)] = s;
        }
        for (auto k : intKeys) {
          const json* v = FindKey(*body, k);
          if (!v || v->is_null()) continue;
          std::int64_t n = 0;
          ReadKey(*body, k, n);
          canon[std::string(k)] = n;
        }
      }
      // Stays inside the try, so that a throw from the record's own reader is answered with 400
      // like one from the loops above.
      from_json(canon, in);
    } catch (const std::exception& e) {
      httpError(w, std::string("Invalid request: ") + e.what(), 400);
      return;
    }
    // Runs after the try block: an exception from generate leaves the handler and is not reported
    // as an invalid request.
    jsonResponse(w, Reply(generate(in)));
  };
}

struct FilePathReq {
  std::string filePath;
};
// Stands in the same namespace as FilePathReq so that argument-dependent lookup finds it.
void from_json(const json& j, FilePathReq& r) {
  RequireObject(j, "request");
  ReadKey(j, "filePath", r.filePath);
}

}  // namespace

// The statuses that take only the member number.
template <auto Status>
Handler handleAwardStatus(Awards& aw) {
  // Status is a member function pointer fixed at compile time, so each status gets its own handler
  // type. aw is held by reference and must outlive the handler.
  return makeAwardStatusHandler([&aw](const std::string& v) { return (aw.*Status)(v); });
}

// Skips the result record: the run writes itself into the JSON writer. The member number is read
// first, since the writer lambda refers to the local.
Handler handleGetKOFAwardStatus(Awards& aw) {
  return [&aw](Response& w, Request& r) {
    const std::string velt = QueryValue(r, "velt");
    jsonResponse(w, [&](util::JSONWriter& out) { aw.WriteKOFAwardStatus(out, velt); });
  };
}

Handler handleGetDXAwardStatus(Awards& aw) {
  return [&aw](Response& w, Request& req) {
    std::string velt;
    // The value used when decodeQuery succeeds without setting dxcc.
    int dxcc = 291;
    if (!decodeQuery(w, req, {{"velt", &velt}, {"dxcc", &dxcc}})) return;
    StatusReply(w, [&] { return aw.GetDXAwardStatus(velt, dxcc); });
  };
}

// The names listed here decide what reaches the input record. A new field must be added to the
// list too, or makeApplicationHandler drops it from the body.
Handler handleGenerateKOFApplication(Awards& aw) {
  return makeApplicationHandler<awards::GenerateKOFApplicationInput>(
      {"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate", "kestDate", "tx8Date"},
      {}, [&aw](const auto& in) { return aw.GenerateKOFApplication(in); });
}

// Takes the KOF keys plus osprDate and falDate; dates travel as text like the other keys.
Handler handleGenerateWASApplication(Awards& aw) {
  return makeApplicationHandler<awards::GenerateWASApplicationInput>(
      {"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate", "kestDate", "osprDate",
       "falDate", "tx8Date"},
      {}, [&aw](const auto& in) { return aw.GenerateWASApplication(in); });
}

Handler handleGeneratePrefixApplication(Awards& aw) {
  return makeApplicationHandler<awards::GeneratePrefixApplicationInput>(
      {"band", "callsign", "firstName", "lastName", "velt", "qth", "spc"}, {},
      [&aw](const auto& in) { return aw.GeneratePrefixApplication(in); });
}

Handler handleGeneratePalaverApplication(Awards& aw) {
  return makeApplicationHandler<awards::GeneratePalaverApplicationInput>(
      {"band", "callsign", "firstName", "lastName", "velt", "qth", "spc"}, {},
      [&aw](const auto& in) { return aw.GeneratePalaverApplication(in); });
}

Handler handleGenerateQRPApplication(Awards& aw) {
  return makeApplicationHandler<awards::GenerateQRPApplicationInput>(
      {"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc"}, {},
      [&aw](const auto& in) { return aw.GenerateQRPApplication(in); });
}

// No band is listed, so one sent in the body is ignored.
Handler handleGenerateQVRApplication(Awards& aw) {
  return makeApplicationHandler<awards::GenerateQVRApplicationInput>(
      {"callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate"}, {},
      [&aw](const auto& in) { return aw.GenerateQVRApplication(in); });
}

// Carries tier where the other applications with a choice carry awardType.
Handler handleGenerateTamarackApplication(Awards& aw) {
  return makeApplicationHandler<awards::GenerateTamarackApplicationInput>(
      {"tier", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc", "mbrDate"}, {},
      [&aw](const auto& in) { return aw.GenerateTamarackApplication(in); });
}

// operatorDxcc is the one key here read as a whole number; it goes through the second list.
Handler handleGenerateDXApplication(Awards& aw) {
  return makeApplicationHandler<awards::GenerateDXApplicationInput>(
      {"awardType", "band", "callsign", "firstName", "lastName", "velt", "qth", "spc"}, {"operatorDxcc"},
      [&aw](const auto& in) { return aw.GenerateDXApplication(in); });
}

// The return type is spelled out because getAwardAppDir gives a plain string, which becomes the
// success value of the expected. The folder is worked out at each call, not when the handler is
// made.
Handler handleOpenAwardFolder(Awards& aw) {
  return makeOpenFolderHandler([&aw]() -> std::expected<std::string, std::string> { return aw.getAwardAppDir(); }, "");
}

// A file that cannot be loaded is told by success false in the JSON from LoadAwardLog; this
// handler sets no error status for it.
Handler handleLoadAwardLog(Awards& aw) {
  return [&aw](Response& w, Request& req) {
    auto in = decodeJSON<FilePathReq>(w, req);
    if (!in) return;
    jsonResponse(w, aw.LoadAwardLog(in->filePath));
  };
}

// The check is a static function that leaves the award log slot alone, so the parameter has no
// name and nothing is captured.
Handler handleValidateAwardLog(Awards&) {
  return [](Response& w, Request& req) {
    auto in = decodeJSON<FilePathReq>(w, req);
    if (!in) return;
    jsonResponse(w, Awards::ValidateAwardLog(in->filePath));
  };
}

Handler handleClearAwardLog(Awards& aw) {
  return [&aw](Response& w, Request&) {
    aw.ClearAwardLog();
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleGetAwardLogInfo(Awards& aw) {
  return [&aw](Response& w, Request&) { jsonResponse(w, aw.GetAwardLogInfo()); };
}

Handler handleGetFullAwardProgress(Awards& aw) {
  return [&aw](Response& w, Request&) { jsonResponse(w, aw.GetFullAwardProgress()); };
}

Handler handleGetVauntReportDates(Clock& clock) {
  return [&clock](Response& w, Request& req) {
    int month = 0, year = 0;
    if (!decodeQuery(w, req, {{"month", &month}, {"year", &year}})) return;
    // Half a pair is not used: month 5 without a year becomes 0, 0, the same as sending neither.
    if (month == 0 || year == 0) month = year = 0;
    // Cast to the system clock's own precision, then rounded down to whole seconds: 12:00:59.9
    // becomes 12:00:59.
    auto now = std::chrono::floor<std::chrono::seconds>(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.now()));
    jsonResponse(w, sprints::ToJSON(sprints::GetVauntReportDates(month, year, now)));
  };
}

Handler handleGenerateVauntReport(Awards& aw) {
  return [&aw](Response& w, Request& req) {
    auto body = decodeJSONValue(w, req);
    if (!body) return;
    auto parsed = awards::ParseVauntReportRequest(*body);
    // The parser reports a bad request by its return value, not by throwing, so its text is put in
    // the 400 here.
    if (!parsed) {
      httpError(w, "Invalid request: " + parsed.error(), 400);
      return;
    }
    jsonResponse(w, ToJSON(aw.GenerateVauntReport(*parsed)));
  };
}

Handler handleGetVauntCounts(Awards& aw) {
  return [&aw](Response& w, Request&) { jsonResponse(w, aw.GetVauntCounts()); };
}

// sprintViewActive: whether the sprint view limits the squares to the running sprint.
Handler handleGetGridSquares(LogBook& book, std::function<bool()> sprintViewActive) {
  // The function is asked at each request, so a change of view shows in the next reply. It must
  // hold a callable: an empty std::function throws std::bad_function_call here.
  return [&book, sprintViewActive = std::move(sprintViewActive)](Response& w, Request&) {
    jsonResponse(w, book.GetGridSquares(sprintViewActive()));
  };
}

// The template's body is in this file only, so each status used elsewhere needs its instantiation
// here; without it the link fails.
template Handler handleAwardStatus<&Awards::GetWASAwardStatus>(Awards&);
template Handler handleAwardStatus<&Awards::GetPrefixAwardStatus>(Awards&);
template Handler handleAwardStatus<&Awards::GetPalaverAwardStatus>(Awards&);
template Handler handleAwardStatus<&Awards::GetQRPAwardStatus>(Awards&);
template Handler handleAwardStatus<&Awards::GetQVRAwardStatus>(Awards&);
template Handler handleAwardStatus<&Awards::GetTamarackAwardStatus>(Awards&);

}  // namespace velt::app
