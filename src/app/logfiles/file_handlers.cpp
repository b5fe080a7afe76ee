/*
 * Turns requests about the open log and its files into calls on LogFiles and LogBook, and answers
 * with JSON or with a file to download. The handlers are lambdas that hold references to the
 * objects passed in, so those must outlive the routes. Where a body is decoded into one of the
 * request structs, a failed decode ends the handler before any work is done. An upload becomes a
 * private temporary file and then takes the same load path as a file opened from disk. A text
 * export passes CheckedWritePath first and WriteChosenFile second, because the writer takes its
 * path as given.
 */
#include "app/logfiles/file_handlers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "adif/sink.h"
#include "adif/writer.h"
#include "app/logbook/log_book.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/recent_files.h"
#include "app/stats/stats_component.h"
#include "app/web/request_io.h"
#include "app/web/ws_hub.h"
#include "app/web/shell_files.h"
#include "app/logfiles/upload_form.h"
#include "util/base64.h"
#include "util/files.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

struct LoadRequest {
  std::string path;
  bool warmSkedIfAutoLaunch = false;
};
// nlohmann finds from_json by argument-dependent lookup, so each of these must stay in the same
// namespace as its struct.
void from_json(const json& j, LoadRequest& r) {
  RequireObject(j, "LoadRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "warmSkedIfAutoLaunch", r.warmSkedIfAutoLaunch);
}

struct SaveRequest {
  // Read by Save As alone; a plain save goes to the open log's own path whatever is sent here.
  std::string path;
  // True skips the test for a file changed or removed outside the program since the last load or
  // save.
  bool force = false;
};
void from_json(const json& j, SaveRequest& r) {
  RequireObject(j, "SaveRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "force", r.force);
}

struct PathRequest {
  std::string path;
};
void from_json(const json& j, PathRequest& r) {
  RequireObject(j, "PathRequest");
  ReadKey(j, "path", r.path);
}

struct WriteTextRequest {
  std::string path;
  std::string content;
  // The file's bytes in base64, as an export sends a text that is not UTF-8; wins over content.
  std::string contentBase64;
};
void from_json(const json& j, WriteTextRequest& r) {
  RequireObject(j, "WriteTextRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "content", r.content);
  ReadKey(j, "contentBase64", r.contentBase64);
}

// Reads the generation when called, so a caller that replaces the log must do that first to report
// the new one.
ordered_json GenReply(const LogBook& book) { return ordered_json{{"status", "ok"}, {"logGen", book.LogGen()}}; }

// Removes the upload's temporary file on every way out.
struct TempFile {
  std::string path;
  // Set back to -1 once the handler has closed the file itself, so the destructor does not close a
  // number the system may have given out again.
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::string UploadErrnoText(int e) { return std::strerror(e); }

}  // namespace

Handler handleFileLoad(LogFiles& files, Stats& stats) {
  return [&files, &stats](Response& w, Request& r) {
    auto req = decodeJSON<LoadRequest>(w, r);
    if (!req) return;
    // Needs both the request's wish and the user's setting; either one alone leaves the cache
    // cold.
    bool warm = req->warmSkedIfAutoLaunch && files.config()->autoLaunchSkimmer;
    LoadResult res = files.loadADIFFile(req->path, warm);
    if (res.success) stats.statsPoke.Offer();
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleFileUpload(LogFiles& files) {
  return [&files](Response& w, Request& r) {
    auto body = r.Body();
    if (!body) {
      httpError(w, "Failed to read file: " + body.error(), 400);
      return;
    }
    auto part = ReadFormFile(r.Header("Content-Type"), *body, "file");
    if (!part) {
      httpError(w, "Failed to read file: " + part.error(), 400);
      return;
    }
    // A private file of our own naming: the client's file name is never a path.
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    // Takes only files with the upload name pattern that are older than this run, so another
    // upload under way keeps its file.
    removeStaleUploadTemps(dir.string());
    std::string tmpl = (dir / "velt-upload-XXXXXX.adi").string();
    // mkostemps writes the six chosen characters into its argument, so it needs a writable copy
    // that ends in NUL.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    TempFile tmp;
    // The 4 is the length of ".adi", the part after the X's that must stay as it is.
    tmp.fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (tmp.fd < 0) {
      httpError(w, "Failed to create temp file: open " + tmpl + ": " + UploadErrnoText(errno), 500);
      return;
    }
    // Set only after the file was created, so a failed creation leaves the destructor nothing to
    // unlink.
    tmp.path = name.data();
    // write may take fewer bytes than offered: of 100 bytes with 60 taken, the next round offers
    // the last 40. An interrupted call is repeated with nothing removed.
    for (std::string_view left = part->content; !left.empty();) {
      ssize_t n = ::write(tmp.fd, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        httpError(w, "Failed to write file: write " + tmp.path + ": " + UploadErrnoText(errno), 500);
        return;
      }
      left.remove_prefix(static_cast<size_t>(n));
    }
    // Closed by hand before the load because close can still report a write error, which the
    // destructor would drop.
    int rc = ::close(tmp.fd);
    tmp.fd = -1;
    if (rc != 0) {
      httpError(w, "Failed to close temp file: close " + tmp.path + ": " + UploadErrnoText(errno), 500);
      return;
    }
    body->clear();
    LoadResult res = files.loadADIFFile(tmp.path, false);
    // The load made the temporary file the open log's path, and that file is deleted when this
    // handler returns. Detaching stops the watcher and takes the path off the recent files; it
    // must come before the return.
    if (res.success) files.detachLogFromPath(tmp.path);
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleNewLog(LogFiles& files, LogBook& book, Stats& stats) {
  return [&files, &book, &stats](Response& w, Request&) {
    files.resetToEmptyLog();
    stats.statsPoke.Offer();
    jsonResponse(w, GenReply(book));
  };
}

// Closing leaves an empty log open, which is just what a new log is.
Handler handleCloseLog(LogFiles& files, LogBook& book, Stats& stats) { return handleNewLog(files, book, stats); }

Handler handleGetLogPath(LogBook& book) {
  return [&book](Response& w, Request&) { jsonResponse(w, ordered_json{{"path", book.GetFilePath()}}); };
}

Handler handleGetChanges(LogBook& book) {
  return [&book](Response& w, Request&) {
    // The total can exceed the sum of the three counts: with no row changed but the log marked
    // modified, they are 0, 0 and 0 while total is 1 and hasChanges is true.
    ChangesResult c = GetChanges(book);
    jsonResponse(w, ordered_json{{"added", c.added},
                                 {"edited", c.edited},
                                 {"deleted", c.deleted},
                                 {"total", c.total},
                                 {"hasChanges", c.hasChanges}});
  };
}

Handler handleGetLogStationIdentity(LogBook& book) {
  return [&book](Response& w, Request&) {
    LogStationIdentity id = GetLogStationIdentity(book);
    jsonResponse(w, ordered_json{{"station", id.station}, {"operator", id.op}, {"headerOperator", id.headerOperator}});
  };
}

Handler handleSetLogStationIdentity(LogBook& book) {
  return [&book](Response& w, Request& r) {
    std::string station, op;
    bool ok = false;
    // The depth is tested before parsing, so a deeply nested body never reaches the parser.
    if (auto body = r.Body(); body && !util::JSONTooDeep(*body)) {
      try {
        std::istringstream in(*body);
        json j;
        in >> j;  // one value; what follows it is not looked at
        // A body of null counts as valid and sets both calls to empty text. An array, a number or
        // an empty body leaves ok false.
        if (j.is_object() || j.is_null()) {
          if (!j.is_null()) {
            ReadKey(j, "station", station);
            ReadKey(j, "operator", op);
          }
          // Reached only after both keys were read without an exception, so a bad second value
          // cannot leave the identity half changed.
          ok = true;
        }
      } catch (const std::exception&) {
      }
    }
    if (!ok) {
      jsonResponse(w, ordered_json{{"success", false}, {"message", "Invalid request"}});
      return;
    }
    SetLogStationIdentity(book, station, op);
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleSaveFile(LogFiles& files, WSHub& hub) {
  return [&files, &hub](Response& w, Request& r) {
    auto req = decodeJSON<SaveRequest>(w, r);
    if (!req) return;
    // An outside change comes back as a result with staleFile set, not as an HTTP error; sending
    // the request again with force writes over the file.
    SaveResult res = files.SaveADIFFile(req->force);
    // Other windows hear of the save only when the file was really written.
    if (res.success)
      hub.Broadcast("log-saved", ordered_json{{"filePath", res.filePath}, {"qsoCount", res.qsoCount}});
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleFileSaveAs(LogFiles& files) {
  return [&files](Response& w, Request& r) {
    auto req = decodeJSON<SaveRequest>(w, r);
    if (!req) return;
    if (req->path.empty()) {
      httpError(w, "Path is required", 400);
      return;
    }
    // The last false drops the demand that the path be the open log's own, which is what lets the
    // log move to a new file. The outside-change test still applies when the chosen path is the
    // one already open.
    jsonResponse(w, ToJSON(files.saveToPath(req->path, req->force, false)));
  };
}

Handler handleFileDownload(LogBook& book) {
  return [&book](Response& w, Request&) {
    // Taken from memory and not from the disk, so the download includes changes not yet saved. The
    // snapshot lets edits go on while the text is made.
    model::LogFile copy = book.Snapshot().log;
    if (copy.QSOs.empty()) {
      httpError(w, "No log file loaded", 400);
      return;
    }
    std::string name = copy.FilePath.empty() ? "log.adi" : fs::path(copy.FilePath).filename().string();
    // A path ending in a slash has no file name part, so the default is needed here as well.
    if (name.empty()) name = "log.adi";
    adif::StringSink sink;
    if (auto res = adif::WriteADIF(sink, copy); !res) {
      httpError(w, "Failed to generate ADIF: " + res.error().message, 500);
      return;
    }
    w.Set("Content-Type", "application/x-adif");
    w.Set("Content-Disposition", attachmentDisposition(name));
    w.body = std::move(sink.text);
  };
}

std::expected<std::string, std::string> CheckedWritePath(std::string_view path) {
  if (path.empty()) return std::unexpected("path is required");
  // A NUL would cut the path short where the system reads it.
  if (auto ok = util::CheckPath(path); !ok) return std::unexpected(ok.error().message);
  // Normalising gives "/logs/out.txt" for "/logs//./out.txt". It keeps a trailing slash, which the
  // loop below takes off, though a lone "/" stays.
  std::string clean = fs::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  if (clean.empty() || clean.front() != '/') return std::unexpected("path must be absolute");
  // Walks the path as it was sent, since normalising has already folded the dots away: "/a/../b"
  // became "/b" but is still refused. Whole segments are compared, so a name such as "a..b"
  // passes.
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return std::unexpected("path contains '..'");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return clean;
}

// Expects a path that CheckedWritePath has passed. Every refusal comes before the write, so a
// refused target is left untouched.
std::expected<void, std::string> WriteChosenFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::string target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    // The link stays; the file it names gets the new content (a dangling link is refused below).
    fs::path resolved = fs::canonical(path, ec);
    // canonical needs the target to exist, so a dangling link ends here.
    if (ec) return std::unexpected("open " + path + ": " + ec.message());
    target = resolved.string();
  }
  // A FIFO, a device or a folder is never replaced.
  const fs::file_status st = fs::status(target, ec);
  // A path where nothing exists yet passes this test and is created by the write.
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    const fs::file_type t = st.type();
    const char* kind = t == fs::file_type::directory ? "is a directory"
                       : t == fs::file_type::fifo    ? "is a pipe"
                       : t == fs::file_type::socket  ? "is a socket"
                       : t == fs::file_type::block || t == fs::file_type::character ? "is a device"
                                                                                    : "is not a regular file";
    return std::unexpected("open " + target + ": " + kind);
  }
  // The user's file: one written over keeps its mode and owner, a new one is made 0644 less the umask.
  if (auto wr = util::WriteFileAtomic(target, bytes, util::AtomicWriteOptions{.mode = 0644, .keepMode = true}); !wr)
    return std::unexpected(wr.error().message);
  return {};
}

Handler handleWriteTextFile() {
  return [](Response& w, Request& r) {
    auto req = decodeJSON<WriteTextRequest>(w, r);
    if (!req) return;
    auto fail = [&](const std::string& e) { jsonResponse(w, ordered_json{{"success", false}, {"error", e}}); };
    auto clean = CheckedWritePath(req->path);
    if (!clean) return fail(clean.error());
    // An empty contentBase64 counts as not sent, so an empty file is asked for through an empty
    // content.
    if (!req->contentBase64.empty()) {
      auto bytes = util::Base64Decode(req->contentBase64);
      // Decoding comes before the write, so bad base64 leaves the old file as it was.
      if (!bytes) return fail("contentBase64 is not base64");
      req->content = std::move(*bytes);
    }
    if (auto wr = WriteChosenFile(*clean, req->content); !wr) return fail(wr.error());
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleRecentFiles(LogFiles& files) {
  return [&files](Response& w, Request&) { jsonResponse(w, ordered_json{{"files", files.loadRecentFiles()}}); };
}

Handler handleRemoveRecentFile(LogFiles& files) {
  return [&files](Response& w, Request& r) {
    auto req = decodeJSON<PathRequest>(w, r);
    if (!req) return;
    files.RemoveRecentFile(req->path);
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleStartupLog(LogFiles& files) {
  return [&files](Response& w, Request&) {
    StartupLogResult s = files.ResolveStartupLog();
    // Starts as an object so that a result with neither key is sent as {} and not as null.
    ordered_json j = ordered_json::object();
    if (!s.path.empty()) j["path"] = s.path;
    if (!s.missingName.empty()) j["missingName"] = s.missingName;
    jsonResponse(w, j);
  };
}

Handler handleGetImportNotes(LogFiles& files) {
  return [&files](Response& w, Request&) { jsonResponse(w, files.GetImportNotes()); };
}

Handler handleDownloadImportNotesFile(LogFiles& files) {
  // The lambda looks the notes file up when it is called, so it follows the latest import and not
  // the one known when the route was made.
  return makeDownloadFileHandler([&files] { return files.GetImportNotesFileContent(); }, "ADIF_Import_Notes.txt");
}

Handler handleOpenImportNotesFile(LogFiles& files) {
  return makeOpenFileHandler([&files] { return files.GetImportNotesFilePath(); });
}

}  // namespace velt::app
