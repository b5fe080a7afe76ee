// Stand-ins for radios in the radio package's tests: an in-memory wire that answers what is
// written to it, a pseudo-terminal whose far end a handler drives (reached through the real
// serial transport), and a scripted backend for the manager.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "radio/interfaces.h"
#include "wait.h"

namespace velt::radio::testing {

using namespace std::chrono_literals;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes H(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// A transport in memory: each write may produce a reply that later reads return. Reads with
// nothing waiting return 0 bytes (serial) or a time-out error (tcp) after a short pause.
class Wire : public Transport {
 public:
  std::function<Bytes(const Bytes& written)> reply;
  bool tcp = false;
  std::optional<Error> writeError;
  std::atomic<bool> failReads{false};  // reads with nothing waiting fail as a closed port

  void Feed(const Bytes& b) {
    std::lock_guard lk(mu);
    in.insert(in.end(), b.begin(), b.end());
  }
  Bytes Written() {
    std::lock_guard lk(mu);
    return written;
  }
  int Reads() { return reads.load(); }

  Result<void> Close() override {
    open = false;
    return {};
  }
  Result<void> Open() override {
    open = true;
    return {};
  }
  Result<size_t> Read(std::span<std::uint8_t> buf) override {
    ++reads;
    {
      std::lock_guard lk(mu);
      if (!in.empty()) {
        size_t n = std::min(buf.size(), in.size());
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n), buf.begin());
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
      }
    }
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limit, 2ms));
    if (failReads) return std::unexpected(MakeError("port has been closed", ErrorKind::Closed));
    if (tcp) return std::unexpected(MakeError("i/o timeout", ErrorKind::Timeout));
    return 0;
  }
  Result<void> SetReadTimeout(std::chrono::milliseconds d) override {
    limit = d;
    return {};
  }
  Result<size_t> Write(std::span<const std::uint8_t> data) override {
    if (writeError) return std::unexpected(*writeError);
    Bytes w(data.begin(), data.end());
    {
      std::lock_guard lk(mu);
      written.insert(written.end(), w.begin(), w.end());
    }
    if (reply) Feed(reply(w));
    return data.size();
  }

  std::atomic<bool> open{false};

 private:
  std::mutex mu;
  Bytes in;
  Bytes written;
  std::atomic<int> reads{0};
  std::chrono::milliseconds limit{1};
};

// A pseudo-terminal pair: the code under test opens slavePath() as its serial port, the
// handler sees every byte written to it and answers with Send.
class PtySim {
 public:
  using Handler = std::function<void(PtySim&, Bytes& input)>;

  explicit PtySim(Handler handler) : handler_(std::move(handler)) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
  }
  ~PtySim() {
    thread_.request_stop();
    thread_.join();
    ::close(master_);
    ::close(slave_);
  }

  const std::string& slavePath() const { return path_; }
  void Send(const Bytes& b) { (void)!::write(master_, b.data(), b.size()); }
  // Everything the code under test has written so far.
  Bytes Received() {
    std::lock_guard lk(mu_);
    return received_;
  }
  void SetHandler(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }

 private:
  void Run(std::stop_token st) {
    Bytes input;
    while (!st.stop_requested()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::lock_guard lk(mu_);
      received_.insert(received_.end(), buf, buf + n);
      input.insert(input.end(), buf, buf + n);
      if (handler_) handler_(*this, input);
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::mutex mu_;
  Handler handler_;
  Bytes received_;
  std::jthread thread_;
};

// A Kenwood-family radio: answers "FA;"/"FB;" with its digits, takes "FAnnn;" as a tune.
struct KenwoodRadio {
  int digits = 11;
  std::int64_t freqA = 14074000;
  std::int64_t freqB = 7030000;
  bool echo = false;        // repeats every command first
  bool answerB = true;      // false: "?;" to FB;
  bool silent = false;      // answers nothing
  std::string junk;         // sent before each answer
  int queries = 0;          // "FA;" and "FB;" asked so far

  // Consumes whole commands from input and returns the reply bytes.
  Bytes Handle(Bytes& input) {
    Bytes out;
    while (true) {
      auto semi = std::find(input.begin(), input.end(), ';');
      if (semi == input.end()) break;
      std::string cmd(input.begin(), semi + 1);
      input.erase(input.begin(), semi + 1);
      if (silent) continue;
      if (echo) out.insert(out.end(), cmd.begin(), cmd.end());
      out.insert(out.end(), junk.begin(), junk.end());
      std::string ans;
      if (cmd == "FA;" || cmd == "FB;") ++queries;
      if (cmd == "FA;") ans = fmt::format("FA{:0{}d};", freqA, digits);
      else if (cmd == "FB;") ans = answerB ? fmt::format("FB{:0{}d};", freqB, digits) : "?;";
      else if (cmd.size() > 3 && cmd[0] == 'F' && (cmd[1] == 'A' || cmd[1] == 'B'))
        (cmd[1] == 'A' ? freqA : freqB) = std::stoll(cmd.substr(2, cmd.size() - 3));
      out.insert(out.end(), ans.begin(), ans.end());
    }
    return out;
  }
};

using velt::testing::WaitUntil;

}  // namespace velt::radio::testing
