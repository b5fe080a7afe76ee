// Clang's thread-safety annotations and mutexes that carry them (libstdc++'s are not annotated):
// util::Mutex taken through util::MutexLock, util::SharedMutex through ReaderLock / WriterLock.
// Under g++ the macros expand to nothing. Check with: clang++ -std=c++2b -fsyntax-only
// -Wthread-safety -Wthread-safety-beta -Isrc <file> (the lock order is checked only in beta).
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VELT_TSA(x) __attribute__((x))
#else
#define VELT_TSA(x)
#endif

#define CAPABILITY(x) VELT_TSA(capability(x))
#define SCOPED_CAPABILITY VELT_TSA(scoped_lockable)
#define GUARDED_BY(x) VELT_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VELT_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VELT_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VELT_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VELT_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VELT_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VELT_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VELT_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VELT_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VELT_TSA(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELT_TSA(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) VELT_TSA(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VELT_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELT_TSA(no_thread_safety_analysis)

namespace velt::util {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. It also meets BasicLockable, so std::condition_variable_any can
// release and retake it while waiting.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A reader-writer mutex the analysis can follow: many readers or one writer. Take it through
// ReaderLock or WriterLock.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex exclusively for its scope; BasicLockable like MutexLock, so a writer can
// wait on a std::condition_variable_any with it.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  SharedMutex& mu_;
  bool held_ = true;
};

// Holds a SharedMutex shared for its scope. Its lock() and unlock() take and release the shared
// side, so a reader can wait on a std::condition_variable_any with it.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() {
    if (held_) mu_.unlock_shared();
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

  void lock() ACQUIRE_SHARED() {
    mu_.lock_shared();
    held_ = true;
  }
  // A scoped lock is released with the plain form: the analysis then releases the mutex in the
  // mode the lock holds it (the shared form reports a release "using shared access").
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock_shared();
  }

 private:
  SharedMutex& mu_;
  bool held_ = true;
};

}  // namespace velt::util
