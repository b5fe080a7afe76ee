// libFuzzer target for the award roster page parser and the cache file. Any page parses; what
// it gives is written as a cache file that reads back; and any cache file that reads is written
// and read again to the same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "roster/cache_file.h"
#include "roster/rosters.h"

using namespace velt::roster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool byNumber : {true, false}) {
    auto page = ParsePage(text, byNumber);
    for (const auto& [key, award] : page.roster)
      if (key.empty()) std::abort();
    AllRosters set;
    set.Rosters["Kestrel"] = std::make_shared<const Roster>(std::move(page.roster));
    auto encoded = EncodeCache(set);
    if (!encoded || !DecodeCache(*encoded)) std::abort();
  }
  if (auto set = DecodeCache(text)) {
    auto once = EncodeCache(*set);
    if (!once) std::abort();
    auto back = DecodeCache(*once);
    if (!back) std::abort();
    auto twice = EncodeCache(*back);
    if (!twice || *twice != *once) std::abort();
  }
  return 0;
}
