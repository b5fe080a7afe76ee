#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "util/thread_annotations.h"

namespace velt::util {
namespace {

// The other side is tried from a second thread: a thread that holds the mutex may not try it.
TEST(SharedMutex, ReadersShareAndAWriterExcludesThem) {
  SharedMutex mu;
  {
    ReaderLock a(mu);
    bool secondReader = false, writer = true;
    std::thread([&] {
      secondReader = mu.try_lock_shared();
      if (secondReader) mu.unlock_shared();
      writer = mu.try_lock();
      if (writer) mu.unlock();
    }).join();
    EXPECT_TRUE(secondReader);
    EXPECT_FALSE(writer);
  }
  {
    WriterLock w(mu);
    bool reader = true;
    std::thread([&] {
      reader = mu.try_lock_shared();
      if (reader) mu.unlock_shared();
    }).join();
    EXPECT_FALSE(reader);
  }
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

// A waiter with a ReaderLock releases the shared side while it sleeps (else the writer could
// never get in) and holds it again when it wakes; the same for a waiter with a WriterLock.
TEST(SharedMutex, WaitersReleaseAndRetakeTheirSide) {
  SharedMutex mu;
  std::condition_variable_any cv;
  int value = 0;
  std::atomic<bool> readerWoke{false};
  std::thread reader([&] {
    ReaderLock lk(mu);
    cv.wait(lk, [&] { return value == 1; });
    // Held shared again: another reader may join, a writer may not.
    std::thread([&] {
      const bool w = mu.try_lock();
      if (w) mu.unlock();
      EXPECT_FALSE(w);
      const bool r = mu.try_lock_shared();
      if (r) mu.unlock_shared();
      EXPECT_TRUE(r);
    }).join();
    readerWoke = true;
  });
  std::thread writer([&] {
    WriterLock lk(mu);
    cv.wait(lk, [&] { return value == 2; });
    std::thread([&] {
      const bool r = mu.try_lock_shared();
      if (r) mu.unlock_shared();
      EXPECT_FALSE(r);
    }).join();
    value = 3;
  });
  {
    WriterLock lk(mu);
    value = 1;
  }
  cv.notify_all();
  reader.join();
  EXPECT_TRUE(readerWoke);
  {
    WriterLock lk(mu);
    value = 2;
  }
  cv.notify_all();
  writer.join();
  ReaderLock lk(mu);
  EXPECT_EQ(value, 3);
}

}  // namespace
}  // namespace velt::util
