// What a test window's send queue holds, taken out in order.
#pragma once

#include <string>
#include <vector>

#include "app/web/ws_hub.h"

namespace velt::app {

inline std::vector<std::string> Drain(WSClient& c) {
  std::vector<std::string> out;
  bool closed = false;
  while (auto m = c.send.Pop(closed)) out.push_back(**m);
  return out;
}

}  // namespace velt::app
