// Named background tasks whose failure becomes one log line instead of
// ending the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace velt::util {

// Starts body on a thread of its own named after the task (the system keeps
// 15 characters) and returns the thread: its owner asks it to stop through the
// stop token and joins it. An exception that escapes the body is logged once
// with the task name and the stack at the throw; the task then ends and the
// process goes on.
std::jthread StartTask(std::string name, std::function<void(std::stop_token)> body);

// Runs body on the calling thread with the same reporting: an exception that
// escapes is logged once with the task name and the stack at the throw.
void RunWithRecover(const std::string& name, const std::function<void()>& body);

// A task whose body may block in a system call that only a signal wakes: an open(2) of a
// device that hangs in its driver, a tcdrain behind flow control. Interrupt sends the thread a
// signal whose handler does nothing and is installed without SA_RESTART, so the call returns
// EINTR; the body sees its stop token and returns. A call the kernel sleeps in
// uninterruptibly cannot be woken this way: StopAndJoin then waits until the kernel returns.
class InterruptibleTask {
 public:
  InterruptibleTask() = default;
  InterruptibleTask(std::string name, std::function<void(std::stop_token)> body);
  InterruptibleTask(InterruptibleTask&&) noexcept = default;
  InterruptibleTask& operator=(InterruptibleTask&& other) noexcept;
  ~InterruptibleTask() { StopAndJoin(); }

  bool Started() const { return thread_.joinable(); }
  // True when the body returned within the time.
  bool WaitFor(std::chrono::milliseconds limit) const;
  // Asks the body to stop and wakes the system call it is blocked in, once.
  void Interrupt();
  // Asks the body to stop, wakes its blocked call until it returns (a wake can land just before
  // the call begins, so it is repeated), then joins.
  void StopAndJoin();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

// A task whose owner was destroyed on the task's own thread (a callback dropped the last
// reference) cannot join itself: it is handed here and joined by the next hand-over after it
// ended, or by JoinReleasedTasks at shutdown. Called only on the task's own thread.
void ReleaseFromOwnThread(std::jthread task);
// Joins every task handed over; called once the program's other tasks have stopped.
void JoinReleasedTasks();

}  // namespace velt::util
