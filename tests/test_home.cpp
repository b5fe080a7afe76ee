// Every test program runs with a home folder of its own, made when it starts and removed when it
// ends: what the code under test keeps beside the user's home (the journal's sessions in
// ~/.veltlogger, browser profiles, settings found there) never lands in the real one, and tests
// running side by side never share it. A test that needs another home still sets HOME itself.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class TestHome {
 public:
  TestHome() {
    char tmpl[] = "/tmp/velt-test-home-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    owner_ = ::getpid();
    ::setenv("HOME", dir_.c_str(), 1);
    // These would name folders of the real home.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
  }
  ~TestHome() {
    // A forked child that ends through exit() leaves the folder to the test program.
    if (dir_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

 private:
  std::string dir_;
  pid_t owner_ = 0;
};

const TestHome testHome;

}  // namespace
