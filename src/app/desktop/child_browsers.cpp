/*
 * Keeps two records under one lock: the process behind each window id, and the set of processes
 * not yet ended. A launch calls Reserve, then Started with the pid, or Unreserve when no browser
 * came up; Ended follows when the process is gone.
 */
#include "app/desktop/child_browsers.h"

#include <utility>

namespace velt::app {

void ChildBrowsers::SetBrowser(Browser browser) {
  util::MutexLock lk(mu_);
  browser_ = std::move(browser);
}

ChildBrowsers::Browser ChildBrowsers::browser() const {
  util::MutexLock lk(mu_);
  return browser_;
}

std::string ChildBrowsers::Reserve(const std::vector<std::string>& ids,
                                   const std::function<bool(const std::string&)>& openElsewhere) {
  util::MutexLock lk(mu_);
  for (const auto& id : ids) {
    // The check and the reservation share one lock, so two launches of the same window cannot both
    // find it free.
    if (windows_.contains(id) || (openElsewhere && openElsewhere(id))) return id;
  }
  if (!ids.empty()) windows_[ids.front()] = 0;
  return {};
}

void ChildBrowsers::Unreserve(const std::string& id) {
  util::MutexLock lk(mu_);
  // Only an entry still at 0 goes; a window that Started has given a pid stays.
  if (auto it = windows_.find(id); it != windows_.end() && it->second == 0) windows_.erase(it);
}

void ChildBrowsers::Started(const std::string& id, int pid) {
  util::MutexLock lk(mu_);
  windows_[id] = pid;
  processes_.insert(pid);
}

void ChildBrowsers::Ended(const std::string& id, int pid) {
  util::MutexLock lk(mu_);
  // If the window was restarted as pid 200, a late Ended for pid 100 must leave it alone and drop
  // only process 100.
  if (auto it = windows_.find(id); it != windows_.end() && it->second == pid) windows_.erase(it);
  processes_.erase(pid);
}

std::optional<int> ChildBrowsers::Process(const std::string& id) const {
  util::MutexLock lk(mu_);
  if (auto it = windows_.find(id); it != windows_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> ChildBrowsers::Windows() const {
  util::MutexLock lk(mu_);
  std::vector<std::string> ids;
  ids.reserve(windows_.size());
  for (const auto& [id, pid] : windows_) ids.push_back(id);
  return ids;
}

std::size_t ChildBrowsers::ProcessCount() const {
  util::MutexLock lk(mu_);
  return processes_.size();
}

ChildBrowsers::All ChildBrowsers::TakeAll() {
  util::MutexLock lk(mu_);
  All all;
  for (const auto& [id, pid] : windows_) {
    all.windows.push_back(id);
    // A launch under way has pid 0 and no process to stop, so its window is listed without one.
    if (pid > 0) processes_.insert(pid);
  }
  all.processes.assign(processes_.begin(), processes_.end());
  windows_.clear();
  processes_.clear();
  return all;
}

}  // namespace velt::app
