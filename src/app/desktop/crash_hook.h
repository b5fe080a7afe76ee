// The end-to-end tests' crash: a request that ends the program with a fatal signal, so a test
// can see the crash report reach crash.log and the next start keep it. It answers 404 unless
// switched on (--e2e).
#pragma once

#include "app/web/http.h"

namespace velt::app {

void SetCrashHook(bool on);
Handler handleDevCrash();

}  // namespace velt::app
