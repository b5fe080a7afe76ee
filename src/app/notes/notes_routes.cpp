#include "app/routes.h"

#include "app/notes/notes_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Station notes";

// The fixed paths win over the identifier pattern in the router.
constexpr RouteRow kRows[] = {
  {"GET", "/api/notes/exists", kArea, OnApp<handleNotesExist>},
  {"POST", "/api/notes/open", kArea, OnApp<handleOpenNotes>},
  {"POST", "/api/notes/folder/open", kArea, OnApp<handleOpenNotesFolder>},
  {"GET", "/api/notes/{identifier}", kArea, OnApp<handleGetNotes>},
  // A note is typed text, but may be longer than a form's fields.
  {"POST", "/api/notes/{identifier}", kArea, OnApp<handleSaveNotes>, kListBody},
  {"DELETE", "/api/notes/{identifier}", kArea, OnApp<handleDeleteNotes>},
};

}  // namespace

std::span<const RouteRow> NotesRouteRows() { return kRows; }

}  // namespace velt::app
