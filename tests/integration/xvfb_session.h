// A private X display for tests that drive a real browser: Xvfb on a display number it picks
// itself, with openbox as window manager (it keeps _NET_ACTIVE_WINDOW, which raising relies
// on). DISPLAY points at it while the object lives. Header-only: the app and the integration
// tests share it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wait.h"

namespace velt::testing {

// The full path of name on PATH, or empty.
inline std::string ToolOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    std::string p = (d.empty() ? "." : d) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// Runs argv (no shell) and gives its standard output; exit status in *status (-1: not run).
inline std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr) {
  int fds[2];
  if (status) *status = -1;
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status && pid > 0) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The processes with the whole argument "--user-data-dir=<profile>" (zombies have none).
inline std::vector<pid_t> ProcessesOnProfile(const std::string& profile) {
  std::vector<pid_t> out;
  const std::string want = "--user-data-dir=" + profile;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
      if (arg == want) {
        out.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return out;
}

// The browser's own process on a profile: the one without a "--type=" argument.
inline pid_t BrowserOnProfile(const std::string& profile) {
  for (pid_t pid : ProcessesOnProfile(profile)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    bool helper = false;
    for (std::string arg; std::getline(in, arg, '\0');) helper = helper || arg.starts_with("--type=");
    if (!helper) return pid;
  }
  return 0;
}

class XvfbSession {
 public:
  XvfbSession() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl"}) {
      if (ToolOnPath(tool).empty()) {
        missing_ = std::string(tool) + " not installed";
        return;
      }
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                  fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    const char* old = std::getenv("DISPLAY");
    oldDisplay_ = old ? old : "";
    hadDisplay_ = old != nullptr;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    wm_ = Spawn({"openbox", "--sm-disable"}, -1);
    // The window manager is up once wmctrl finds it (it names itself on the root window).
    ready_ = WaitUntil([] {
      int st = -1;
      RunTool({"wmctrl", "-m"}, &st);
      return st == 0;
    }, std::chrono::seconds(20));
  }
  ~XvfbSession() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
    if (!display_.empty()) {
      if (hadDisplay_) ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
      else ::unsetenv("DISPLAY");
    }
  }
  // Empty when the display is ready; else why not (a missing tool: the test skips).
  std::string Missing() const { return missing_; }
  bool Ready() const { return ready_; }

  // The visible top-level windows of a process.
  static std::vector<std::string> Windows(pid_t pid) {
    std::stringstream out(RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    std::vector<std::string> ids;
    for (std::string id; out >> id;) ids.push_back(id);
    return ids;
  }
  static std::string ActiveWindow() {
    std::string s = RunTool({"xdotool", "getactivewindow"});
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& argv, int keepFd) {
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::setsid();
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);  // Xvfb writes its display number there
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  std::string missing_;
  std::string display_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
  bool ready_ = false;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

}  // namespace velt::testing
