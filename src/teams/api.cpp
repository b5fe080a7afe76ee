/*
 * Converts between the team routes' JSON and their plain structs. Each decoder hands Decode a list
 * of field readers; Decode checks the body's shape, runs the readers in order on a
 * default-constructed request and stops at the first error. Missing and null keys keep the
 * struct's defaults, so these functions check types, not whether a value was supplied.
 */
#include "teams/api.h"

#include <functional>

#include <fmt/format.h>

namespace velt::teams {

namespace {

using json = nlohmann::json;

// Returns a pointer to the body itself or to a static empty object, so the body must outlive its
// use. A null body counts as {}, while an array or a string is an error.
std::expected<const json*, std::string> Object(const json& body) {
  if (body.is_null()) {
    static const json empty = json::object();
    return &empty;
  }
  if (!body.is_object()) return std::unexpected(std::string("the body must be a JSON object"));
  return &body;
}

// Writes out only on success. Afterwards a missing key, a null and an empty string look the same
// to the caller.
std::expected<void, std::string> Text(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(fmt::format("\"{}\" must be a string", key));
  out = it->get<std::string>();
  return {};
}

// No conversion takes place: {"muted": 1} and {"muted": "true"} are both errors.
std::expected<void, std::string> Bool(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_boolean()) return std::unexpected(fmt::format("\"{}\" must be true or false", key));
  out = it->get<bool>();
  return {};
}

template <class T, class... Fields>
std::expected<T, std::string> Decode(const json& body, Fields... fields) {
  auto o = Object(body);
  if (!o) return std::unexpected(o.error());
  T out;
  // Each lambda has its own type, so wrapping them in std::function lets one list hold them all.
  // At least one field is needed, as an empty list has no type to deduce. A failure discards the
  // partly filled request.
  for (auto& f : {std::function<std::expected<void, std::string>(const json&, T&)>(fields)...}) {
    if (auto r = f(**o, out); !r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace

nlohmann::ordered_json ToJSON(const TeamsActionResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.Success;
  if (!r.Message.empty()) j["message"] = r.Message;
  if (!r.Code.empty()) j["code"] = r.Code;
  if (!r.Team.empty()) j["team"] = r.Team;
  return j;
}

// Expands to a reader without captures that binds a JSON key to a struct member; the key is the
// spelling clients must send.
#define VELT_TEXT_FIELD(T, key, member) [](const json& o, T& t) { return Text(o, key, t.member); }

std::expected<TeamsCreateRequest, std::string> DecodeTeamsCreate(const json& body) {
  return Decode<TeamsCreateRequest>(body, VELT_TEXT_FIELD(TeamsCreateRequest, "name", Name),
                                    VELT_TEXT_FIELD(TeamsCreateRequest, "station", Station));
}
std::expected<TeamsJoinRequest, std::string> DecodeTeamsJoin(const json& body) {
  return Decode<TeamsJoinRequest>(body, VELT_TEXT_FIELD(TeamsJoinRequest, "code", Code));
}
std::expected<TeamsCodeRequest, std::string> DecodeTeamsCode(const json& body) {
  return Decode<TeamsCodeRequest>(body, VELT_TEXT_FIELD(TeamsCodeRequest, "code", Code));
}
std::expected<TeamsChatRequest, std::string> DecodeTeamsChat(const json& body) {
  return Decode<TeamsChatRequest>(body, VELT_TEXT_FIELD(TeamsChatRequest, "text", Text));
}
std::expected<TeamsDMRequest, std::string> DecodeTeamsDM(const json& body) {
  return Decode<TeamsDMRequest>(body, VELT_TEXT_FIELD(TeamsDMRequest, "to", To),
                                VELT_TEXT_FIELD(TeamsDMRequest, "text", Text));
}
std::expected<TeamsOpModeRequest, std::string> DecodeTeamsOpMode(const json& body) {
  return Decode<TeamsOpModeRequest>(body, VELT_TEXT_FIELD(TeamsOpModeRequest, "op", Op));
}
std::expected<TeamsChimeRequest, std::string> DecodeTeamsChime(const json& body) {
  // A missing "muted" decodes as false, the same as an explicit request to unmute.
  return Decode<TeamsChimeRequest>(body, [](const json& o, TeamsChimeRequest& t) { return Bool(o, "muted", t.Muted); });
}
std::expected<TeamsEvictRequest, std::string> DecodeTeamsEvict(const json& body) {
  return Decode<TeamsEvictRequest>(body, VELT_TEXT_FIELD(TeamsEvictRequest, "call", Call));
}
std::expected<TeamsJoinEventRequest, std::string> DecodeTeamsJoinEvent(const json& body) {
  return Decode<TeamsJoinEventRequest>(
      body, [](const json& o, TeamsJoinEventRequest& t) { return Bool(o, "discard", t.Discard); });
}

#undef VELT_TEXT_FIELD

// The session test comes first, so outcome is ignored when there is no session. The initializers
// are positional: success, message, code, team.
TeamsActionResult teamsSessionReply(bool haveSession, const std::expected<void, std::string>& outcome) {
  if (!haveSession) return {false, kNotConnectedToTeam, "", ""};
  if (!outcome) return {false, outcome.error(), "", ""};
  return {true, "", "", ""};
}

}  // namespace velt::teams
