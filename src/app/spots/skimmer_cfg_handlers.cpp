/*
 * Finds and imports a skimmer settings file on request. The import runs as a chain in which each
 * step can end the request with an error reply: decode the body, read the settings, save them.
 * Only after the save are the windows told and the running feed updated, so both see stored
 * settings.
 */
#include "app/spots/skimmer_cfg_handlers.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/web/offered_paths.h"
#include "app/log.h"
#include "app/settings/settings_component.h"
#include "app/web/request_io.h"
#include "app/web/ws_hub.h"
#include "config/json.h"
#include "skimmer/cfg_import.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// Uses "/tmp" when the system names no temporary folder, so the import always has a folder name to
// pass on.
std::string TempFolder() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : dir.string();
}

// The skipped keys as the log line shows a list: [A B].
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// An absent list and an empty one both become null in the reply.
ojson StringList(const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty()) return ojson(nullptr);
  return ojson(*list);
}

}  // namespace

ojson handleDetectSkimmerCfg(const Settings& settings) {
  const auto d = skimmer::detectSkimmerCfg(settings.homeDir);
  return ojson{{"found", d.found}, {"path", d.path}};
}

void handleImportSkimmerCfg(const SkimmerCfgImport& parts, Response& w, Request& r) {
  auto body = r.Body();
  if (!body) return httpError(w, "invalid JSON body: " + body.error(), 400);
  auto req = skimmer::decodeImportCfgBody(*body);
  if (!req) return httpError(w, req.error().text, req.error().status);

  // A named path is read only when the program offered it: the file detect-cfg reports, or one
  // the user chose in the file dialog.
  const std::string detected = skimmer::detectSkimmerCfg(parts.settings.homeDir).path;
  // The callback holds references to locals of this handler, so env must not outlive the call. The
  // empty test keeps an empty requested path from equalling an empty detected one.
  skimmer::CfgImportEnv env{parts.settings.homeDir, TempFolder(), [&parts, &detected](const std::string& path) {
                              return (!detected.empty() && path == detected) || parts.offered.Offered(path);
                            }};
  auto read = skimmer::readSkimmerCfgImport(*req, env);
  if (!read) return httpError(w, read.error().text, read.error().status);

  skimmer::CfgImportEffect effect;
  // The import is applied to the Config handed in by UpdateConfig, and effect carries out of the
  // callback whether the sked settings changed.
  auto saved = parts.settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
    effect = skimmer::applySkimmerCfgImport(c, read->settings, read->cfg);
    return {};
  });
  if (!saved) return httpError(w, "save failed: " + saved.error(), 500);

  // Loaded again after the save, so the broadcast and the reply show the stored state.
  auto after = parts.settings.LoadConfig();
  parts.hub.Broadcast("settings-changed", ojson{{"settings", config::ToJSON(*after)}});
  parts.applyToFeed(effect.skedChanged);
  Logf("Skimmer: imported cfg from {} (skipped={})", read->shownName, ListText(read->settings.skipped));

  ojson out;
  out["success"] = true;
  out["path"] = read->shownName;
  out["skipped"] = read->settings.skipped.empty() ? ojson(nullptr) : ojson(read->settings.skipped);
  out["skimmerConfig"] = config::ToJSON(after->skimmerConfig);
  out["skimmerGoals"] = StringList(after->skimmerGoals);
  out["skimmerTargets"] = StringList(after->skimmerTargets);
  jsonResponse(w, out);
}

}  // namespace velt::app
