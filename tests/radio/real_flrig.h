// Debian's flrig 1.4.7 in its test mode under a virtual display (xvfb-run), on a free port.
// flrig takes its XML-RPC port only from its preferences file (FLTK's format), so the test writes
// NONE.prefs into a private configuration folder. Stopping it ends flrig itself first, so that
// xvfb-run cleans up its display, then anything left of the process group.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "process.h"
#include "servers.h"

namespace velt::radio::testing {

// One XML-RPC call to 127.0.0.1:port with a raw HTTP/1.0 request; the response body, or empty when
// nothing answered within the limit.
inline std::string XmlRpcCall(int port, const std::string& method, const std::string& params = "",
                              std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" +
                     params + "</params></methodCall>";
  std::string req = "POST /RPC2 HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SendAll(fd, req)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
      if (reply.find("</methodResponse>") != std::string::npos) break;
    }
  }
  ::close(fd);
  auto start = reply.find("\r\n\r\n");
  return start == std::string::npos ? std::string() : reply.substr(start + 4);
}

// The number inside the first <value> of an XML-RPC response (typed or not), if any.
inline std::optional<long long> XmlRpcNumber(const std::string& response) {
  auto v = response.find("<value>");
  if (v == std::string::npos) return std::nullopt;
  size_t i = v + 7;
  while (i < response.size() && !(response[i] >= '0' && response[i] <= '9') && response[i] != '<') ++i;
  if (i < response.size() && response[i] == '<') {  // a type tag: skip it
    i = response.find('>', i);
    if (i == std::string::npos) return std::nullopt;
    ++i;
  }
  long long n = 0;
  bool any = false;
  for (; i < response.size() && response[i] >= '0' && response[i] <= '9'; ++i) {
    n = n * 10 + (response[i] - '0');
    any = true;
  }
  return any ? std::optional<long long>(n) : std::nullopt;
}

class RealFlrig {
 public:
  // Starts flrig and waits (up to 30 s) until it answers rig.get_vfo; ready() is false when flrig
  // or xvfb-run is not installed or it never answered.
  RealFlrig() {
    auto flrig = FindProgram("flrig"), xvfb = FindProgram("xvfb-run");
    installed_ = !flrig.empty() && !xvfb.empty();
    if (!installed_) return;
    char tmpl[] = "/tmp/velt-flrig-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = FreePort();
      std::ofstream(dir_ / "NONE.prefs") << "; FLTK preferences file format 1.0\n\n[.]\n\nversion:1.4.7\nxmlport:"
                                         << port_ << "\n";
      std::vector<std::string> args{xvfb, "-a", flrig, "--test", "--config-dir", dir_.string()};
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      posix_spawnattr_t attr;
      posix_spawnattr_init(&attr);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      if (::posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&fa);
      posix_spawnattr_destroy(&attr);
      if (pid_ <= 0) break;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < end && !ready_) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ready_ = XmlRpcNumber(XmlRpcCall(port_, "rig.get_vfo", "", std::chrono::milliseconds(500))).has_value();
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!ready_) Stop();
    }
  }
  RealFlrig(const RealFlrig&) = delete;
  RealFlrig& operator=(const RealFlrig&) = delete;
  ~RealFlrig() {
    Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool installed() const { return installed_; }
  bool ready() const { return ready_; }
  int port() const { return port_; }

  // What flrig itself holds as the VFO frequency.
  std::optional<long long> Vfo() const { return XmlRpcNumber(XmlRpcCall(port_, "rig.get_vfo")); }
  // Tunes flrig directly, as a knob turned on the radio would.
  bool SetVfo(long long hz) const {
    return !XmlRpcCall(port_, "rig.set_vfo", "<param><value><double>" + std::to_string(hz) + "</double></value></param>")
                .empty();
  }

  void Stop() {
    if (pid_ <= 0) return;
    // flrig is a child of xvfb-run's shell; ending it lets xvfb-run stop Xvfb and remove its files.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    int child = 0;
    while (children >> child) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "flrig") ::kill(child, SIGTERM);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && ::waitpid(pid_, nullptr, WNOHANG) != pid_)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);  // whatever is left of the group (nothing, normally)
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ready_ = false;
  }

 private:
  bool installed_ = false;
  bool ready_ = false;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace velt::radio::testing
