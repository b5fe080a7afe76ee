#include "app/desktop/crash_hook.h"

#include <atomic>
#include <csignal>

#include "app/log.h"
#include "app/web/request_io.h"

namespace velt::app {

namespace {

std::atomic<bool> crashHook{false};

}  // namespace

void SetCrashHook(bool on) { crashHook.store(on); }

Handler handleDevCrash() {
  return [](Response& w, Request&) {
    if (!crashHook.load()) {
      httpError(w, "404 page not found", 404);
      return;
    }
    Logf("e2e: crashing on request");
    // The crash handlers write the report to standard error and crash.log, then the process
    // dies of the signal.
    std::raise(SIGSEGV);
  };
}

}  // namespace velt::app
