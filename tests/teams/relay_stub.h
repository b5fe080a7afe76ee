// Starts tests/teams/relay_stub.py (Debian's python3 with python3-websockets) on a free port
// of 127.0.0.1 and steers it through its /ctl/ endpoints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient/http_client.h"
#include "paths.h"

extern char** environ;

namespace velt::testing {

// Owns the stub process and both pipes to it. Once the constructor returns, the stub has announced
// its port and can be reached; the destructor ends the process and reaps it.
class RelayStub {
 public:
  explicit RelayStub(std::vector<std::string> args = {}) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes as 0
    // and 1 do not carry the flag. Without it the child would also hold the write end of its own
    // stdin and never see it close, which is the signal to exit.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = velt::testing::SourceDir() + "/tests/teams/relay_stub.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers reach into the strings of argv, so argv must not change until the spawn is
    // done. The list ends with a null pointer, as posix_spawn requires.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
    // The parent then closes the child's two ends. If it kept the write end of stdout, a stub that
    // dies early would not show up as end of file in the loop below.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start the relay stub");
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Collects output until a whole line is there, because a pipe may deliver it in pieces.
    // Polling in steps of 100 ms keeps the deadline in force while the stub is silent, and end of
    // file stops the loop at once.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("relay stub did not start: " + line);
    // Skips the five characters of "PORT ". For "PORT 43125\n" stoi reads 43125 and stops at the
    // newline.
    port_ = std::stoi(line.substr(5));
  }

  ~RelayStub() {
    ::close(stdin_);  // the stub exits when its stdin closes
    int status = 0;
    // Allows about two seconds, 200 rounds of 10 ms, for the stub to leave by itself. After that
    // it is killed, and the blocking waitpid keeps it from staying behind as a zombie.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ::close(stdout_);
        return;
      }
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    ::close(stdout_);
  }

  int Port() const { return port_; }
  std::string URL(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + "/v1/ws";
  }

  // GET of a control path ("/ctl/knobs?nopong=1"); the reply's JSON.
  nlohmann::json Ctl(const std::string& pathAndQuery, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    httpclient::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    req.timeout = timeout;
    auto r = http_.Do(req);
    if (!r) throw std::runtime_error("relay stub control: " + r.error().message);
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing; only a failed request throws here.
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  static std::string Escape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be undefined for isalnum and a bad index
    // after the shift. Byte 0xC3 gives hex[12] and hex[3], so "%C3". Escaping & and = keeps a
    // frame's text from splitting the query.
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  void Send(const std::string& text) { Ctl("/ctl/send?frame=" + Escape(text)); }
  void Record(const nlohmann::json& frame) { Ctl("/ctl/record?frame=" + Escape(frame.dump())); }
  void Knobs(const std::string& query) { Ctl("/ctl/knobs?" + query); }

  // Every event the stub logged.
  std::vector<nlohmann::json> Events() { return Ctl("/ctl/log?from=0")["events"].get<std::vector<nlohmann::json>>(); }

  // Frames of type t that clients sent, in order.
  std::vector<nlohmann::json> Frames(const std::string& t) {
    std::vector<nlohmann::json> out;
    // The is_object test has to come before value(), which throws on anything but an object.
    for (auto& e : Events())
      if (e["ev"] == "recv" && e["frame"].is_object() && e["frame"].value("t", "") == t) out.push_back(e["frame"]);
    return out;
  }

  // Waits until clients have sent n frames of type t; returns those sent so far.
  std::vector<nlohmann::json> WaitFrames(const std::string& t, size_t n,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<nlohmann::json> got;
    size_t from = 0;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      // The log is read on from the position the last reply gave, so no frame is counted twice.
      // The result can hold more than n frames, or fewer when the time runs out; that does not
      // throw, so callers must check the size.
      auto r = Ctl("/ctl/log?from=" + std::to_string(from) + "&type=" + t + "&wait=1000");
      for (auto& e : r["events"])
        if (e["ev"] == "recv" && e["frame"].is_object() && e["frame"].value("t", "") == t) got.push_back(e["frame"]);
      from = r["next"].get<size_t>();
    }
    return got;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  httpclient::Client http_{httpclient::Options{"velt-tests", std::chrono::seconds(30), std::chrono::seconds(5)}};
};

}  // namespace velt::testing
