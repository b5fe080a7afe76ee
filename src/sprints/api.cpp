/*
 * Decides what the sprint routes answer, as plain functions over the values handed in; the export
 * path check is the one that touches the file system. buildSprintState gathers the panel's fields
 * and ToJSON drops the unset ones. For the QSO list, chooseSprintQSOFilter settles on one filter
 * per request and filterSprintQSOs applies it to the log. An export has two checks,
 * resolveExportKey for the occurrence and checkSprintExportPath for the file. A failed check comes
 * back as a value, not as an exception.
 */
#include "sprints/api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "config/config.h"
#include "model/text.h"
#include "sprints/theme_bonus.h"

namespace velt::sprints {

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

bool hasADIFExtension(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // The dot must come after the last slash: /logs.adi/june has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  const std::string ext = model::AsciiUpper(path.substr(dot));
  return ext == ".ADI" || ext == ".ADIF";
}

// The path with every link resolved and "." and ".." removed, also where its last parts do not
// exist yet.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  // An empty path stands for failure, and checkSprintExportPath tests for it on both the target
  // and the folder.
  return ec ? fs::path{} : r;
}

bool inside(const fs::path& p, const fs::path& dir) {
  auto d = dir.begin(), q = p.begin();
  for (; d != dir.end(); ++d, ++q) {
    if (d->empty()) continue;  // a trailing separator
    // Whole components are compared, so /a/sprints2/x.adi is not inside /a/sprints, which a text
    // prefix test would accept.
    if (q == p.end() || *q != *d) return false;
  }
  return q != p.end();
}

// An existing file may be replaced only when it is a regular file that reads as ADIF: a header
// end, or a record field, within its first 64 KiB.
bool replaceableExisting(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) return true;
  if (st.type() != fs::file_type::regular) return false;
  // The entry can change between the status check and this open: O_NOFOLLOW fails on a link put
  // there since, and O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  std::string head(64 * 1024, '\0');
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n < 0) return false;
  if (n == 0) return true;  // an empty file holds nothing to lose
  head.resize(static_cast<size_t>(n));
  // Tags may be in either case, so a lower-case eoh counts too.
  const std::string u = model::AsciiUpper(head);
  return u.find("<EOH>") != std::string::npos || u.find("<CALL:") != std::string::npos ||
         u.find("<EOR>") != std::string::npos;
}

}  // namespace

nlohmann::ordered_json ToJSON(const SprintStateResponse& s) {
  nlohmann::ordered_json j = {{"active", s.Active ? ToJSON(*s.Active) : nlohmann::ordered_json(nullptr)}};
  if (s.Scoreboard) j["scoreboard"] = ToJSON(*s.Scoreboard);
  if (!s.WindowOpen.empty()) j["windowOpen"] = s.WindowOpen;
  if (s.MIVActive) j["mivActive"] = true;
  if (s.PreWindow) j["preWindow"] = ToJSON(*s.PreWindow);
  if (!s.JoinableSprintType.empty()) j["joinableSprintType"] = s.JoinableSprintType;
  if (s.JoinablePreWindow) j["joinablePreWindow"] = ToJSON(*s.JoinablePreWindow);
  if (!s.ThemeHint.empty()) j["themeHint"] = s.ThemeHint;
  if (!s.ThemeName.empty()) j["themeName"] = s.ThemeName;
  return j;
}

SprintStateResponse buildSprintState(const config::Config* cfg, const themes::Registry* reg, Now now,
                                     const std::function<ScoreboardResult(const SprintParticipation&)>& score) {
  const Instant t = floor<seconds>(now);
  SprintStateResponse s;
  s.Active = activeSprintInfo(cfg, t);
  if (s.Active) {
    if (score) s.Scoreboard = score(*s.Active);
  } else {
    s.PreWindow = joinedFutureSprintInfo(cfg, t);
  }
  // Start of whichever sprint ends up joinable; it goes to the theme lookups below together with
  // the type.
  Instant refStart{};
  if (auto open = openSprintContaining(t); open && IsEventEnabled(cfg, open->type)) {
    s.WindowOpen = open->type;
    refStart = open->start;
  }
  // openSprintContaining yields at most one sprint, so this one is tested on its own and can be
  // flagged beside another open sprint.
  if (IsEventEnabled(cfg, kMIV)) {
    const YearMonth ym = yearMonthOf(t);
    if (auto w = sprintWindowFor(kMIV, ym.month, ym.year); w && w->contains(t)) s.MIVActive = true;
  }
  if (!s.WindowOpen.empty()) {
    s.JoinableSprintType = s.WindowOpen;
  } else if (auto pre = availablePreWindowJoinInfo(cfg, t)) {
    s.JoinableSprintType = pre->SprintType;
    refStart = pre->StartUTC;
    // Moved last, since the type and start are read from pre above.
    s.JoinablePreWindow = std::move(pre);
  }
  if (!s.JoinableSprintType.empty()) {
    s.ThemeHint = scoringTipFor(reg, s.JoinableSprintType, refStart);
    if (s.JoinableSprintType == kZAV) s.ThemeName = themeNameFor(reg, kZAV, refStart);
  }
  return s;
}

