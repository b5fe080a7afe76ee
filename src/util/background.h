// Named background tasks whose failure becomes one log line instead of
// ending the process.
#pragma once

#include <functional>
#include <string>

namespace velt::util {

// Starts body on a task of its own and returns at once. An exception that
// escapes the body is logged once with the task name and the stack at the
// throw; the task then ends and the process goes on.
void GoWithRecover(std::string name, std::function<void()> body);

// Runs body on the calling thread with the same reporting: an exception that
// escapes is logged once with the task name and the stack at the throw.
void RunWithRecover(const std::string& name, const std::function<void()>& body);

}  // namespace velt::util
