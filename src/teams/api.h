// The shapes of the team routes: the action reply, the request bodies (read from a JSON value
// that the web layer has already parsed as exactly one document) and the reply rule of chat,
// direct message and evict.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace velt::teams {

inline constexpr const char* kNotConnectedToTeam = "Not connected to a team.";
inline constexpr const char* kChimeSaveFailed = "Could not save the mute setting: ";

struct TeamsActionResult {
  bool Success = false;
  std::string Message;  // each left out when empty
  std::string Code;
  std::string Team;
  bool operator==(const TeamsActionResult&) const = default;
};
nlohmann::ordered_json ToJSON(const TeamsActionResult& r);

struct TeamsCreateRequest {
  std::string Name;
  std::string Station;
};
struct TeamsJoinRequest {
  std::string Code;
};
struct TeamsCodeRequest {
  std::string Code;
};
struct TeamsChatRequest {
  std::string Text;
};
struct TeamsDMRequest {
  std::string To;
  std::string Text;
};
struct TeamsOpModeRequest {
  std::string Op;
};
struct TeamsChimeRequest {
  bool Muted = false;
};
struct TeamsEvictRequest {
  std::string Call;
};
// The event joins and resume: discard tells that the window asked the operator and the open
// log's unsaved changes may be dropped. An empty body is {}.
struct TeamsJoinEventRequest {
  bool Discard = false;
};

// Missing keys stay empty; a key of the wrong type, or a body that is not an object, is an
// error whose text follows "Invalid request: ".
std::expected<TeamsCreateRequest, std::string> DecodeTeamsCreate(const nlohmann::json& body);
std::expected<TeamsJoinRequest, std::string> DecodeTeamsJoin(const nlohmann::json& body);
std::expected<TeamsCodeRequest, std::string> DecodeTeamsCode(const nlohmann::json& body);
std::expected<TeamsChatRequest, std::string> DecodeTeamsChat(const nlohmann::json& body);
std::expected<TeamsDMRequest, std::string> DecodeTeamsDM(const nlohmann::json& body);
std::expected<TeamsOpModeRequest, std::string> DecodeTeamsOpMode(const nlohmann::json& body);
std::expected<TeamsChimeRequest, std::string> DecodeTeamsChime(const nlohmann::json& body);
std::expected<TeamsEvictRequest, std::string> DecodeTeamsEvict(const nlohmann::json& body);
std::expected<TeamsJoinEventRequest, std::string> DecodeTeamsJoinEvent(const nlohmann::json& body);

// Chat, direct message and evict: "Not connected to a team." without a session, the session's
// error text on failure, else success.
TeamsActionResult teamsSessionReply(bool haveSession, const std::expected<void, std::string>& outcome);

}  // namespace velt::teams
