// The radio control of the running program: the one radio Manager, the
// connect of a stored configuration, the start-up auto-connect and the tasks
// the radio routes run their connect and disconnect on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/settings_component.h"
#include "app/web/web_frontier.h"
#include "config/config.h"
#include "radio/factory.h"
#include "radio/manager.h"
#include "util/thread_annotations.h"

namespace velt::app {

// The stored configuration to connect at start-up: with any configuration
// marked auto-connect, the active one when it names a model, else the first
// marked one; otherwise the last connected one when it names a model. The
// end-to-end test mode skips the marks. Empty when none.
std::optional<config::RadioConfig> ChooseAutoConnectConfig(const config::Config& cfg, bool e2e);

class RadioComponent {
 public:
  struct Options {
    std::chrono::milliseconds connectLimit{10000};    // the connect route's wait
    std::chrono::milliseconds disconnectLimit{5000};  // the disconnect route's wait
    radio::Manager::Options manager;                  // 500 ms polls, 500 log entries
    radio::FactoryEnv factory;                        // real serial ports and FlexRadio ports
  };

  // The settings hold the stored configurations (the active one, the last connected one, a
  // FlexRadio's discovered address); the web frontier's hub carries "radio_status" and "radio_log".
  RadioComponent(Settings& settings, WebFrontier& web, Options options);
  RadioComponent(Settings& settings, WebFrontier& web) : RadioComponent(settings, web, Options{}) {}
  // Disconnects the radio and joins the tasks it started.
  ~RadioComponent();

  radio::RadioStatus Status() const { return manager_.Status(); }
  std::expected<void, std::string> SetFrequency(std::int64_t hz);
  // Stops polling and closes the radio; the close error, if any.
  std::expected<void, std::string> Disconnect();
  // Chooses the stored configuration to connect at start-up (ChooseAutoConnectConfig) and
  // connects it on a task of its own; the outcome is only logged.
  void StartAutoConnect(const config::Config& cfg, bool e2e);

  radio::Manager& manager() { return manager_; }
  const Options& options() const { return options_; }

  // Builds the backend for the configuration and connects it (logged).
  radio::Result<void> ConnectFromConfig(const config::RadioConfig& rc);
  // The start-up connect of one configuration: made active, connected, logged.
  void AutoConnectRadio(const config::RadioConfig& rc);

  // Runs work on a task of its own and waits at most limit for its result;
  // empty when the limit passed or the stop came first (the task goes on and its late result is
  // dropped). The task is joined at the latest when the component goes.
  template <class T>
  std::optional<T> RunLimited(const std::string& name, std::function<T()> work, std::chrono::milliseconds limit,
                              std::stop_token stop = {});

 private:
  void startTask(const std::string& name, std::function<void()> body);

  Settings& settings_;
  Options options_;
  radio::Manager manager_;

  util::Mutex tasksMu_;
  struct Task {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };
  std::vector<Task> tasks_ GUARDED_BY(tasksMu_);
  bool closing_ GUARDED_BY(tasksMu_) = false;
};

template <class T>
std::optional<T> RadioComponent::RunLimited(const std::string& name, std::function<T()> work,
                                            std::chrono::milliseconds limit, std::stop_token stop) {
  struct Slot {
    util::Mutex mu;
    std::condition_variable_any cv;
    std::optional<T> value GUARDED_BY(mu);
  };
  auto slot = std::make_shared<Slot>();
  startTask(name, [slot, work = std::move(work)] {
    T v = work();
    {
      util::MutexLock lk(slot->mu);
      slot->value = std::move(v);
    }
    slot->cv.notify_all();
  });
  util::MutexLock lk(slot->mu);
  if (!slot->cv.wait_for(lk, stop, limit, [&]() REQUIRES(slot->mu) { return slot->value.has_value(); }))
    return std::nullopt;
  return std::move(slot->value);
}

}  // namespace velt::app
