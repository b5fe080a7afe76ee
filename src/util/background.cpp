#include "util/background.h"

#include <dlfcn.h>
#include <pthread.h>

#include <exception>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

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

}  // namespace velt::util
