// JSON reading and writing of the settings and their nested records.
//
// Reading merges into a record that already holds values: unknown keys are
// ignored, keys match exactly or else without regard to case, absent keys
// keep their values, nested records merge field by field, maps gain
// entries, arrays replace lists, null clears lists, maps and optionals.
// Writing follows the record's key order with its omission rules.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace velt::config {

// Reads one JSON value into the record. On an error (syntax, or a value of
// the wrong kind) the record may be partly changed; callers discard it.
std::expected<void, std::string> ReadJSON(std::string_view text, Config& into);
std::expected<void, std::string> ReadJSON(std::string_view text, SkimmerConfig& into);
std::expected<void, std::string> ReadJSON(std::string_view text, RadioConfig& into);
std::expected<void, std::string> ReadJSON(std::string_view text, WindowGeometry& into);

// The record as an ordered JSON object, keys in file order.
nlohmann::ordered_json ToJSON(const Config& c);
nlohmann::ordered_json ToJSON(const SkimmerConfig& c);
nlohmann::ordered_json ToJSON(const RadioConfig& c);
nlohmann::ordered_json ToJSON(const WindowGeometry& g);

// Encodes a JSON value the way the settings file holds it: two-space indent
// (or compact), "<", ">" and "&" escaped as \u003c \u003e \u0026, numbers in
// their shortest exact form, no trailing newline. Fails on NaN or infinity.
std::expected<std::string, std::string> EncodeJSON(const nlohmann::ordered_json& v, bool indent);

// Keys of older editions that only the loader reads.
struct LegacyKeys {
  struct ActiveSprint {
    std::string sprintType;
    std::string startUtc;  // RFC 3339 text as stored
  };
  std::optional<std::vector<std::string>> sprintParticipations;
  std::optional<ActiveSprint> activeSprint;
  std::string radioModel;
  std::string radioPort;
  int radioBaud = 0;
  std::string radioCIVAddr;
  int radioPollMs = 0;
  bool radioAutoConnect = false;
  bool radioDTR = false;
  bool radioRTS = false;
};

// Reads the older keys; a key of the wrong kind is skipped.
LegacyKeys ReadLegacyKeys(std::string_view text);

// The settings file's text for the record.
std::expected<std::string, std::string> MarshalConfig(const Config& c);

}  // namespace velt::config
