// The RBN feed: one telnet connection at a time, the generation every connect and disconnect
// moves on, the raw lines and the spot count sent to the skimmer window in batches, and the
// backstop that ends the feed when a feed window's browser went without releasing it. A
// connect publishes the set-up it built; each line goes to the published processor.
//
// Lock order: feedMu_ -> the set-up's lock; rawMu_ is a leaf. Nothing is sent and no network
// I/O runs under either. A connect's statuses go out in order under a lock of their own, taken
// before feedMu_ (a window told of a status may ask the feed's state at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/clock/clock.h"
#include "rbn/connection.h"
#include "util/thread_annotations.h"

namespace velt::app {

class FeedGeneration;
class JUMLiveSlots;
class OneShot;
class Settings;
class SkedPoller;
class SpotProcessorSetup;
class TaskGroup;
class WSHub;

// ConnectRBN's error while another connect is under way; its callers let it pass.
inline constexpr std::string_view kRBNAlreadyConnecting = "RBN connection already in progress";

class RBNFeed {
 public:
  struct Options {
    rbn::Options rbn;  // telnet host, port and limits
    std::chrono::milliseconds exitBackstopDelay{3000};
    std::chrono::milliseconds rawFlushEvery{100};
    std::chrono::milliseconds tickEvery{250};
  };
  struct Deps {
    Settings& settings;  // the RBN address
    Clock& clock;
    WSHub& hub;
    TaskGroup& tasks;
    FeedGeneration& generation;  // moved on here only
    SpotProcessorSetup& setup;   // built on connect, dropped on disconnect
    SkedPoller& sked;            // refreshed once connected
    JUMLiveSlots& jumSlots;      // the operator's relevant spots
  };
  RBNFeed(Deps deps, Options options);
  RBNFeed(const RBNFeed&) = delete;
  RBNFeed& operator=(const RBNFeed&) = delete;

  // A stop request ends a login in progress, as a disconnect does.
  std::expected<void, std::string> ConnectRBN(std::stop_token stop = {});
  void DisconnectRBN();
  // Ends the feed for good (shutdown): the connection stopped and waited for, the processor closed.
  void Close();
  bool IsRBNConnected() const;
  void handleRBNLine(const std::string& line);

  // Starts the batching tasks in the program's task group; they end when shutdown closes or
  // the group stops. e2e takes shorter limits from VELTLOGGER_E2E_RBN_LIMITS.
  void StartTasks(OneShot& shutdown, bool e2e);
  // Bodies of the batching tasks; end when stop is requested.
  void RunRBNTickCoalescer(std::stop_token stop);
  void RunRBNRawCoalescer(std::stop_token stop);
  // Shorter waits for an end-to-end run, before the feed is first used: "redial=MS,idle=MS,
  // login=MS,backstop=MS" (any of them, in milliseconds).
  std::expected<void, std::string> OverrideLimits(std::string_view spec);

  // The browser of a window of that type exited: the feed ends after a while unless a feed
  // window wants it or a newer connect began.
  void onConsumerProcessExit(const std::string& windowType);

  // The route helpers.
  nlohmann::ordered_json ConnectRoute();
  nlohmann::ordered_json DisconnectRoute(const std::string& reason);

 private:
  Instant now() const;
  // The address of this moment: the settings' when set, else the options'.
  std::expected<rbn::Options, std::string> rbnOptions() const;

  const Deps deps_;
  Options opt_;  // changed only by OverrideLimits, before the feed is used

  mutable util::Mutex feedMu_;
  std::shared_ptr<rbn::Connection> conn_ GUARDED_BY(feedMu_);     // "connected" while present
  std::shared_ptr<rbn::Connection> pending_ GUARDED_BY(feedMu_);  // dialling or logging in
  bool connecting_ GUARDED_BY(feedMu_) = false;
  std::chrono::system_clock::time_point connectStart_ GUARDED_BY(feedMu_){};

  util::Mutex rawMu_;
  std::deque<std::string> raw_ GUARDED_BY(rawMu_);
  std::atomic<std::uint64_t> tick_{0};
};

}  // namespace velt::app
