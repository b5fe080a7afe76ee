// Moving the data directory while the program runs: checks that change
// nothing, a credential copy, one all-or-nothing commit (settings at the new
// place, redirect, old settings out of the way, paths switched) with
// rollback, then copies and clean-ups whose failures are only logged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <fmt/chrono.h>

#include "app/settings/relocate_handlers.h"
#include "app/settings/data_folder.h"
#include "app/log.h"
#include "app/web/ws_hub.h"
#include "logger/logger.h"
#include "membership/member_service.h"
#include "util/files.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

// Appended to whichever base folder is chosen, so a custom folder "/mnt/x" puts the data in
// "/mnt/x/veltlogger-data".
constexpr const char* kDataFolder = "veltlogger-data";
constexpr const char* kRelocatedSettingsName = "veltlogger-settings.json";

// An empty path, a dangling link or a failed lookup all count as absent; nothing is thrown.
bool Exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

bool IsFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::expected<void, std::string> CopyOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::string RelocatedSuffix() {
  // Rounded down to whole seconds because %S would otherwise print a fraction. The system clock
  // gives UTC, hence the Z in the suffix.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format(".relocated-{:%Y%m%dT%H%M%S}Z", now);
}

// The member cache a data folder would load (the home folder's copy when the
// folder has none).
std::string MemberCacheForLoad(const std::string& dataDir, const std::string& home) {
  std::string p = (fs::path(dataDir) / membership::kCacheFileName).string();
  if (Exists(p)) return p;
  if (!home.empty()) {
    std::string h = (fs::path(home) / membership::kCacheFileName).string();
    if (Exists(h)) return h;
  }
  // Neither copy exists; the folder's own path is still returned, so callers must test for
  // existence before copying.
  return p;
}

// Two paths naming the same existing file, however they are spelled.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Both must exist first, since equivalent() reports an error for a missing file. An error counts
  // as "not the same".
  return Exists(a) && Exists(b) && fs::equivalent(a, b, ec);
}

}  // namespace

// Gives a path one spelling for comparison, even if its last element does not exist yet. Links are
// resolved in the parent folder only, and the last name is kept as written. If "/tmp/link" points
// to "/srv", then "/tmp/link/veltlogger-data/" first loses its trailing slash and becomes
// "/srv/veltlogger-data". An empty path stays empty.
std::string canonicalPath(const std::string& p) {
  if (p.empty()) return p;
  fs::path path(p);
  fs::path dir = path.parent_path();
  fs::path last = path.filename();
  if (last.empty()) {  // trailing separator: the folder itself is the last element
    path = path.parent_path();
    dir = path.parent_path();
    last = path.filename();
  }
  std::error_code ec;
  fs::path absDir = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) absDir = dir;
  // canonical() fails when the parent does not exist; the absolute but unresolved path is then
  // used.
  fs::path real = fs::canonical(absDir, ec);
  if (!ec) absDir = real;
  std::string out = (absDir / last).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string v1NotesDir(const std::string& home) {
  if (home.empty()) return {};
  fs::path p = fs::path(home) / "Documents" / "VeltLogger" / "Notes";
  std::error_code ec;
  return fs::is_directory(p, ec) ? p.string() : std::string{};
}

// Deletes the folder only if what it holds is on the two lists of files the program creates by
// itself. The scan comes first, so an entry outside the lists returns its name as the reason
// before anything has been deleted.
RemoveDirResult removeAutoCreatedDefaultDir(const std::string& dir) {
  static const std::set<std::string> top = {std::string(membership::kCacheFileName), "award-rosters.json",
                                            "veltlogger-recent.json"};
  static const std::set<std::string> logs = {"crash.log", "crash-previous.log", "veltlogger.log"};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {false, "unreadable: " + ec.message()};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {false, "unreadable: " + ec.message()};
    std::string name = it->path().filename().string();
    // is_directory() follows links, so a link to a folder is excluded here. A link named "logs"
    // therefore reaches the check below and is refused.
    bool isDir = it->is_directory(ec) && !it->is_symlink(ec);
    if (isDir && name == "logs") {
      std::error_code lec;
      fs::directory_iterator lit(it->path(), lec);
      if (lec) return {false, "logs unreadable: " + lec.message()};
      for (; lit != fs::directory_iterator(); lit.increment(lec)) {
        if (lec) return {false, "logs unreadable: " + lec.message()};
        std::string ln = lit->path().filename().string();
        // Folders are refused here whatever their name, so the scan needs to go no deeper than
        // this level.
        if (lit->is_directory(lec) || !logs.contains(ln)) return {false, "unexpected entry logs/" + ln};
      }
      continue;
    }
    if (isDir || !top.contains(name)) return {false, "unexpected entry " + name};
  }
  fs::remove_all(dir, ec);
  if (ec) return {false, "remove failed: " + ec.message()};
  return {true, ""};
}

