// Lock faults the check must report. scripts/check-thread-safety.sh compiles this file with
// clang's -verify: the check fails when a marked warning is missing or an unmarked one appears,
// so annotations that stop working (a lock type the analysis cannot see, a macro that expands
// to nothing) are caught. Not part of the CMake build.
#include <condition_variable>

#include "util/thread_annotations.h"

namespace {

using velt::util::Mutex;
using velt::util::MutexLock;
using velt::util::ReaderLock;
using velt::util::SharedMutex;
using velt::util::WriterLock;

struct Book {
  SharedMutex mu;
  int rows GUARDED_BY(mu) = 0;
  std::condition_variable_any changed;
  void Add() REQUIRES(mu) { ++rows; }
  int Count() const REQUIRES_SHARED(mu) { return rows; }
};

struct Tally {
  Mutex mu;
  int n GUARDED_BY(mu) = 0;
};

struct Ordered {
  Mutex first ACQUIRED_BEFORE(second);
  Mutex second;
};

int ReadUnlocked(Book& b) {
  return b.rows;  // expected-warning {{reading variable 'rows' requires holding mutex 'b.mu'}}
}

void WriteUnderReader(Book& b) {
  ReaderLock lk(b.mu);
  b.rows = 1;  // expected-warning {{writing variable 'rows' requires holding mutex 'b.mu' exclusively}}
  b.Add();     // expected-warning {{calling function 'Add' requires holding mutex 'b.mu' exclusively}}
}

void WriteAfterUnlock(Book& b) {
  WriterLock lk(b.mu);
  b.rows = 1;
  lk.unlock();
  b.rows = 2;  // expected-warning {{writing variable 'rows' requires holding mutex 'b.mu' exclusively}}
}

int ReadAfterReaderUnlock(Book& b) {
  ReaderLock lk(b.mu);
  int n = b.rows;
  lk.unlock();
  return n + b.rows;  // expected-warning {{reading variable 'rows' requires holding mutex 'b.mu'}}
}

int CallUnlocked(Book& b) {
  return b.Count();  // expected-warning {{calling function 'Count' requires holding mutex 'b.mu'}}
}

void TallyUnlocked(Tally& t) {
  ++t.n;  // expected-warning {{writing variable 'n' requires holding mutex 't.mu' exclusively}}
}

void WrongOrder(Ordered& o) {
  MutexLock b(o.second);
  MutexLock a(o.first);  // expected-warning {{mutex 'first' must be acquired before 'second'}}
}

// What must stay silent: each lock type with what it allows, and waits with a predicate that
// says which lock it runs under.
int Sound(Book& b, Tally& t) {
  {
    WriterLock lk(b.mu);
    b.Add();
    b.changed.wait(lk, [&]() REQUIRES(b.mu) { return b.rows > 0; });
  }
  {
    MutexLock lk(t.mu);
    ++t.n;
  }
  {
    ReaderLock lk(b.mu);
    if (b.rows == 0) {
      lk.unlock();  // released early on one path, kept on the other
      return 0;
    }
  }
  ReaderLock lk(b.mu);
  b.changed.wait(lk, [&]() REQUIRES_SHARED(b.mu) { return b.rows > 0; });
  return b.Count() + b.rows;
}

void RightOrder(Ordered& o) {
  MutexLock a(o.first);
  MutexLock b(o.second);
}

}  // namespace
