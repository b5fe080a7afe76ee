#include "app/routes.h"

#include "app/notes/notes_handlers.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Station notes";

Handler NotesExist(const RouteContext& c) { return handleNotesExist(*c.settings, *c.roster); }
Handler OpenNotes(const RouteContext& c) { return handleOpenNotes(*c.settings, *c.roster); }

// The fixed paths win over the identifier pattern in the router.
constexpr RouteRow kRows[] = {
  {"GET", "/api/notes/exists", kArea, NotesExist},
  {"POST", "/api/notes/open", kArea, OpenNotes},
  {"POST", "/api/notes/folder/open", kArea, OnPart<&RouteContext::settings, handleOpenNotesFolder>},
  {"GET", "/api/notes/{identifier}", kArea, OnPart<&RouteContext::settings, handleGetNotes>},
  // A note is typed text, but may be longer than a form's fields.
  {"POST", "/api/notes/{identifier}", kArea, OnPart<&RouteContext::settings, handleSaveNotes>, kListBody},
  {"DELETE", "/api/notes/{identifier}", kArea, OnPart<&RouteContext::settings, handleDeleteNotes>},
};

}  // namespace

std::span<const RouteRow> NotesRouteRows() { return kRows; }

}  // namespace velt::app
