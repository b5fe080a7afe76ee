#include "util/background.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <boost/stacktrace.hpp>

#include "logger/logger.h"
#include "util/quote.h"

namespace {

// Set on background tasks only: their throws record the stack at the throw
// point, which is gone by the time the task's top-level handler runs.
thread_local bool tlCaptureThrows = false;
thread_local std::unique_ptr<boost::stacktrace::stacktrace> tlThrowTrace;

}  // namespace

// Wraps the C++ runtime's throw entry point. Other threads pay one
// thread-local check per throw.
extern "C" [[noreturn]] void __cxa_throw(void* obj, void* tinfo, void (*dest)(void*)) {
  using ThrowFn = void (*)(void*, void*, void (*)(void*));
  static ThrowFn real = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (tlCaptureThrows) tlThrowTrace = std::make_unique<boost::stacktrace::stacktrace>();
  real(obj, tinfo, dest);
  __builtin_unreachable();
}

namespace velt::util {

namespace {

void ReportFailure(const std::string& name, const std::string& what) {
  std::ostringstream stack;
  if (tlThrowTrace)
    stack << *tlThrowTrace;
  else
    stack << boost::stacktrace::stacktrace();
  logger::Printf("background task {} failed: {}\n{}", Quote(name), what, stack.str());
}

}  // namespace

void RunWithRecover(const std::string& name, const std::function<void()>& body) {
  const bool outer = std::exchange(tlCaptureThrows, true);
  try {
    body();
  } catch (const std::exception& e) {
    ReportFailure(name, e.what());
  } catch (...) {
    ReportFailure(name, "unknown exception");
  }
  tlThrowTrace.reset();
  tlCaptureThrows = outer;
}

std::jthread StartTask(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    RunWithRecover(name, [&] { body(stop); });
  });
}


// ---- interruptible tasks ----

namespace {

// The wake signal. Its default action is to be ignored, so a wake that reaches a thread before
// the handler exists cannot end the process.
constexpr int kWakeSignal = SIGURG;

void NoOp(int) {}

void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = NoOp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocked call returns EINTR
    ::sigaction(kWakeSignal, &sa, nullptr);
  });
}

}  // namespace

struct InterruptibleTask::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

InterruptibleTask::InterruptibleTask(std::string name, std::function<void(std::stop_token)> body)
    : state_(std::make_shared<State>()) {
  InstallWakeHandler();
  thread_ = StartTask(std::move(name), [state = state_, body = std::move(body)](std::stop_token stop) {
    // The wake signal must reach this thread even when its starter blocks it.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    struct MarkDone {
      State& s;
      ~MarkDone() {
        std::lock_guard lk(s.mu);
        s.done = true;
        s.cv.notify_all();
      }
    } mark{*state};
    body(stop);
  });
}

InterruptibleTask& InterruptibleTask::operator=(InterruptibleTask&& other) noexcept {
  if (this != &other) {
    StopAndJoin();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool InterruptibleTask::WaitFor(std::chrono::milliseconds limit) const {
  if (!state_) return true;
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, limit, [&] { return state_->done; });
}

void InterruptibleTask::Interrupt() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // The thread is not joined yet, so its handle is valid even when the body has returned.
  ::pthread_kill(thread_.native_handle(), kWakeSignal);
}

void InterruptibleTask::StopAndJoin() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  while (true) {
    ::pthread_kill(thread_.native_handle(), kWakeSignal);
    if (WaitFor(std::chrono::milliseconds(20))) break;
  }
  thread_.join();
}

// ---- tasks released by their own thread ----

namespace {

struct ReleasedTask {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

struct Released {
  std::mutex mu;
  std::vector<ReleasedTask> tasks;
};

Released& ReleasedTasks() {
  static Released* r = new Released;  // lives until the process ends, past static destructors
  return *r;
}

// Marks the released task ended as its thread exits (thread-local objects go last).
struct EndMarker {
  std::shared_ptr<std::atomic<bool>> ended;
  ~EndMarker() {
    if (ended) ended->store(true);
  }
};
thread_local EndMarker tlEndMarker;

}  // namespace

void ReleaseFromOwnThread(std::jthread task) {
  if (!task.joinable()) return;
  task.request_stop();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  tlEndMarker.ended = ended;
  auto& r = ReleasedTasks();
  std::vector<ReleasedTask> finished;
  {
    std::lock_guard lk(r.mu);
    for (auto it = r.tasks.begin(); it != r.tasks.end();) {
      if (it->ended->load()) {
        finished.push_back(std::move(*it));
        it = r.tasks.erase(it);
      } else {
        ++it;
      }
    }
    r.tasks.push_back({std::move(task), std::move(ended)});
  }
  for (auto& t : finished) t.thread.join();  // their threads are past their last step
}

void JoinReleasedTasks() {
  auto& r = ReleasedTasks();
  std::vector<ReleasedTask> tasks;
  {
    std::lock_guard lk(r.mu);
    tasks.swap(r.tasks);
  }
  for (auto& t : tasks) t.thread.join();
}

}  // namespace velt::util
