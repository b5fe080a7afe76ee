// Station notes: one text file per station in the "Notes" folder of the data
// directory, filed by member number when the station has one, else by call.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/app.h"
#include "app/routes.h"
#include "app/web/http.h"
#include "notes/notes.h"

namespace velt::app {

// The roster's bare member number for a cleaned call naming exactly one member.
notes::MemberLookup NotesMemberLookup(const App& app);
// The "Notes" folder of the data directory, created when missing.
std::expected<std::string, std::string> getNotesDir(const App& app);

Handler handleNotesExist(App& app);
Handler handleOpenNotes(App& app);
Handler handleGetNotes(App& app);
Handler handleSaveNotes(App& app);
Handler handleDeleteNotes(App& app);
Handler handleOpenNotesFolder(App& app);

}  // namespace velt::app