namespace {

// Phases 2 to 4 of a relocation to newDir, run through the settings' relocation door.
RelocateReply commitRelocation(Settings& settings, WSHub& hub, const RelocateRequest& req, const std::string& newDir,
                               const std::string& newConfig);

}  // namespace

// Turns the requested location into a target folder and answers 400 for a request that cannot be
// met. Only a valid target reaches commitRelocation, which runs inside the settings' exclusion.
RelocateReply relocateDataDirectory(Settings& settings, WSHub& hub, const RelocateRequest& req) {
  auto fail = [](int status, std::string text) { return RelocateReply{status, std::move(text), {}}; };

  // Phase 1: checks that change nothing.
  std::string target;
  std::error_code ec;
  if (req.location == "custom") {
    if (req.customDir.empty()) return fail(400, "customDir is required for custom location");
    // The custom folder itself must exist; only the data folder below it is created later. A
    // mistyped path is thus reported instead of being created.
    if (!fs::is_directory(req.customDir, ec)) return fail(400, "Custom directory does not exist or is not a directory");
    target = (fs::path(req.customDir) / kDataFolder).string();
  } else if (req.location == "executable") {
    if (settings.execDir.empty()) return fail(400, "Executable directory unknown");
    target = (fs::path(settings.execDir) / kDataFolder).string();
  } else if (req.location == "home") {
    if (settings.homeDir.empty()) return fail(400, "Home directory unknown");
    target = (fs::path(settings.homeDir) / kDataFolder).string();
  } else {
    return fail(400, "Invalid location: must be 'executable', 'home', or 'custom'");
  }
  const std::string newDir = canonicalPath(target);
  const std::string newConfig = (fs::path(newDir) / kRelocatedSettingsName).string();
  // The rest runs as the one relocation: no other, and no QRZ grid fill starting, meanwhile.
  return settings.ExcludingRelocation([&] { return commitRelocation(settings, hub, req, newDir, newConfig); });
}

