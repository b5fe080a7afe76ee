/*
 * Finds embedded files by binary search over a table sorted by path, after bringing the request
 * path to the table's leading-slash form.
 */
#include "webui/assets.h"

#include <algorithm>
#include <string>

#include "util/gcc_bugs.h"

namespace velt::webui {
namespace detail {
// Without extern, a const array at namespace scope would have internal linkage.
extern const Entry kEmbedded[];
extern const std::size_t kEmbeddedCount;
}  // namespace detail

VELT_GCC_BUG_105329_BEGIN
std::optional<Asset> FindIn(std::span<const Entry> table, std::string_view path) {
  std::string key;
  if (path.empty() || path == "/") {
    key = "/index.html";
  } else if (path.front() != '/') {
    key = "/" + std::string(path);
  } else {
    key = std::string(path);
  }
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Entry& e, const std::string& k) { return std::string_view(e.path) < k; });
  // lower_bound gives the first path not below key, which may be a different file.
  if (it == table.end() || std::string_view(it->path) != key) return std::nullopt;
  // Views into the table's data, not into the local key.
  return Asset{it->path, it->mime, it->etag, {it->data, it->size}};
}
VELT_GCC_BUG_105329_END

std::span<const Entry> All() { return {detail::kEmbedded, detail::kEmbeddedCount}; }

std::optional<Asset> Find(std::string_view path) { return FindIn(All(), path); }

}  // namespace velt::webui