SprintQSOFilter chooseSprintQSOFilter(std::string_view operatorParam, std::string_view effectiveOperatorCall,
                                      const std::optional<SprintParticipation>& active,
                                      const std::optional<SprintWindow>& teamWindow) {
  SprintQSOFilter f;
  // With no known operator call, "me" falls through to the sprint and team filters instead of
  // giving an empty list.
  if (operatorParam == "me") {
    std::string call = model::AsciiNormalize(effectiveOperatorCall);
    if (!call.empty()) {
      f.kind = SprintQSOFilter::Kind::Operator;
      f.operatorCall = std::move(call);
      return f;
    }
  }
  // A sprint without a contest ID is not used as a filter, so the team window gets its turn.
  if (active && !active->ContestID.empty()) {
    f.kind = SprintQSOFilter::Kind::Sprint;
    f.sprint = active;
    return f;
  }
  if (teamWindow) {
    f.kind = SprintQSOFilter::Kind::TeamWindow;
    f.window = *teamWindow;
  }
  return f;
}

bool keepSprintQSO(const SprintQSOFilter& f, const model::QSO& q) {
  switch (f.kind) {
    case SprintQSOFilter::Kind::Operator: {
      const std::string_view op = model::AsciiTrimView(q.Operator);
      // A QSO logged without an operator counts as the operator's own. The filter's call was
      // normalised when it was chosen, so only the QSO's side needs trimming.
      return op.empty() || model::AsciiEqualFold(op, f.operatorCall);
    }
    case SprintQSOFilter::Kind::Sprint:
      return qsoInActiveSprint(q, f.sprint);
    case SprintQSOFilter::Kind::TeamWindow:
      return f.window.contains(qsoDateTimeUTC(q));
    case SprintQSOFilter::Kind::None:
      break;
  }
  return false;
}

std::vector<size_t> filterSprintQSOs(model::QSORange log, const SprintQSOFilter& f) {
  std::vector<size_t> out;
  if (f.kind == SprintQSOFilter::Kind::None) return out;
  for (size_t i = 0; i < log.size(); ++i)
    if (keepSprintQSO(f, log[i])) out.push_back(i);
  return out;
}

std::expected<ExportTarget, Refusal> resolveExportKey(std::string_view sprintKey, Instant now) {
  const std::string_view key = model::AsciiTrimView(sprintKey);
  if (key.empty()) return std::unexpected(Refusal{400, "sprintKey is required"});
  auto occ = findSprintWindowByKey(key, now);
  if (!occ) return std::unexpected(Refusal{400, "unknown sprint key"});
  const std::string_view id = ContestIDFor(occ->type);
  if (id.empty()) return std::unexpected(Refusal{400, "unknown sprint type"});
  return ExportTarget{*occ, std::string(id)};
}

std::expected<std::string, Refusal> checkSprintExportPath(std::string_view requested, std::string_view suggested,
                                                          std::string_view sprintDir,
                                                          std::string_view dialogPath) {
  std::string_view path = model::AsciiTrimView(requested);
  if (path.empty()) path = suggested;
  // C file calls stop at a NUL byte: x.txt, NUL, .adi would pass the extension check but open
  // x.txt.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(Refusal{400, "invalid export path"});
  if (!hasADIFExtension(path))
    return std::unexpected(Refusal{400, "export path must end in .adi or .adif"});
  const fs::path target = resolved(fs::path(std::string(path)));
  if (target.empty()) return std::unexpected(Refusal{400, "invalid export path"});
  // Both sides are resolved before comparing, so different spellings of one file match. The target
  // is known to be non-empty here, so two failed resolutions cannot pass as equal.
  const bool fromDialog = !dialogPath.empty() && resolved(fs::path(std::string(dialogPath))) == target;
  const fs::path dir = resolved(fs::path(std::string(sprintDir)));
  // An empty folder path must be caught here: it has no components, so inside would accept every
  // target.
  if (!fromDialog && (dir.empty() || !inside(target, dir)))
    return std::unexpected(Refusal{400, "export path must lie in the sprint folder or come from the save dialog"});
  if (!replaceableExisting(target))
    return std::unexpected(Refusal{400, "export path names an existing file that is not an ADIF file"});
  // The resolved path goes back, not the requested text, so the caller can write to the file that
  // was checked.
  return target.string();
}

nlohmann::ordered_json exportResponseJSON(std::string_view path, int qsoCount) {
  return {{"path", path}, {"qsoCount", qsoCount}};
}

nlohmann::ordered_json ToJSON(const BackfillCounts& c) {
  nlohmann::ordered_json j = {{"tagged", c.tagged}};
  if (c.removed != 0) j["removed"] = c.removed;
  if (c.migrated != 0) j["migrated"] = c.migrated;
  j["total"] = c.total;
  return j;
}

std::string backfillSaveFailedText(std::string_view saveMessage) {
  return fmt::format("Updated the log in memory, but the log save failed: {}. Use File > Save Log to retry.",
                     saveMessage);
}

nlohmann::ordered_json historyResponseJSON(const std::vector<SprintHistoryEntry>& entries) {
  if (entries.empty()) return {{"entries", nullptr}};
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : entries) a.push_back(ToJSON(e));
  return {{"entries", a}};
}

nlohmann::ordered_json historyResponseJSON(const std::vector<std::shared_ptr<const SprintHistoryEntry>>& entries) {
  if (entries.empty()) return {{"entries", nullptr}};
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  // Every pointer in the list must be non-null; it is dereferenced here.
  for (const auto& e : entries) a.push_back(ToJSON(*e));
  return {{"entries", a}};
}

std::optional<Refusal> checkJoinType(std::string_view sprintType) {
  // Only the emptiness of the normalised name is used; the caller gets no normalised type back and
  // has to normalise the text itself if it needs one.
  if (normalizeSprintType(sprintType).empty()) return Refusal{400, "unknown sprint type"};
  return std::nullopt;
}

}  // namespace velt::sprints
