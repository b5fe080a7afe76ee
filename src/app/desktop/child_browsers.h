// The child windows' browser processes and the browser that starts them. Its lock is taken by
// its own methods only; under it, Reserve asks the caller whether a window is open elsewhere
// (the hub, whose lock may be taken under any other).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::app {

class ChildBrowsers {
 public:
  struct Browser {
    std::string path;               // empty: no browser to start windows with
    std::vector<std::string> args;  // the base arguments every start needs first
  };
  void SetBrowser(Browser browser) EXCLUDES(mu_);
  Browser browser() const EXCLUDES(mu_);

  // Reserves ids.front() for a launch, unless a window of one of ids (the window, then its other
  // layouts) is launching or running, or openElsewhere says one is open: then that id comes
  // back and nothing is reserved. Empty when reserved.
  std::string Reserve(const std::vector<std::string>& ids,
                      const std::function<bool(const std::string&)>& openElsewhere) EXCLUDES(mu_);
  // The launch of id started no browser: its reservation goes.
  void Unreserve(const std::string& id) EXCLUDES(mu_);
  // The browser of window id runs as pid.
  void Started(const std::string& id, int pid) EXCLUDES(mu_);
  // pid ended: it is forgotten, and window id with it while id is still pid's.
  void Ended(const std::string& id, int pid) EXCLUDES(mu_);

  // The process of window id: 0 while its launch is under way, none without such a window.
  std::optional<int> Process(const std::string& id) const EXCLUDES(mu_);
  // The windows launching or running.
  std::vector<std::string> Windows() const EXCLUDES(mu_);
  // The browser processes started and not yet ended.
  std::size_t ProcessCount() const EXCLUDES(mu_);

  // Every window and process, forgotten here (the shutdown stops them).
  struct All {
    std::vector<std::string> windows;
    std::vector<int> processes;
  };
  All TakeAll() EXCLUDES(mu_);

 private:
  mutable util::Mutex mu_;
  std::map<std::string, int> windows_ GUARDED_BY(mu_);  // window id -> process id (0: launch under way)
  std::set<int> processes_ GUARDED_BY(mu_);
  Browser browser_ GUARDED_BY(mu_);
};

}  // namespace velt::app
