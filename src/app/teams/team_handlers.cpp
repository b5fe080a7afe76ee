// The team operation handlers under /api/teams/.
#include "app/teams/team_handlers.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/web/shell_files.h"
#include "app/teams/team_control.h"
#include "app/web/request_io.h"
#include "teams/api.h"

namespace velt::app {

namespace {

// One JSON value from the body, decoded by the team request reader; a failure answers 400.
template <class Decode>
auto readBody(Response& w, Request& r, Decode decode) -> std::optional<typename decltype(decode(json()))::value_type> {
  // The return type comes from what decode would return, without calling it: a decoder giving
  // expected<T, ...> makes this an optional<T>. When no value comes back the function adds no
  // reply of its own.
  auto v = decodeJSONValue(w, r);
  if (!v) return std::nullopt;
  auto d = decode(*v);
  if (!d) {
    // The answer is written here, so a handler that gets nullopt must return without writing
    // another.
    httpError(w, "Invalid request: " + d.error(), 400);
    return std::nullopt;
  }
  return *d;
}

// The event joins and resume: an empty body is {}.
std::optional<teams::TeamsJoinEventRequest> readJoinEvent(Response& w, Request& r) {
  auto body = r.Body();
  // An empty body and one of blanks or line ends both find no other character, so both give the
  // default request. Anything else, including a body that could not be read, goes on to readBody,
  // which reads from the same request again.
  if (body && body->find_first_not_of(" \t\r\n") == std::string::npos) return teams::TeamsJoinEventRequest{};
  return readBody(w, r, teams::DecodeTeamsJoinEvent);
}

// No HTTP status is chosen here: a refused action reaches the page through the fields of the
// result, not as an HTTP error.
void reply(Response& w, const teams::TeamsActionResult& res) { jsonResponse(w, teams::ToJSON(res)); }

}  // namespace

// Like the other handlers here, this one keeps a reference to t, so the TeamControl must outlive
// the handlers.
Handler handleTeamsState(TeamControl& t) {
  return [&t](Response& w, Request&) { jsonResponse(w, teams::ToJSON(t.TeamsState())); };
}

Handler handleTeamsCreate(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsCreate);
    // An empty req means the request has been dealt with, so the team is not touched.
    if (req) reply(w, t.TeamsCreate(req->Name, req->Station));
  };
}

Handler handleTeamsJoin(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsJoin);
    if (req) reply(w, t.TeamsJoin(req->Code));
  };
}

Handler handleTeamsDisconnect(TeamControl& t) {
  return [&t](Response& w, Request&) {
    // TeamsDisconnect returns no result, so the answer is success whether or not a session
    // existed.
    t.TeamsDisconnect();
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleTeamsLeaveTeam(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsCode);
    if (req) reply(w, t.TeamsLeaveTeam(req->Code));
  };
}

Handler handleTeamsJoinEvent(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    if (auto req = readJoinEvent(w, r)) reply(w, t.TeamsJoinEvent(req->Discard));
  };
}

Handler handleTeamsJoinVaunt(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    // Shares the reader of the event join, so a post without a body works here too.
    if (auto req = readJoinEvent(w, r)) reply(w, t.TeamsJoinVaunt(req->Discard));
  };
}

Handler handleTeamsLeaveEvent(TeamControl& t) {
  return [&t](Response& w, Request&) { reply(w, t.TeamsLeaveEvent()); };
}

Handler handleTeamsResume(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    // Resume needs only the discard choice, which the event join request already carries.
    if (auto req = readJoinEvent(w, r)) reply(w, t.TeamsResume(req->Discard));
  };
}

Handler handleTeamsChat(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsChat);
    if (!req) return;
    // The handler holds its own shared pointer, so the session object lives until the send returns
    // even if a disconnect comes in between.
    auto s = t.teamsSession();
    // A default expected<void> means success, so out alone cannot show that there was no session;
    // teamsSessionReply is therefore told separately through s != nullptr.
    std::expected<void, std::string> out;
    if (s) out = s->SendChat(req->Text);
    reply(w, teams::teamsSessionReply(s != nullptr, out));
  };
}

Handler handleTeamsDM(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsDM);
    if (!req) return;
    auto s = t.teamsSession();
    std::expected<void, std::string> out;
    // Skipped without a session, as for chat; a failure from SendDM stays in out and goes into the
    // reply.
    if (s) out = s->SendDM(req->To, req->Text);
    reply(w, teams::teamsSessionReply(s != nullptr, out));
  };
}

Handler handleTeamsOpMode(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsOpMode);
    if (!req) return;
    // The mode is handed on as decoded, and since TeamsSetOpMode reports nothing back, the reply
    // is plain success.
    t.TeamsSetOpMode(req->Op);
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleTeamsChime(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsChime);
    if (!req) return;
    if (auto res = t.TeamsSetChimeMuted(req->Muted); !res) {
      // A failed save is answered as an unsuccessful action result, its text being the fixed
      // prefix followed by the settings error.
      reply(w, {false, std::string(teams::kChimeSaveFailed) + res.error(), "", ""});
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleTeamsEvict(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    auto req = readBody(w, r, teams::DecodeTeamsEvict);
    if (!req) return;
    auto s = t.teamsSession();
    std::expected<void, std::string> out;
    // Whether this operator may evict the call is not checked here; the outcome of Evict decides
    // the reply.
    if (s) out = s->Evict(req->Call);
    reply(w, teams::teamsSessionReply(s != nullptr, out));
  };
}

Handler handleTeamsScoreboard(TeamControl& t) {
  return [&t](Response& w, Request&) { jsonResponse(w, teams::ToJSON(t.TeamsScoreboard())); };
}

// Creates the Teams folder when missing (private) and opens it with the desktop.
Handler handleOpenTeamsFolder(TeamControl& t) {
  return [&t](Response& w, Request& r) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::absolute(t.teamsDir(), ec);
    // If the absolute path cannot be worked out, the folder is used as configured.
    if (ec) dir = t.teamsDir();
    // The 0700 mode is set only on a folder made just now; one that already exists keeps the
    // permissions it has.
    if (!fs::is_directory(dir)) {
      fs::create_directories(dir, ec);
      if (ec) {
        httpError(w, "Could not create folder: " + ec.message(), 500);
        return;
      }
      ::chmod(dir.c_str(), 0700);
    }
    // The callback has its own copy of dir, so it does not depend on this handler's locals, and it
    // answers through the Response it is given, not the outer w.
    replyAfterOpening(w, r, dir.string(), [dir](Response& w, const std::expected<void, std::string>& opened) {
      if (!opened) return httpError(w, "Could not open folder: " + opened.error(), 500);
      jsonResponse(w, ordered_json{{"success", true}, {"filePath", dir.string()}});
    });
  };
}

}  // namespace velt::app
