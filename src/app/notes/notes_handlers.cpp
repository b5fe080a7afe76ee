/*
 * Answers the HTTP requests that find, open, read, save and delete station notes. A handler takes
 * its input from the query, the path or a JSON body, passes it with the current data directory to
 * the notes library, and turns the result into a JSON reply or an HTTP error. The handlers keep
 * references to the settings, and two of them to the roster, so both must outlive the handlers.
 * Those two address a note by callsign or member number and use the roster to link them; the
 * others take a ready identifier from the path.
 */
#include "app/notes/notes_handlers.h"

#include <filesystem>

#include "app/web/shell_files.h"
#include "app/web/request_io.h"

namespace velt::app {

namespace fs = std::filesystem;

// The returned function holds a reference to the roster, not a copy. It asks for the member
// database anew on each call, so it can be made before a database is there; with no database or no
// unique match it returns an empty string.
notes::MemberLookup NotesMemberLookup(const Roster& roster) {
  return [&roster](std::string_view call) -> std::string {
    auto db = roster.GetMemberDB();
    if (!db) return {};
    const auto* m = db->LookupCallUnique(call);
    return m ? m->VELTNr : std::string{};
  };
}

std::expected<std::string, std::string> getNotesDir(const Settings& settings) {
  auto dir = notes::getNotesDir(settings.dataDirectory());
  if (!dir) return std::unexpected(dir.error().message);
  return dir->path().string();
}

namespace {

struct StationRequest {
  std::string callsign;
  std::string velt;
};
void from_json(const json& j, StationRequest& r) {
  RequireObject(j, "StationRequest");
  ReadKey(j, "callsign", r.callsign);
  ReadKey(j, "velt", r.velt);
}

struct SaveNotesRequest {
  std::string content;
};
void from_json(const json& j, SaveNotesRequest& r) {
  RequireObject(j, "SaveNotesRequest");
  ReadKey(j, "content", r.content);
}

}  // namespace

Handler handleNotesExist(const Settings& settings, const Roster& roster) {
  return [&settings, &roster](Response& w, Request& r) {
    StationRequest q;
    // The query values are written straight into q through these pointers. On failure the handler
    // returns without writing a reply of its own.
    if (!decodeQuery(w, r, {{"callsign", &q.callsign}, {"velt", &q.velt}})) return;
    if (q.callsign.empty() && q.velt.empty()) {
      httpError(w, "callsign or velt required", 400);
      return;
    }
    const bool exists = notes::NotesExist(settings.dataDirectory(), q.callsign, q.velt, NotesMemberLookup(roster));
    jsonResponse(w, ordered_json{{"exists", exists}});
  };
}

Handler handleOpenNotes(const Settings& settings, const Roster& roster) {
  return [&settings, &roster](Response& w, Request& r) {
    auto req = decodeJSON<StationRequest>(w, r);
    if (!req) return;
    if (req->callsign.empty() && req->velt.empty()) {
      httpError(w, "Callsign or VELT number required", 400);
      return;
    }
    auto res = notes::OpenNotes(settings.dataDirectory(), req->callsign, req->velt, NotesMemberLookup(roster));
    if (!res) {
      httpError(w, "Failed to open notes: " + res.error().message, 500);
      return;
    }
    jsonResponse(w, ordered_json{{"identifier", res->identifier},
                                 {"velt", res->velt},
                                 {"callsign", res->callsign},
                                 {"content", res->content},
                                 {"filename", res->filename},
                                 {"exists", res->exists}});
  };
}

Handler handleGetNotes(const Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "identifier");
    if (!id) return;
    auto note = notes::GetNotes(settings.dataDirectory(), *id);
    // A note that cannot be had is not an HTTP error here: the reply has empty content and exists
    // false, and carries a filename only when the error names one. The keys are added one by one
    // so that filename keeps its place between content and exists, as in the reply below.
    if (!note) {
      ordered_json j{{"content", ""}};
      if (!note.error().filename.empty()) j["filename"] = note.error().filename;
      j["exists"] = false;
      jsonResponse(w, j);
      return;
    }
    jsonResponse(w, ordered_json{{"content", note->content}, {"filename", note->filename}, {"exists", true}});
  };
}

Handler handleSaveNotes(const Settings& settings) {
  return [&settings](Response& w, Request& r) {
    // The identifier is checked before the body is decoded, so a request without a usable one ends
    // here.
    auto id = requireURLParam(w, r, "identifier");
    if (!id) return;
    auto req = decodeJSON<SaveNotesRequest>(w, r);
    if (!req) return;
    auto name = notes::SaveNotes(settings.dataDirectory(), *id, req->content);
    if (!name) {
      // An identifier that is a path, not a station, is the request's fault.
      httpError(w, "Failed to save notes: " + name.error().message, name.error().badIdentifier ? 400 : 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"filename", *name}});
  };
}

Handler handleDeleteNotes(const Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "identifier");
    if (!id) return;
    auto res = notes::DeleteNotes(settings.dataDirectory(), *id);
    if (!res) {
      // Splits failures as saving does: a bad identifier gives 400, anything else 500.
      httpError(w, "Failed to delete notes: " + res.error().message, res.error().badIdentifier ? 400 : 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleOpenNotesFolder(const Settings& settings) {
  // Passes a callback instead of a finished path, so building the handler neither resolves the
  // folder nor fails when it cannot be reached.
  return makeOpenFolderHandler([&settings] { return getNotesDir(settings); }, "Could not access Notes folder: ");
}

}  // namespace velt::app
