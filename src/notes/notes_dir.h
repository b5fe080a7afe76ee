// The "Notes" folder, held open so every file operation is made relative to it and never
// follows a symbolic link: a link inside the folder is neither read nor written through, so no
// operation reaches a file outside it. Names are plain file names (no "/", not "." or "..").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velt::notes {

class NotesDir {
 public:
  // Creates the folder with any missing parents (mode 0755) and opens it.
  static std::expected<NotesDir, std::error_code> Open(const std::filesystem::path& folder);

  NotesDir(NotesDir&& other) noexcept;
  NotesDir& operator=(NotesDir&& other) noexcept;
  NotesDir(const NotesDir&) = delete;
  NotesDir& operator=(const NotesDir&) = delete;
  ~NotesDir();

  const std::filesystem::path& path() const { return path_; }

  // The whole content of a regular file. A link gives ELOOP, anything else that is not a
  // regular file EINVAL (a FIFO is never waited on).
  std::expected<std::string, std::error_code> Read(std::string_view name) const;

  // True when the folder holds an entry of that name (a link is not followed).
  bool Exists(std::string_view name) const;

  // Replaces the file with the content at once: written to a new file in the folder (mode 0644),
  // flushed, then renamed over the name, so a crash leaves the old file or the new one, never
  // half of one. An entry that was a link is replaced, never written through.
  std::error_code WriteAtomic(std::string_view name, std::string_view content) const;

  // Removes the entry (a link itself, never its target). ENOENT when there is none.
  std::error_code Remove(std::string_view name) const;

  // Renames a regular file to a name that does not exist yet; EEXIST when it does, EINVAL when
  // the source is not a regular file.
  std::error_code RenameNoReplace(std::string_view from, std::string_view to) const;

 private:
  NotesDir(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace velt::notes
