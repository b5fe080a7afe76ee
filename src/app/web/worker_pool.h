// The server's handler threads. The thread that went idle last takes the next
// task: requests that follow one another run on one warm thread instead of
// each waking the thread that has slept longest, which on a busy machine waits
// longer for a core.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::app {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Drops the tasks still queued (and those posted from now on) and waits for
  // the running ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> task) EXCLUDES(mu_);
  // Runs what is queued (and what those tasks post), then ends the threads.
  void Join() EXCLUDES(mu_);
  // Threads waiting for a task.
  std::size_t Idle() const EXCLUDES(mu_);

 private:
  // One thread's place to wait. A task posted while the thread waits is
  // handed to it here, so it starts without taking the pool's lock, and it is
  // woken only once the poster has let go of the lock. The wake-up is a POSIX
  // semaphore, which sleeps at once: std::binary_semaphore first spins on
  // sched_yield, a sixth of the server's CPU on a busy machine. It lives as
  // long as the pool: the wake-up may come after the thread has seen its task.
  struct Waiter {
    Waiter() { ::sem_init(&wake, 0, 0); }
    ~Waiter() { ::sem_destroy(&wake); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    void Wake() { ::sem_post(&wake); }
    void Wait() {
      while (::sem_wait(&wake) != 0) {
      }
    }

    sem_t wake;
    std::function<void()> task;  // written by the one who took the waiter out of idle_, before the wake-up
  };
  void Work(Waiter& self) EXCLUDES(mu_);
  void End(bool dropQueued) EXCLUDES(mu_);

  mutable util::Mutex mu_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::vector<Waiter*> idle_ GUARDED_BY(mu_);  // the last to go idle at the back
  bool ending_ GUARDED_BY(mu_) = false;
  bool dropping_ GUARDED_BY(mu_) = false;  // ending without running what is queued
  std::atomic<bool> dropNow_{false};       // dropping_, for a thread woken with a task
  std::vector<std::unique_ptr<Waiter>> waiters_;
  std::vector<std::thread> threads_;
};

}  // namespace velt::app
