#pragma once
// The built frontend, embedded in the program: one entry per file of frontend/dist.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velt::webui {

// One generated table row.
struct Entry {
  const char* path;  // "/logentry.html"
  const char* mime;
  const char* etag;  // quoted, e.g. "\"0a1b…\""
  const unsigned char* data;
  std::size_t size;
};

struct Asset {
  std::string_view path;
  std::string_view mime;
  std::string_view etag;
  std::span<const unsigned char> data;
};

// Looks a file up by its path below the tree ("/logentry.html" or "logentry.html").
// "/" and "" name "/index.html". Paths are compared exactly (case matters).
std::optional<Asset> Find(std::string_view path);

// Every embedded file, sorted by path.
std::span<const Entry> All();

// The lookup over any sorted table (used by Find and by tests).
std::optional<Asset> FindIn(std::span<const Entry> table, std::string_view path);

}  // namespace velt::webui
