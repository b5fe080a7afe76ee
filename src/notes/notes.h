// The station notes operations over the "Notes" folder of the data directory: open (with the
// move of call-filed notes to the member number's file), existence, read, save and delete. The
// application hands in the data directory and the roster look-up; nothing here holds a lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "notes/naming.h"
#include "notes/notes_dir.h"

namespace velt::notes {

struct Error {
  std::string message;
  std::error_code cause;    // std::errc::no_such_file_or_directory for notes that do not exist
  std::string filename;     // the file concerned, when one was named
  bool badIdentifier = false;  // refused by ValidateIdentifier: a request fault, changes nothing
};

// The folder "Notes" in the data directory, created when missing. The error reads
// "could not create <folder>: <cause>".
std::expected<NotesDir, Error> getNotesDir(const std::filesystem::path& dataDir);

struct OpenResult {
  std::string identifier;
  std::string velt;      // the member number used, possibly empty
  std::string callsign;  // cleaned, possibly empty
  std::string content;
  std::string filename;  // possibly empty
  bool exists = false;   // a notes file was read
};

// Resolves the station, moves its call-filed notes to the number's file when that file does
// not exist yet (a failed move is ignored), and reads the notes. Never creates a notes file.
// Errors: "failed to create Notes directory: <cause>", "failed to read notes: <cause>".
std::expected<OpenResult, Error> OpenNotes(const std::filesystem::path& dataDir, std::string_view callsign,
                                           std::string_view velt, const MemberLookup& lookup);

// Whether the station has a notes file (no move of call-filed notes); false when the folder
// cannot be made or the station names no file.
bool NotesExist(const std::filesystem::path& dataDir, std::string_view callsign, std::string_view velt,
                const MemberLookup& lookup);

struct Note {
  std::string content;
  std::string filename;
};

// The notes of an identifier as given (no roster, no move). Missing notes, or an identifier that
// names no file, give the not-exist cause; another read failure "failed to read notes: <cause>".
std::expected<Note, Error> GetNotes(const std::filesystem::path& dataDir, std::string_view identifier);

// Replaces the notes with the content (empty content leaves an empty file); the file name.
// Errors: "no callsign or VELT number provided for notes", "failed to save notes: <cause>",
// or a refused identifier.
std::expected<std::string, Error> SaveNotes(const std::filesystem::path& dataDir, std::string_view identifier,
                                            std::string_view content);

// Removes the notes; missing notes and an identifier that names no file are no error.
// Errors: "failed to delete notes: <cause>", or a refused identifier.
std::expected<void, Error> DeleteNotes(const std::filesystem::path& dataDir, std::string_view identifier);

}  // namespace velt::notes
