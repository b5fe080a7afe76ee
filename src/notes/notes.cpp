/*
 * Opens, finds, reads, saves and deletes the notes files in the "Notes" folder under the data
 * directory. Each operation opens that folder anew through getNotesDir, so a folder failure is
 * reported before a bad identifier. OpenNotes and NotesExist start from a callsign and number and
 * resolve the station; the other three take a ready identifier and pass it through
 * checkedFilename. Failures come back as Error values that carry the system's error code.
 */
#include "notes/notes.h"

#include <fmt/format.h>

namespace velt::notes {
namespace {

Error wrapped(std::string_view what, std::error_code ec, std::string filename = {}) {
  return Error{fmt::format("{}: {}", what, ec.message()), ec, std::move(filename)};
}

// The file an identifier from a window names, after the identifier's check: empty when it names
// no file.
std::expected<std::string, Error> checkedFilename(std::string_view identifier) {
  std::string name = getNotesFilename(identifier);
  // An identifier that names no file returns before the check, so "/" gives an empty name and not
  // an error; each caller decides what that means.
  if (name.empty()) return name;
  if (auto ok = ValidateIdentifier(identifier); !ok)
    return std::unexpected(Error{ok.error(), std::make_error_code(std::errc::invalid_argument), {}, true});
  return name;
}

}  // namespace

std::expected<NotesDir, Error> getNotesDir(const std::filesystem::path& dataDir) {
  const std::filesystem::path folder = dataDir / "Notes";
  auto dir = NotesDir::Open(folder);
  if (!dir) return std::unexpected(wrapped(fmt::format("could not create {}", folder.string()), dir.error()));
  return std::move(*dir);
}

std::expected<OpenResult, Error> OpenNotes(const std::filesystem::path& dataDir, std::string_view callsign,
                                           std::string_view velt, const MemberLookup& lookup) {
  const Station station = ResolveStation(callsign, velt, lookup);
  auto dir = getNotesDir(dataDir);
  if (!dir) return std::unexpected(Error{"failed to create Notes directory: " + dir.error().message, dir.error().cause, {}});

  // Moves notes filed under the callsign to the number's file, but only while the latter does not
  // exist; when both exist, both stay. The result of the rename is dropped on purpose of the call:
  // what counts is whether the read below finds the number's file.
  if (auto move = MigrationFor(station); move && dir->Exists(move->from) && !dir->Exists(move->to))
    (void)dir->RenameNoReplace(move->from, move->to);

  // Filled in before the read, so a station without notes still gets its identifier and the file
  // name they would have, with exists false.
  OpenResult r{station.identifier, station.number, station.callsign, {}, getNotesFilename(station.identifier), false};
  if (r.filename.empty()) return r;
  auto content = dir->Read(r.filename);
  if (!content) {
    // A missing file is a normal answer here, whereas GetNotes reports it as an error.
    if (content.error() == std::errc::no_such_file_or_directory) return r;
    return std::unexpected(wrapped("failed to read notes", content.error(), r.filename));
  }
  r.content = std::move(*content);
  r.exists = true;
  return r;
}

bool NotesExist(const std::filesystem::path& dataDir, std::string_view callsign, std::string_view velt,
                const MemberLookup& lookup) {
  // Looks only under the resolved identifier and moves nothing: notes still under the callsign of
  // a station with a number are not found until OpenNotes has moved them.
  const Station station = ResolveStation(callsign, velt, lookup);
  auto dir = getNotesDir(dataDir);
  if (!dir) return false;
  const std::string name = getNotesFilename(station.identifier);
  return !name.empty() && dir->Exists(name);
}

std::expected<Note, Error> GetNotes(const std::filesystem::path& dataDir, std::string_view identifier) {
  auto dir = getNotesDir(dataDir);
  if (!dir) return std::unexpected(dir.error());
  auto name = checkedFilename(identifier);
  if (!name) return std::unexpected(name.error());
  // Used both for an identifier that names no file and for a file that is not there, so callers
  // can test one code; only the second case carries a file name.
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  if (name->empty()) return std::unexpected(Error{missing.message(), missing, {}});
  auto content = dir->Read(*name);
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory)
      return std::unexpected(Error{missing.message(), missing, *name});
    return std::unexpected(wrapped("failed to read notes", content.error(), *name));
  }
  return Note{std::move(*content), std::move(*name)};
}

std::expected<std::string, Error> SaveNotes(const std::filesystem::path& dataDir, std::string_view identifier,
                                            std::string_view content) {
  auto dir = getNotesDir(dataDir);
  if (!dir) return std::unexpected(dir.error());
  auto name = checkedFilename(identifier);
  if (!name) return std::unexpected(name.error());
  // Saving needs a target, so an empty name is an error here, while DeleteNotes takes it as
  // nothing to do.
  if (name->empty())
    return std::unexpected(Error{"no callsign or VELT number provided for notes",
                                 std::make_error_code(std::errc::invalid_argument), {}});
  if (auto ec = dir->WriteAtomic(*name, content)) return std::unexpected(wrapped("failed to save notes", ec, *name));
  return std::move(*name);
}

std::expected<void, Error> DeleteNotes(const std::filesystem::path& dataDir, std::string_view identifier) {
  auto dir = getNotesDir(dataDir);
  if (!dir) return std::unexpected(dir.error());
  auto name = checkedFilename(identifier);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return {};
  // Notes that are already gone count as deleted, so repeating a delete succeeds.
  if (auto ec = dir->Remove(*name); ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(wrapped("failed to delete notes", ec, *name));
  return {};
}

}  // namespace velt::notes
