// The HTTPS stand-in server (tests/stubs/https_stub.py) with a private test CA made by openssl
// once per test program. Clients trust it only through Options::caFile.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "stubs/python_process.h"
#include "paths.h"

namespace velt::testing {

// The folder with ca.pem, server.pem and server.key; made on first use, removed at exit.
inline const std::string& TestCADir() {
  struct Dir {
    std::string path;
    ~Dir() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
  };
  static const Dir dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("velt-test-ca-" + std::to_string(::getpid()));
    std::string cmd = "bash '" + velt::testing::SourceDir() + "/tests/stubs/make_test_ca.sh' '" + d.string() + "'";
    if (std::system(cmd.c_str()) != 0) return Dir{};
    return Dir{d.string()};
  }();
  return dir.path;
}

inline std::string TestCAFile() { return TestCADir() + "/ca.pem"; }

class HttpsStub {
 public:
  HttpsStub()
      : proc_("stubs/https_stub.py", {"--cert", TestCADir() + "/server.pem", "--key", TestCADir() + "/server.key"}) {}

  int Port() const { return proc_.Port(); }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port()) + path;
  }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(Port()); }

  // Answers GET path with the status and body from now on.
  void Route(const std::string& path, int status, const std::string& body) {
    static std::atomic<int> seq{0};
    std::string file = TestCADir() + "/body-" + std::to_string(seq++);
    std::ofstream(file, std::ios::binary) << body;
    proc_.Command("route " + path + " " + std::to_string(status) + " " + file);
    proc_.WaitEvent("done");
  }
  void Stall(const std::string& path, double seconds) {
    proc_.Command("stall " + path + " " + std::to_string(seconds));
    proc_.WaitEvent("done");
  }
  // Every request answered so far: the stand-in reports each before answering it, and its
  // answer to a command comes after those reports.
  std::vector<PythonProcess::Event> Requests() {
    proc_.Command("sync");
    proc_.WaitEvent("done");
    return proc_.Events("request");
  }

 private:
  PythonProcess proc_;
};

}  // namespace velt::testing
