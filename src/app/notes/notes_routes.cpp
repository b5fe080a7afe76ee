#include "app/routes.h"

#include "app/notes/notes_handlers.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"

namespace velt::app {

namespace {

constexpr std::string_view kNotesArea = "Station notes";

Handler NotesExist(const RouteContext& c) { return handleNotesExist(*c.settings, *c.roster); }
Handler OpenNotes(const RouteContext& c) { return handleOpenNotes(*c.settings, *c.roster); }

// The fixed paths win over the identifier pattern in the router.
constexpr RouteRow kNotesRows[] = {
  {"GET", "/api/notes/exists", kNotesArea, NotesExist},
  {"POST", "/api/notes/open", kNotesArea, OpenNotes},
  {"POST", "/api/notes/folder/open", kNotesArea, OnPart<&RouteContext::settings, handleOpenNotesFolder>},
  {"GET", "/api/notes/{identifier}", kNotesArea, OnPart<&RouteContext::settings, handleGetNotes>},
  // A note is typed text, but may be longer than a form's fields.
  {"POST", "/api/notes/{identifier}", kNotesArea, OnPart<&RouteContext::settings, handleSaveNotes>, kListBody},
  {"DELETE", "/api/notes/{identifier}", kNotesArea, OnPart<&RouteContext::settings, handleDeleteNotes>},
};

}  // namespace

std::span<const RouteRow> NotesRouteRows() { return kNotesRows; }

}  // namespace velt::app