namespace {

RelocateReply commitRelocation(Settings& settings, WSHub& hub, const RelocateRequest& req, const std::string& newDir,
                               const std::string& newConfig) {
  auto fail = [](int status, std::string text) { return RelocateReply{status, std::move(text), {}}; };
  std::error_code ec;
  if (settings.hooks.qrzFillRunning()) return fail(409, "Cancel the in-progress QRZ grid fill before relocating settings");

  // The old paths are copied into strings now, because the clean-ups after the commit still need
  // them once the new paths are published.
  auto oldPaths = settings.Paths();
  const std::string oldConfig = oldPaths ? oldPaths->configPath : std::string{};
  const std::string oldDir = oldPaths ? oldPaths->dataDir : std::string{};
  const bool firstRun = settings.isFirstRun.load();
  // On a first run the move goes on even to the same place, so that the settings file is written
  // and the first-run flag cleared.
  if (newConfig == oldConfig && !firstRun) return RelocateReply{200, "Already at this location", {}};
  // The commit saves the settings held in memory. After a failed parse these need not match the
  // user's file, so moving them could leave the real settings behind.
  if (settings.configLoadFailed) {
    return fail(409, fmt::format("settings file at {} could not be parsed ({}); restore from a backup and restart "
                                 "before relocating",
                                 oldConfig, settings.configLoadError));
  }
  // Has to come before the lock and the credential store, which are both opened for this folder.
  fs::create_directories(newDir, ec);
  if (ec) return fail(500, "Failed to create settings directory: " + ec.message());

  // Phase 2: preparation.
  const bool sameFolder = newDir == canonicalPath(oldDir);
  std::function<void()> newLock;
  if (!sameFolder) {
    auto l = acquireSingleInstanceLock(newDir);
    if (!l) return fail(409, fmt::format("cannot relocate to {}: {}", newDir, l.error()));
    newLock = std::move(*l);
  }
  // Until the commit succeeds, leaving releases the new folder's lock.
  struct LockGuard {
    // Points at newLock instead of copying it, so clearing newLock after the swap also disarms
    // this guard.
    std::function<void()>* f;
    ~LockGuard() {
      if (f && *f) (*f)();
    }
  } lockGuard{&newLock};

  std::string redirectPath, legacyRedirect;
  // Without a home directory both redirect paths stay empty, and each later redirect step is
  // skipped.
  if (!settings.homeDir.empty()) {
    redirectPath = (fs::path(settings.homeDir) / ".veltlogger" / ".veltlogger-redirect.json").string();
    legacyRedirect = (fs::path(settings.homeDir) / kDataFolder / ".veltlogger-redirect.json").string();
  }
  const std::string oldCred = oldPaths && oldPaths->qrzCred ? oldPaths->qrzCred->Path() : std::string{};
  std::shared_ptr<credstore::Store> newStore;
  // A store that cannot be opened does not stop the move: newStore stays null, no credential is
  // copied, and the null store is published with the new paths.
  if (auto s = credstore::Store::New(newDir); s) {
    newStore = std::make_shared<credstore::Store>(std::move(*s));
  } else {
    Logf("Warning: QRZ credential store unavailable at {}: {}", newDir, s.error().message);
  }
  const std::string oldMember = MemberCacheForLoad(oldDir, settings.homeDir);
  const std::string oldRecent = (fs::path(oldDir) / "veltlogger-recent.json").string();
  const std::string oldTeams = (fs::path(oldDir) / "Teams" / "teams.json").string();

  // Held to the end of the function, so it covers the copy, the path switch and the removal of the
  // old credential file.
  Settings::CredentialLock credLock(settings);
  // A credential file compared by identity too: a symlinked data folder
  // reaches the same file under another name.
  const bool credMoves = newStore && !oldCred.empty() && oldCred != newStore->Path() && IsFile(oldCred) &&
                         !SameFile(oldCred, newStore->Path());
  bool credCopied = false;
  if (credMoves) {
    // Copied before the commit, so the credential is in place when the new paths appear. The old
    // file goes only after the commit, and only if this copy succeeded.
    if (auto r = newStore->CopyFrom(oldCred); !r) {
      Logf("Warning: failed to copy QRZ credential: {}", r.error().message);
    } else {
      credCopied = true;
    }
  }
  // Compares canonical paths, so another spelling of a default place still matches. An unknown
  // base folder never matches.
  auto atDefault = [&](const std::string& base) {
    return !base.empty() && canonicalPath(oldConfig) ==
                                canonicalPath((fs::path(base) / kDataFolder / kRelocatedSettingsName).string());
  };
  const bool oldAtDefault = atDefault(settings.execDir) || atDefault(settings.homeDir);
  // If set, rollback writes this text back; if not, rollback removes the redirect that the commit
  // installed.
  std::optional<std::string> redirectSnapshot;
  if (!redirectPath.empty()) {
    if (auto text = util::ReadRegularFile(redirectPath, util::kMaxSettingsFileBytes)) {
      redirectSnapshot = std::move(*text);
    } else if (Exists(redirectPath)) {
      Logf("Warning: could not snapshot redirect {} for rollback: {}", redirectPath, text.error().message);
    }
  }

  // Phase 3: the commit, all or nothing.
  std::function<void()> oldLock;
  {
    // Held from saving the settings until the new paths are published, so another holder of this
    // lock cannot change settings between the two.
    Settings::WriteLock writeLock(settings);
    bool wroteSettings = false, redirectInstalled = false;
    // Undoes only the steps whose flags are set. A failure while undoing is appended to the first
    // error, as in "install redirect: ...; rollback failed: ...", so the reply shows both.
    auto rollback = [&](std::string err) {
      if (wroteSettings) fs::remove(newConfig, ec);
      if (redirectInstalled) {
        std::string msg;
        if (redirectSnapshot) {
          if (auto w = util::WriteFileAtomic(redirectPath, *redirectSnapshot, 0600); !w) {
            msg = w.error().op == "rename"
                      ? fmt::format("rollback failed: could not restore prior redirect {}: {}", redirectPath,
                                    std::strerror(w.error().err))
                      : "rollback failed: could not write redirect restore tmp: " + w.error().message;
          }
        } else if (::unlink(redirectPath.c_str()) != 0 && errno != ENOENT) {
          msg = fmt::format("rollback failed: could not remove replaced redirect {}: {}", redirectPath,
                            std::strerror(errno));
        }
        if (!msg.empty()) err += "; " + msg;
      }
      return RelocateReply{500, err, {}};
    };

    if (auto r = SaveSettingsFile(newConfig, settings.GetConfig()); !r) {
      return rollback("write settings to new location: " + r.error());
    }
    wroteSettings = true;
    // Only a custom location gets a redirect file; for the other two, phase 4 removes any that is
    // left.
    if (req.location == "custom" && !redirectPath.empty()) {
      fs::path rdir = fs::path(redirectPath).parent_path();
      fs::create_directories(rdir, ec);
      if (ec) return rollback("create redirect directory: " + ec.message());
      ::chmod(rdir.c_str(), 0700);
      // The JSON library escapes quotes and backslashes that the path may contain.
      std::string body = nlohmann::json{{"configPath", newConfig}}.dump();
      if (auto w = util::WriteFileAtomic(redirectPath, body, 0600); !w) {
        if (w.error().op == "rename") return rollback("install redirect: " + std::string(std::strerror(w.error().err)));
        return rollback("write redirect tmp: " + w.error().message);
      }
      // Set only after the write succeeded, so an earlier failure leaves the existing redirect
      // alone in rollback.
      redirectInstalled = true;
    }
    // The error code is not checked: a missing subfolder is not worth undoing the move for.
    for (const char* sub : {"Notes", "AwardApplications"}) {
      fs::create_directories(fs::path(newDir) / sub, ec);
    }
    // Only a settings file at a default place is set aside, and it is renamed, not deleted, so its
    // contents survive. This is the last step that can fail, which is why rollback has no rename
    // to undo. Put any new step that can fail before it.
    if (oldConfig != newConfig && oldAtDefault && !sameFolder && Exists(oldConfig)) {
      std::string moved = oldConfig + RelocatedSuffix();
      if (::rename(oldConfig.c_str(), moved.c_str()) != 0) {
        return rollback(std::string("neutralize old settings file: ") + std::strerror(errno));
      }
    }
    if (!sameFolder) {
      // The new lock is installed before the old one is released, so the program is not without a
      // lock in between.
      oldLock = settings.hooks.swapInstanceLock(std::move(newLock));
      // A moved-from std::function may still hold a target. Clearing it keeps the guard from
      // releasing the lock now in use.
      newLock = nullptr;
    }
    // The three values are filled in first and published as one object, so a reader gets a
    // matching set of settings path, folder and credential store.
    auto paths = std::make_shared<PathState>();
    paths->configPath = newConfig;
    paths->dataDir = newDir;
    paths->qrzCred = newStore;
    settings.PublishPaths(std::move(paths));
    // The local firstRun keeps the earlier value for the clean-up near the end.
    settings.isFirstRun.store(false);
  }

  // Phase 4: follow-ups; failures are logged only.
  if (oldLock) oldLock();
  // The QRZ client read its password from the old folder's credential store.
  settings.hooks.dropQRZClient();
  // A redirect from an earlier custom move would still name that place, so it goes when the target
  // is home or executable.
  if (!redirectPath.empty() && req.location != "custom") {
    if (::unlink(redirectPath.c_str()) != 0 && errno != ENOENT) {
      Logf("Warning: failed to remove stale redirect {}: {}", redirectPath, std::strerror(errno));
    }
  }
  if (!legacyRedirect.empty() && ::unlink(legacyRedirect.c_str()) != 0 && errno != ENOENT) {
    Logf("Warning: failed to remove legacy redirect {}: {}", legacyRedirect, std::strerror(errno));
  }
  // The old file is removed only if its copy succeeded; otherwise it remains the only stored
  // credential.
  if (credMoves && credCopied && IsFile(oldCred)) {
    if (::unlink(oldCred.c_str()) != 0) Logf("Warning: failed to remove old QRZ credential: {}", std::strerror(errno));
  }
  const std::string newMember = (fs::path(newDir) / membership::kCacheFileName).string();
  // A move to the executable's folder copies the member cache even when not asked to. The identity
  // test prevents copying a file onto itself through a link.
  if ((req.copyMembership || req.location == "executable") && oldMember != newMember && Exists(oldMember) &&
      !SameFile(oldMember, newMember)) {
    if (auto r = CopyOver(oldMember, newMember); r) {
      Logf("Copied membership DB to {}", newMember);
    } else {
      Logf("Warning: failed to copy membership DB: {}", r.error());
    }
  }
  const std::string newRecent = (fs::path(newDir) / "veltlogger-recent.json").string();
  // A list already in the new folder wins, unlike the member cache above, which is overwritten.
  if (newRecent != oldRecent && !Exists(newRecent) && Exists(oldRecent)) {
    if (auto r = CopyOver(oldRecent, newRecent); !r) Logf("Warning: failed to migrate the recent-logs list: {}", r.error());
  }
  const std::string newTeams = (fs::path(newDir) / "Teams" / "teams.json").string();
  // As with the recent list, an existing file is kept. The copy holds tokens, so it is then
  // limited to the owner.
  if (newTeams != oldTeams && !Exists(newTeams) && Exists(oldTeams)) {
    fs::create_directories(fs::path(newTeams).parent_path(), ec);
    if (ec) {
      Logf("Warning: failed to create the Teams dir: {}", ec.message());
    } else if (auto r = CopyOver(oldTeams, newTeams); !r) {
      Logf("Warning: failed to migrate the Teams token store: {}", r.error());
    } else {
      ::chmod(newTeams.c_str(), 0600);
    }
  }
  if (req.copyExec && req.location == "custom" && !req.customDir.empty()) {
    // This link names the running binary. The copy goes into the chosen folder itself, beside the
    // data folder, and is then made executable.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      std::string to = (fs::path(req.customDir) / exe.filename()).string();
      if (auto r = CopyOver(exe.string(), to); r) {
        ::chmod(to.c_str(), 0755);
        Logf("Copied executable to {}", to);
      } else {
        Logf("Warning: failed to copy executable: {}", r.error());
      }
    }
  }
  if (std::string v1 = v1NotesDir(settings.homeDir); !v1.empty()) {
    fs::directory_iterator it(v1, ec);
    if (!ec) {
      int copied = 0;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // The length test keeps size() - 4 from wrapping around for short names. The match is
        // case-sensitive, so "a.txt" is copied and "A.TXT" is not.
        if (it->is_directory(ec) || name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
        fs::path dest = fs::path(newDir) / "Notes" / name;
        std::error_code lec;
        // A note already present is kept, so a later move does not overwrite edited notes.
        if (fs::exists(dest, lec)) continue;
        if (auto r = CopyOver(it->path().string(), dest.string()); !r) {
          Logf("Warning: failed to copy v1 note {}: {}", name, r.error());
        } else {
          ++copied;
        }
      }
      if (copied > 0) Logf("Migrated {} notes from v1 ({})", copied, v1);
    }
  }
  {
    bool wasOn = logger::FileLoggingEnabled();
    logger::DisableFileLogging();
    logger::SetLogDir(diagLogDir(newDir));
    if (wasOn) {
      fs::create_directories(diagLogDir(newDir), ec);
      if (auto r = logger::EnableFileLogging(); !r) {
        Logf("Warning: could not reopen the diagnostic log in the new location: {}", r.error());
      } else {
        logDiagBanner("relocated data directory", newDir, newConfig);
      }
    }
  }
  initCrashCapture(newDir);
  // Only the home default folder of a first run is a candidate, and only if the data really moved
  // elsewhere. If removal is refused, the folder stays and the reason is logged.
  if (firstRun && !settings.homeDir.empty() && oldDir == (fs::path(settings.homeDir) / kDataFolder).string() &&
      newDir != oldDir) {
    auto r = removeAutoCreatedDefaultDir(oldDir);
    if (r.removed) {
      Logf("First run: removed the auto-created default data directory {} after relocating", oldDir);
    } else {
      Logf("First run: left the default data directory {} in place ({})", oldDir, r.reason);
    }
  }
  Logf("Settings relocated: {} -> {}", oldConfig, newConfig);
  // Sent last, when the new paths are published and the copies are finished, so a client that
  // reloads sees the final state.
  hub.Broadcast("paths-changed");
  return RelocateReply{200, "Settings relocated successfully", newConfig};
}

}  // namespace

}  // namespace velt::app
