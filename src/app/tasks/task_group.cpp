#include "app/tasks/task_group.h"

#include <latch>

#include "util/background.h"

namespace velt::app {

void TaskGroup::Go(std::string name, std::function<void(std::stop_token)> body, std::stop_token endsWith) {
  util::MutexLock lk(mu_);
  if (stopped_) return;
  std::erase_if(tasks_, [](Task& t) {
    if (!t.ended->load()) return false;
    if (t.thread.joinable()) t.thread.join();  // ended: returns at once
    return true;
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The task's body starts once the link to endsWith is in place: a task given a token that is
  // already stopped sees its own token stopped from its first line.
  auto linked = std::make_shared<std::latch>(1);
  std::jthread t = util::StartTask(name, [ended, linked, body = std::move(body)](std::stop_token stop) {
    struct MarkEnded {
      std::atomic<bool>& e;
      ~MarkEnded() { e.store(true); }
    } mark{*ended};
    linked->wait();
    body(stop);
  });
  struct Release {
    std::latch& l;
    ~Release() { l.count_down(); }
  } release{*linked};
  std::unique_ptr<std::stop_callback<RequestStop>> link;
  if (endsWith.stop_possible())
    link = std::make_unique<std::stop_callback<RequestStop>>(endsWith, RequestStop{t.get_stop_source()});
  tasks_.push_back(Task{std::move(name), std::move(ended), std::move(t), std::move(link)});
}

void TaskGroup::StopAndJoin() {
  std::vector<Task> tasks;
  {
    util::MutexLock lk(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.request_stop();
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

std::vector<std::string> TaskGroup::Names() const {
  util::MutexLock lk(mu_);
  std::vector<std::string> out;
  for (const auto& t : tasks_) out.push_back(t.name);
  return out;
}

}  // namespace velt::app
