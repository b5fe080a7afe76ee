// Finding the browser processes that run on one profile folder, to end them at shutdown. Matches
// one whole argument "--user-data-dir=<folder>" of the user's own processes: a substring or
// pattern match (pkill -f) would let the instance on port 808 end those on 8080-8089.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velt::desktop {

// Processes of this user (other than this process) with the exact argument
// "--user-data-dir=<profileDir>". procRoot is "/proc" outside tests.
std::vector<pid_t> findProfileProcesses(const std::string& profileDir, const std::string& procRoot = "/proc");

// Sends sig to each process found; gives the pids signalled.
std::vector<pid_t> signalProfileProcesses(const std::string& profileDir, int sig);

}  // namespace velt::desktop
