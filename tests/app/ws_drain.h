// What a test window's send queue holds, taken out in order, and a window that keeps all it is sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/ws_hub.h"

namespace velt::app {

inline std::vector<std::string> Drain(WSClient& c) {
  std::vector<std::string> out;
  bool closed = false;
  while (auto m = c.send.Pop(closed)) out.push_back(**m);
  return out;
}

// A window registered with the hub that keeps every message it gets.
class Window {
 public:
  using json = nlohmann::json;
  Window(WSHub& hub, const std::string& type) : hub_(hub), c_(std::make_shared<WSClient>()) {
    c_->id = type;
    c_->send.SetNotify([this] {
      bool closed = false;
      std::lock_guard lk(mu_);
      while (auto m = c_->send.Pop(closed)) got_.push_back(json::parse(**m));
      cv_.notify_all();
    });
    hub.Register(c_);
    hub.SetWindowTypeIfUnique(*c_, type);
  }
  ~Window() { hub_.Unregister(c_); }
  WSClient& client() { return *c_; }

  // The data of the next message of that type (after those already taken) that matches.
  std::optional<json> Next(const std::string& type, std::function<bool(const json&)> match = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto m = NextMessage(type, std::move(match), limit);
    if (!m) return std::nullopt;
    return m->value("data", json());
  }
  // The same, the whole message as sent ({"type", "data"}).
  std::optional<json> NextMessage(const std::string& type, std::function<bool(const json&)> match = {},
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    std::optional<json> out;
    cv_.wait_for(lk, limit, [&] {
      for (auto it = got_.begin(); it != got_.end(); ++it) {
        if ((*it)["type"] == type && (!match || match(it->value("data", json())))) {
          out = *it;
          got_.erase(got_.begin(), it + 1);
          return true;
        }
      }
      return false;
    });
    return out;
  }
  std::vector<json> All(const std::string& type) {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (auto& m : got_) {
      if (m["type"] == type) out.push_back(m["data"]);
    }
    return out;
  }

 private:
  WSHub& hub_;
  std::shared_ptr<WSClient> c_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> got_;
};

}  // namespace velt::app
