/*
 * Answers the member, previous-QSO and award roster requests. Each maker returns a closure that
 * reads the parameters, calls the roster, the aids or the award rosters, and writes the result as
 * JSON. The closures hold references, so those objects must outlive the handlers. A bad parameter
 * or body ends the request before the component is called, which matters most for the fill, since
 * it changes the open log.
 */
#include "app/roster/member_handlers.h"

#include "app/roster/member_aids.h"
#include "app/roster/operator_info.h"
#include "app/web/request_io.h"
#include "membership/member_search.h"
#include "util/json_text.h"

namespace velt::app {

namespace {

// The unqualified to_json is found through the namespace of T and writes straight into ordered
// JSON, which keeps the keys in the order written.
template <class T>
ordered_json AsJSON(const T& v) {
  ordered_json j;
  to_json(j, v);
  return j;
}

// The "date" of a look-up: YYYY-MM-DD, anything else (or nothing) is no date.
std::optional<model::Date> AsOfDate(const Request& r) {
  // Two levels are folded into one: a failed parse and a parse that yields no date both come back
  // as nullopt.
  auto d = membership::ParseAsOfDate(QueryValue(r, "date"));
  return d ? *d : std::nullopt;
}

}  // namespace

Handler handleMembershipSearch(Roster& roster) {
  return [&roster](Response& w, Request& r) {
    auto db = roster.GetMemberDB();
    jsonResponse(w, AsJSON(membership::SearchMembers(db.get(), QueryValue(r, "q"), QueryValue(r, "exact") == "1")));
  };
}

Handler handleMembershipLookupCall(Roster& roster) {
  return [&roster](Response& w, Request& r) {
    auto call = requireURLParam(w, r, "call");
    if (!call) return;
    auto db = roster.GetMemberDB();
    jsonResponse(w, AsJSON(membership::LookupMemberByCallAsOf(db.get(), *call, AsOfDate(r))));
  };
}

Handler handleMembershipLookupVELT(Roster& roster) {
  return [&roster](Response& w, Request& r) {
    auto velt = requireURLParam(w, r, "velt");
    if (!velt) return;
    auto db = roster.GetMemberDB();
    jsonResponse(w, AsJSON(membership::LookupMemberByVELTAsOf(db.get(), *velt, AsOfDate(r))));
  };
}

Handler handleAddVELTNumbers(MemberAids& aids) {
  return [&aids](Response& w, Request& r) {
    auto body = r.Body();
    if (!body) return httpError(w, body.error(), 400);
    std::string scope;
    // A blank body is accepted and leaves scope empty, as does an object whose scope is absent or
    // null. A body of [] or a numeric scope gets a 400.
    if (body->find_first_not_of(" \t\r\n") != std::string::npos) {
      auto v = util::ParseJSON(*body);
      if (!v || !v->is_object()) return httpError(w, "invalid request body", 400);
      if (auto it = v->find("scope"); it != v->end() && !it->is_null()) {
        if (!it->is_string()) return httpError(w, "invalid request body", 400);
        scope = it->get<std::string>();
      }
    }
    auto result = aids.AddVELTNumbersToLog(scope);
    jsonResponse(w, AsJSON(result));
  };
}

Handler handleGetRosterStatus(AwardRosters& rosters) {
  return [&rosters](Response& w, Request&) { jsonResponse(w, roster::ToJSON(rosters.getRosterStatus())); };
}

Handler handleRefreshRosters(AwardRosters& rosters, std::function<void()> pokeStats) {
  return [&rosters, pokeStats = std::move(pokeStats)](Response& w, Request& r) {
    auto result = rosters.refreshRosters(r.stop);
    // The poke comes before the reply is written, so it must not block; a failed refresh skips it.
    if (result.Success) pokeStats();
    jsonResponse(w, roster::ToJSON(result));
  };
}

Handler handleGetOperatorInfo(const Settings& settings, const Roster& roster) {
  return [&settings, &roster](Response& w, Request&) { jsonResponse(w, ToJSON(GetOperatorInfo(settings, roster))); };
}

Handler handlePreviousQSOs(MemberAids& aids) {
  return [&aids](Response& w, Request& r) {
    auto call = requireURLParam(w, r, "call");
    if (!call) return;
    std::string band;
    bool partial = false, sprintOnly = false;
    // Here -1 excludes no row. A nonzero excludeRowId takes precedence, as the aids then work out
    // the position from the id.
    int exclude = -1;
    std::int64_t excludeRowId = 0;
    if (!decodeQuery(w, r,
                     {{"band", &band}, {"partial", &partial}, {"exclude", &exclude}, {"excludeRowId", &excludeRowId},
                      {"sprintOnly", &sprintOnly}}))
      return;
    // Read as 64 bits and checked before the cast: 4294967296 would otherwise wrap to 0, which
    // means no row id, and the edited row would be counted among its own previous QSOs.
    if (excludeRowId < 0 || excludeRowId > UINT32_MAX)
      return httpError(w, "Invalid query parameters: excludeRowId out of range", 400);
    ordered_json out;
    to_json(out, aids.GetPreviousQSOsForCall(
                     {*call, band, partial, exclude, sprintOnly, static_cast<std::uint32_t>(excludeRowId)}));
    jsonResponse(w, out);
  };
}

}  // namespace velt::app
