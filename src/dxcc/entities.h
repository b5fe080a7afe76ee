// The built-in table of DXCC entities, keyed by entity code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velt::dxcc {

struct Entity {
  int32_t Code = 0;
  std::string_view Name;
  // "AF", "AN", "AS", "EU", "NA", "OC" or "SA"; two entities carry two codes ("AS,AF", "EU,AS").
  std::string_view Continent;
  // The prefix column of the published list as printed, note marks included. Informational.
  std::string_view Prefix;
};

// The entity of a code, or nullptr when the code has no row (0, deleted entities, out of range).
const Entity* GetEntity(int code);

// The entity's name, or the empty text when the code has no row.
std::string GetEntityName(int code);

// Every row, ordered by code.
std::span<const Entity> Entities();

}  // namespace velt::dxcc
