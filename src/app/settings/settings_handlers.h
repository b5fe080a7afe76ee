// The settings endpoints: reading, saving and patching the settings, the
// settings file's first-run facts, window zoom and sizes, the operator's
// identity and the folder chooser; and what a settings change sets off.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/settings_component.h"
#include "app/settings/settings_hooks.h"
#include "app/web/http.h"

namespace velt::app {

// Body limit of POST and PATCH /api/settings.
inline constexpr std::uint64_t kSettingsBodyLimit = 1048576;

// The settings reply: every key of the settings, then "qrzPasswordSet" and,
// once, the queued start-up notices (handed out and removed).
nlohmann::ordered_json buildSettingsResponse(Settings& settings);

// Reads a settings body into a copy: the maps columnWidths, columnVisibility
// and windows named in the body replace the copy's; a full save (partial
// false) also replaces the whole skimmer record and the goal and target
// lists. The skimmer record is normalised afterwards.
std::expected<void, std::string> mergeSettingsPayload(Config& cfg, std::string_view body, bool partial);

bool skimmerFieldsChanged(const config::SkimmerConfig& oldCfg, const config::SkimmerConfig& newCfg,
                          const std::optional<std::vector<std::string>>& oldGoals,
                          const std::optional<std::vector<std::string>>& newGoals,
                          const std::optional<std::vector<std::string>>& oldTargets,
                          const std::optional<std::vector<std::string>>& newTargets);

// The keys of a PATCH body the reactions care about.
PatchPresence patchPresence(std::string_view body);

// What a change sets off; presence is none for a full save, the body's keys for a PATCH.
SettingsReactions settingsReactions(const Config& before, const Config& after,
                                    const std::optional<PatchPresence>& presence);

// The settings status reply (keys in ascending order).
nlohmann::ordered_json buildSettingsStatus(Settings& settings);

// The reply of GET /api/window/defaults; availWidth and availHeight as sent.
nlohmann::ordered_json windowDefaults(const Config& cfg, const std::string& window, std::string_view availWidth,
                                      std::string_view availHeight);

Handler handleGetSettings(Settings& settings);
// A save or patch publishes the change to the settings' hooks.
Handler handleSaveSettings(Settings& settings);
Handler handlePatchSettings(Settings& settings);
Handler handleGetSettingsStatus(Settings& settings);
Handler handleGetZoom(Settings& settings);
Handler handlePatchZoom(Settings& settings);
Handler handleGetWindowDefaults(Settings& settings);
Handler handleWindowFactoryReset(Settings& settings);
Handler handleDirectoryDialog();

}  // namespace velt::app
