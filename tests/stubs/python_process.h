// Runs a Python stand-in server from the tests' folder as a child process. The script prints
// one JSON event per line on stdout (the first one {"event": "listening", "port": N}) and
// reads commands on stdin; the child ends when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "paths.h"

extern char** environ;

namespace velt::testing {

class PythonProcess {
 public:
  using Event = nlohmann::json;

  // script is relative to the repository's tests/ folder.
  PythonProcess(const std::string& script, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    // Debian's interpreter (scripts/setup.sh installs it) starts far faster than a shim on PATH.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python, "-u", velt::testing::SourceDir() + "/tests/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawnp(&pid_, python, &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { ReadEvents(); });
    if (auto e = WaitEvent("listening")) port_ = (*e)["port"].get<int>();
  }

  ~PythonProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) ::close(stdout_);
  }

  int Port() const { return port_; }

  void Command(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(stdin_, l.data(), l.size());
  }

  // Waits for the next event of that name (after those of that name already taken) that
  // matches; none at the limit or when the child ended.
  std::optional<Event> WaitEvent(const std::string& name, std::function<bool(const Event&)> match = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    std::optional<Event> found;
    cv_.wait_for(lock, limit, [&] {
      for (size_t& i = next_[name]; i < events_.size(); ++i) {
        const auto& e = events_[i];
        if (e.value("event", "") == name && (!match || match(e))) {
          found = e;
          ++i;
          return true;
        }
      }
      return eof_;
    });
    return found;
  }

  // Every event so far with that name.
  std::vector<Event> Events(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (auto& e : events_)
      if (e.value("event", "") == name) out.push_back(e);
    return out;
  }

 private:
  void ReadEvents() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto e = Event::parse(buf.substr(0, nl), nullptr, false);
        buf.erase(0, nl + 1);
        if (e.is_discarded()) continue;
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::map<std::string, size_t> next_;  // per event name: where the next wait looks
  bool eof_ = false;
};

}  // namespace velt::testing
