#include "awards/request_json.h"

#include <cmath>
#include <limits>

#include "model/text.h"

namespace velt::awards {

const nlohmann::json* requestField(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  if (auto it = body.find(key); it != body.end()) return &*it;
  const std::string want = model::AsciiLower(key);
  for (auto it = body.begin(); it != body.end(); ++it)
    if (model::AsciiLower(it.key()) == want) return &*it;
  return nullptr;
}

std::string requestText(const nlohmann::json& body, std::string_view key) {
  const auto* f = requestField(body, key);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

int requestInt(const nlohmann::json& body, std::string_view key) {
  const auto* f = requestField(body, key);
  if (!f || !f->is_number()) return 0;
  const double v = f->get<double>();
  if (!std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(v);
}

}  // namespace velt::awards
