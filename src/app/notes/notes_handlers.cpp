#include "app/notes/notes_handlers.h"

#include <filesystem>

#include "app/desktop/shell_files.h"
#include "app/web/request_io.h"

namespace velt::app {

namespace fs = std::filesystem;

notes::MemberLookup NotesMemberLookup(const App& app) {
  return [&app](std::string_view call) -> std::string {
    auto db = app.roster.GetMemberDB();
    if (!db) return {};
    const auto* m = db->LookupCallUnique(call);
    return m ? m->VELTNr : std::string{};
  };
}

std::expected<std::string, std::string> getNotesDir(const App& app) {
  auto dir = notes::getNotesDir(app.settings.dataDirectory());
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

Handler handleNotesExist(App& app) {
  return [&app](Response& w, Request& r) {
    StationRequest q;
    if (!decodeQuery(w, r, {{"callsign", &q.callsign}, {"velt", &q.velt}})) return;
    if (q.callsign.empty() && q.velt.empty()) {
      httpError(w, "callsign or velt required", 400);
      return;
    }
    const bool exists = notes::NotesExist(app.settings.dataDirectory(), q.callsign, q.velt, NotesMemberLookup(app));
    jsonResponse(w, ordered_json{{"exists", exists}});
  };
}

Handler handleOpenNotes(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<StationRequest>(w, r);
    if (!req) return;
    if (req->callsign.empty() && req->velt.empty()) {
      httpError(w, "Callsign or VELT number required", 400);
      return;
    }
    auto res = notes::OpenNotes(app.settings.dataDirectory(), req->callsign, req->velt, NotesMemberLookup(app));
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

Handler handleGetNotes(App& app) {
  return [&app](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "identifier");
    if (!id) return;
    auto note = notes::GetNotes(app.settings.dataDirectory(), *id);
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

Handler handleSaveNotes(App& app) {
  return [&app](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "identifier");
    if (!id) return;
    auto req = decodeJSON<SaveNotesRequest>(w, r);
    if (!req) return;
    auto name = notes::SaveNotes(app.settings.dataDirectory(), *id, req->content);
    if (!name) {
      // An identifier that is a path, not a station, is the request's fault.
      httpError(w, "Failed to save notes: " + name.error().message, name.error().badIdentifier ? 400 : 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"filename", *name}});
  };
}

Handler handleDeleteNotes(App& app) {
  return [&app](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "identifier");
    if (!id) return;
    auto res = notes::DeleteNotes(app.settings.dataDirectory(), *id);
    if (!res) {
      httpError(w, "Failed to delete notes: " + res.error().message, res.error().badIdentifier ? 400 : 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleOpenNotesFolder(App& app) {
  return makeOpenFolderHandler([&app] { return getNotesDir(app); }, "Could not access Notes folder: ");
}

}  // namespace velt::app
