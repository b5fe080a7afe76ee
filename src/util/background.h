// Named background tasks whose failure becomes one log line instead of
// ending the process.
#pragma once

#include <functional>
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

}  // namespace velt::util
