/*
 * Takes an import request from its JSON body to the settings. decodeImportCfgBody gives the
 * request, and readSkimmerCfgImport turns it into one file on disk, either a named path or
 * uploaded contents written to a temporary file, so that the token check, the parser and the
 * settings conversion work the same way for both. Errors carry an HTTP status: 400 for bad input,
 * 403 for a path not offered, 404 for a missing file and 500 for a local failure.
 */
#include "skimmer/cfg_import.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "model/text.h"
#include "util/json_text.h"

namespace velt::skimmer {
namespace {

std::string JoinPath(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).string();
}

// Removes the upload's file and folder when the import ends, whatever way it ends.
struct TempUpload {
  std::string dir, file;
  ~TempUpload() {
    // The file goes first, since rmdir removes only an empty folder. An empty name means that
    // nothing was created.
    if (!file.empty()) ::unlink(file.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

std::expected<void, CfgImportError> WriteUpload(TempUpload& t, const std::string& tempDir,
                                                std::string_view contents) {
  std::string dirTemplate = JoinPath(tempDir.empty() ? "/tmp" : tempDir, "velt_skimmer-XXXXXX");
  if (!::mkdtemp(dirTemplate.data()))  // mode 0700
    return std::unexpected(CfgImportError{500, std::string("cannot create temp file: ") + std::strerror(errno)});
  // Set at once, so that the folder is removed even when creating the file fails.
  t.dir = dirTemplate;
  std::string fileTemplate = JoinPath(t.dir, "velt_skimmer-XXXXXX.cfg");
  // 4 is the length of ".cfg", which stays behind the replaced X's.
  int fd = ::mkstemps(fileTemplate.data(), 4);  // mode 0600
  if (fd < 0)
    return std::unexpected(CfgImportError{500, std::string("cannot create temp file: ") + std::strerror(errno)});
  t.file = fileTemplate;
  std::size_t done = 0;
  while (done < contents.size()) {
    // write may take only part of the data, so the loop goes on from done; an interrupted call is
    // repeated.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close, which may change errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      return std::unexpected(CfgImportError{500, "cannot write temp file: " + err});
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a late write error, so its result counts too.
  if (::close(fd) != 0)
    return std::unexpected(CfgImportError{500, std::string("cannot write temp file: ") + std::strerror(errno)});
  return {};
}

// A missing key or a value that is not a string gives empty text, not an error.
std::string TextField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<CfgImportRequest, CfgImportError> decodeImportCfgBody(std::string_view body) {
  CfgImportRequest req;
  if (model::TrimView(body).empty()) return req;
  if (util::JSONTooDeep(body))
    return std::unexpected(CfgImportError{400, "invalid JSON body: " + util::JSONDepthError()});
  // Exactly one value: the decoder reports anything after it as "expected end of input".
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::parse_error& e) {
    std::string_view what = e.what();
    // Only the library's message tells this case apart; with other wording the general reply below
    // would be used, also with 400.
    if (what.find("; expected end of input") != std::string_view::npos)
      return std::unexpected(CfgImportError{400, "trailing data after JSON body"});
    return std::unexpected(CfgImportError{400, "invalid JSON body: " + std::string(what)});
  } catch (const nlohmann::json::exception& e) {
    // A number out of range, such as 1e999.
    return std::unexpected(CfgImportError{400, "invalid JSON body: " + std::string(e.what())});
  }
  if (j.is_object()) {
    req.path = TextField(j, "path");
    req.contents = TextField(j, "contents");
    req.filename = TextField(j, "filename");
  } else if (!j.is_null()) {
    return std::unexpected(CfgImportError{400, "invalid JSON body: expected an object"});
  }
  return req;
}

CfgDetect detectSkimmerCfg(const std::string& home) {
  if (home.empty()) return {};
  CfgDetect d;
  d.path = JoinPath(home, kSkimmerCfgFileName);
  struct stat st {};
  d.found = ::stat(d.path.c_str(), &st) == 0;
  return d;
}

std::expected<CfgImportRead, CfgImportError> readSkimmerCfgImport(const CfgImportRequest& req,
                                                                 const CfgImportEnv& env) {
  CfgImportRead out;
  TempUpload upload;
  std::string file;
  // Contents win over a path, and pathAllowed is not asked about them.
  if (!req.contents.empty()) {
    if (auto w = WriteUpload(upload, env.tempDir, req.contents); !w) return std::unexpected(w.error());
    file = upload.file;
    out.shownName = req.filename.empty() ? "(uploaded file)" : req.filename;
  } else {
    file = model::Trim(req.path);
    // A blank path means the default file in the home folder, also without asking pathAllowed.
    if (file.empty()) {
      if (env.home.empty())
        return std::unexpected(CfgImportError{500, "cannot resolve home directory: $HOME is not defined"});
      file = JoinPath(env.home, kSkimmerCfgFileName);
    } else if (env.pathAllowed && !env.pathAllowed(file)) {
      return std::unexpected(
          CfgImportError{403, "path not offered for import; choose the file in the file dialog"});
    }
    out.shownName = file;
  }

  struct stat st {};
  // c_str() ends at a NUL, so stat would test another name than the one given. A missing file has
  // to be caught before parseConfig, which answers it with defaults.
  if (file.find('\0') != std::string::npos || ::stat(file.c_str(), &st) != 0)
    return std::unexpected(CfgImportError{404, "file not found: " + file});
  if (auto bad = validateSkimmerCfgTokens(file)) return std::unexpected(CfgImportError{400, *bad});
  auto cfg = parseConfig(file);
  if (!cfg) return std::unexpected(CfgImportError{400, "parse failed: " + cfg.error()});
  out.cfg = std::move(*cfg);
  out.settings = skimmerCfgToSettings(out.cfg);
  return out;
}

}  // namespace velt::skimmer
