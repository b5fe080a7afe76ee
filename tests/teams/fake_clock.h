// A clock that moves only when the test moves it, and a dialer that records what a session
// wrote and read. Together they let a test step a session through its timers and check the
// exact times of its frames.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "teams/timers.h"
#include "teams/websocket.h"

namespace velt::testing {

using teams::TimePoint;
using namespace std::chrono_literals;

inline TimePoint At(const char* rfc3339) { return *teams::ParseRFC3339(rfc3339); }

class FakeClock final : public teams::Timers {
 public:
  explicit FakeClock(TimePoint start) : now_(start.time_since_epoch().count()) {}

  TimePoint Now() const { return TimePoint(TimePoint::duration(now_.load())); }
  // The clock must outlive every session that uses it.
  std::function<TimePoint()> NowFn() {
    return [this] { return Now(); };
  }

  void AdvanceTo(TimePoint t) {
    std::lock_guard lock(mu_);
    if (t.time_since_epoch().count() > now_.load()) now_ = t.time_since_epoch().count();
    cv_.notify_all();
  }
  void Advance(std::chrono::nanoseconds d) { AdvanceTo(Now() + d); }

  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    auto id = ++nextId_;
    sleepers_[id] = deadline;
    cv_.notify_all();
    bool reached = cv_.wait(lock, stop, [&] { return Now() >= deadline; });
    sleepers_.erase(id);
    cv_.notify_all();
    return reached;
  }

  // Polls in real time: the session's own lock and condition variable stay as they are.
  void WaitUntil(std::condition_variable_any& cv, util::MutexLock& lock, TimePoint deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override {
    std::uint64_t id;
    {
      std::lock_guard l(mu_);
      id = ++nextId_;
      waiters_[id] = deadline;
      ++waits_;
      cv_.notify_all();
    }
    while (!ready() && !stop.stop_requested() && Now() < deadline) cv.wait_for(lock, stop, 2ms, ready);
    std::lock_guard l(mu_);
    waiters_.erase(id);
    cv_.notify_all();
  }

  // The earliest deadline of a sleep still ahead, waiting up to limit for one to begin.
  std::optional<TimePoint> NextSleeper(std::chrono::milliseconds limit = 20s) { return Next(sleepers_, limit, 0); }
  // The earliest deadline of a connection loop's wait that began after `after` waits.
  std::optional<TimePoint> NextWaiter(std::uint64_t after = 0, std::chrono::milliseconds limit = 20s) {
    return Next(waiters_, limit, after);
  }
  std::uint64_t Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  std::optional<TimePoint> Next(const std::map<std::uint64_t, TimePoint>& from, std::chrono::milliseconds limit,
                                std::uint64_t afterWaits) {
    std::unique_lock lock(mu_);
    std::optional<TimePoint> found;
    cv_.wait_for(lock, limit, [&] {
      found.reset();
      if (waits_ <= afterWaits && &from == &waiters_) return false;
      for (const auto& [id, d] : from)
        if (d > Now() && (!found || d < *found)) found = d;
      return found.has_value();
    });
    return found;
  }

  std::atomic<TimePoint::rep> now_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t nextId_ = 0;
  std::uint64_t waits_ = 0;
  std::map<std::uint64_t, TimePoint> sleepers_;
  std::map<std::uint64_t, TimePoint> waiters_;
};

// What sessions wrote and read over every connection of a RecordingDialer.
struct Wire {
  struct Entry {
    TimePoint at;
    nlohmann::json frame;
    std::string text;  // the bytes on the wire
  };

  explicit Wire(std::function<TimePoint()> now) : now_(std::move(now)) {}

  std::vector<Entry> Written(const std::string& t = "") {
    std::lock_guard lock(mu_);
    return Filter(written_, t);
  }
  // Frames the session's reader has handed on (it came back for the next one).
  std::vector<Entry> HandedOver(const std::string& t = "") {
    std::lock_guard lock(mu_);
    return Filter(handed_, t);
  }
  int Dials() {
    std::lock_guard lock(mu_);
    return dials_;
  }
  // Waits until n frames of type t were written (or handed over).
  bool WaitWritten(const std::string& t, size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return Filter(written_, t).size() >= n; });
  }
  bool WaitHandedOver(const std::string& t, size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return Filter(handed_, t).size() >= n; });
  }

  void NoteDial() {
    std::lock_guard lock(mu_);
    ++dials_;
  }
  void NoteWrite(std::string_view text) { Note(written_, text); }
  void NoteHanded(std::string_view text) { Note(handed_, text); }

 private:
  static std::vector<Entry> Filter(const std::vector<Entry>& v, const std::string& t) {
    std::vector<Entry> out;
    for (const auto& e : v)
      if (t.empty() || (e.frame.is_object() && e.frame.value("t", "") == t)) out.push_back(e);
    return out;
  }
  void Note(std::vector<Entry>& v, std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    std::lock_guard lock(mu_);
    v.push_back({now_(), j.is_discarded() ? nlohmann::json(std::string(text)) : j, std::string(text)});
    cv_.notify_all();
  }

  std::function<TimePoint()> now_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> written_;
  std::vector<Entry> handed_;
  int dials_ = 0;
};

class RecordingConn final : public teams::FrameConn {
 public:
  RecordingConn(std::shared_ptr<teams::FrameConn> inner, std::shared_ptr<Wire> wire)
      : inner_(std::move(inner)), wire_(std::move(wire)) {}
  std::expected<void, std::string> Close() override { return inner_->Close(); }
  std::expected<std::string, teams::ReadError> ReadFrame(std::stop_token stop) override {
    if (last_) wire_->NoteHanded(*last_);
    last_.reset();
    auto r = inner_->ReadFrame(stop);
    if (r) last_ = *r;
    return r;
  }
  std::expected<void, std::string> WriteFrame(std::string_view bytes, std::chrono::milliseconds timeout) override {
    auto r = inner_->WriteFrame(bytes, timeout);
    if (r) wire_->NoteWrite(bytes);
    return r;
  }

 private:
  std::shared_ptr<teams::FrameConn> inner_;
  std::shared_ptr<Wire> wire_;
  std::optional<std::string> last_;  // reader thread only
};

class RecordingDialer final : public teams::Dialer {
 public:
  explicit RecordingDialer(std::shared_ptr<Wire> wire, teams::WebSocketOptions options = {})
      : wire_(std::move(wire)), inner_(std::move(options)) {}
  std::expected<std::shared_ptr<teams::FrameConn>, std::string> Dial(const std::string& url,
                                                                     std::chrono::milliseconds timeout,
                                                                     std::stop_token stop) override {
    wire_->NoteDial();
    auto c = inner_.Dial(url, timeout, stop);
    if (!c) return c;
    return std::make_shared<RecordingConn>(std::move(*c), wire_);
  }

 private:
  std::shared_ptr<Wire> wire_;
  teams::WebSocketDialer inner_;
};

}  // namespace velt::testing
