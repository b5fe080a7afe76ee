// Reader of the club's stand-alone console skimmer settings file "velt_skimmer.cfg": a list of
// assignments whose values use that program's own syntax (quoted texts with an optional raw
// prefix, dictionaries in braces, the words True and False), or the TOML-style variant of the
// same settings in a file whose name ends in ".toml".
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skimmer/config.h"

namespace velt::skimmer {

// The file's name in the user's home directory.
inline constexpr std::string_view kSkimmerCfgFileName = "velt_skimmer.cfg";
// Longest line the reader accepts.
inline constexpr std::size_t kMaxCfgLine = 64 * 1024;

// The value up to its first "#" when that "#" stands outside quotes, trimmed; the whole value
// when the first "#" is inside quotes.
std::string stripCfgComment(std::string_view value);

// Drops surrounding quotes, then a raw-string "r" prefix and the quotes it introduced.
std::string unquoteCfgValue(std::string_view value);

// The sorted codes a GOALS or TARGETS value chooses: "ALL" selects every allowed code, "-X"
// removes X, "NONE" and empty tokens are passed over. kind is "goal" or "target" and names
// unrecognised tokens in the error.
std::expected<std::vector<std::string>, std::string> parseGoalsTargets(
    std::string_view value, std::span<const std::string_view> allowed, std::string_view kind);

// The settings defaults used for every field a file does not set.
Config defaultCfgConfig();

// Reads cfg text; name is the file's name, used in messages and to choose the TOML-style
// reading (a name ending ".toml" in any case).
std::expected<Config, std::string> parseConfigText(std::string_view text, std::string_view name);

// Reads the regular file at path; a missing file gives the defaults.
std::expected<Config, std::string> parseConfig(const std::string& path);

// The message naming the GOALS and TARGETS tokens that are not allowed codes, or nothing when
// every token is fine.
std::optional<std::string> validateSkimmerCfgTokensText(std::string_view text);

// As above for the file at path; an unreadable file gives an error as well.
std::optional<std::string> validateSkimmerCfgTokens(const std::string& path);

}  // namespace velt::skimmer
