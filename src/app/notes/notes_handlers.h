// Station notes: one text file per station in the "Notes" folder of the data
// directory, filed by member number when the station has one, else by call.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/web/http.h"
#include "notes/notes.h"

namespace velt::app {

// The roster's bare member number for a cleaned call naming exactly one member.
notes::MemberLookup NotesMemberLookup(const Roster& roster);
// The "Notes" folder of the data directory, created when missing.
std::expected<std::string, std::string> getNotesDir(const Settings& settings);

// The notes live in the settings' data directory; the roster files a member's notes by number.
Handler handleNotesExist(const Settings& settings, const Roster& roster);
Handler handleOpenNotes(const Settings& settings, const Roster& roster);
Handler handleGetNotes(const Settings& settings);
Handler handleSaveNotes(const Settings& settings);
Handler handleDeleteNotes(const Settings& settings);
Handler handleOpenNotesFolder(const Settings& settings);

}  // namespace velt::app
