// Where a session keeps the relay's membership tokens: one token per team code and callsign.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace velt::teams {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual void DeleteToken(const std::string& code, const std::string& call) = 0;
  virtual void SetToken(const std::string& code, const std::string& call, const std::string& token) = 0;
  // "" when none is stored.
  virtual std::string Token(const std::string& code, const std::string& call) = 0;
};

// Tokens in memory only, for sessions that keep nothing.
class MemoryTokenStore final : public TokenStore {
 public:
  void DeleteToken(const std::string& code, const std::string& call) override {
    std::lock_guard lock(mu_);
    tokens_.erase({code, call});
  }
  void SetToken(const std::string& code, const std::string& call, const std::string& token) override {
    std::lock_guard lock(mu_);
    tokens_[{code, call}] = token;
  }
  std::string Token(const std::string& code, const std::string& call) override {
    std::lock_guard lock(mu_);
    auto it = tokens_.find({code, call});
    return it == tokens_.end() ? std::string() : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> tokens_;
};

}  // namespace velt::teams
