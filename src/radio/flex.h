// The FlexRadio backend: a network radio with no CAT port. It subscribes to the state of the
// radio's slices and keeps the frequency of the slice it follows (the transmit slice, or one
// pinned slice) as the radio pushes it; reads answer from that value, tunes are commands.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "radio/flex_client.h"
#include "radio/interfaces.h"

namespace velt::radio {

class FlexBackend : public Backend, public VFOLabeler {
 public:
  struct Options {
    int discoveryPort = 4992;
    int apiPort = 4992;
    // Discovery gives up after this (a connect at start-up with no radio around must end).
    std::chrono::milliseconds discoveryLimit{8000};
    std::chrono::milliseconds dialLimit{5000};
    std::chrono::milliseconds subscribeLimit{5000};
    std::chrono::milliseconds firstFrequencyWait{5000};
    std::chrono::milliseconds tuneLimit{5000};
    // The update task's pause after each batch of updates.
    std::chrono::milliseconds updateRest{20};
    std::function<void(std::string_view)> logLine;
  };

  // sliceIdx "0".."7" pins a slice; follow tracks the transmit slice instead.
  FlexBackend(std::string host, bool discover, std::string sliceIdx, bool follow, std::string lastIP,
              std::function<void(const std::string&)> onDiscoveredIP, Options options);
  ~FlexBackend() override;

  Result<void> Close() override;
  Result<void> Connect(std::stop_token stop) override;
  std::string Name() const override;
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;
  std::string VFOLabel() const override;

  // The address the connect dials (discovery or the configured host).
  Result<std::string> resolveDestination(std::stop_token stop);

 private:
  void processUpdates(std::stop_token stop, std::shared_ptr<flex::Subscription> sub);
  void apply(const flex::Update& u);
  void log(const std::string& line) const;

  const std::string host_;
  const bool discover_;
  const std::string sliceIdx_;
  const bool follow_;
  std::string lastIP_;
  std::function<void(const std::string&)> onDiscoveredIP_;
  const Options options_;

  mutable std::mutex mu_;
  std::shared_ptr<flex::Client> client_;
  std::shared_ptr<flex::Subscription> sub_;
  std::int64_t freqHz_ = 0;
  std::string curSlice_;
  std::jthread runTask_;      // "flex-client-run"
  std::jthread processTask_;  // "flex-process-updates"
  std::shared_ptr<std::atomic<bool>> processDone_;
  std::atomic<bool> dead_{false};

  // The first frequency of a connect.
  std::mutex readyMu_;
  std::condition_variable_any readyCv_;
  bool ready_ = false;
  std::atomic<bool> readySignalled_{false};
};

// "Slice A" for slice 0 ... "Slice H" for slice 7, "Slice -" without a slice.
std::string flexSliceLabel(std::string_view slice);

}  // namespace velt::radio
