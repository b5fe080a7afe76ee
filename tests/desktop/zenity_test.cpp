// The real zenity on a private X server (Xvfb), answered by xdotool as a user would: type a path
// and press Return, or press Escape. Skipped when the peers are not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "desktop/file_dialog.h"
#include "desktop/process.h"

extern char** environ;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Xvfb on the first free display; it writes the display number to the descriptor we give it.
class Xvfb {
 public:
  // The pipe's write end keeps no close-on-exec flag, so Xvfb inherits it under the number passed
  // to -displayfd, while the read end is closed in the child. The constructor blocks until the
  // server reports its display, and each failure leaves display_ empty, which SetUp asserts
  // against.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                     "-screen", "0", "1280x800x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's own write end is closed by now, so if Xvfb exits without reporting, read
    // returns 0 and the loop ends instead of blocking forever. The bytes "99\n" give ":99".
    std::string num;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    ::close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }
  // The guard matters: kill with pid -1 would signal every process this user may signal. The wait
  // reaps the server so no zombie stays behind.
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Returns the first line of the output, so a search that matches several windows yields one usable
// id; no output yields an empty string.
std::string Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto o = runProcess(argv, {.limit = 10s, .mergeStderr = false, .maxOutputBytes = 4096});
  while (!o.out.empty() && o.out.back() == '\n') o.out.pop_back();
  return o.out.substr(0, o.out.find('\n'));
}

// Waits for the dialog's window (by its title), focuses it and sends the keys.
bool Answer(const std::string& title, const std::function<void(const std::string& window)>& keys) {
  auto until = std::chrono::steady_clock::now() + 20s;
  std::string window;
  while (window.empty() && std::chrono::steady_clock::now() < until) {
    // The name is matched as a regular expression, so the anchors demand the whole title. Each
    // search may take up to 10 s, so the last one can run past the 20 s deadline.
    window = Xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  }
  if (window.empty()) return false;
  Xdotool({"windowfocus", "--sync", window});
  keys(window);
  return true;
}

class Zenity : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp before x_ is set and the test body does not run, but TearDown still
    // does; reset accepts the null pointer.
    for (const char* p : {"zenity", "Xvfb", "xdotool"}) {
      if (findOnPath(p).empty()) GTEST_SKIP() << p << " is not installed";
    }
    x_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(x_->display().empty());
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no dconf warnings on standard error
    ::setenv("NO_AT_BRIDGE", "1", 1);
    dir_ = fs::temp_directory_path() / ("velt-zenity-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "sprint.adi") << "x";
  }
  void TearDown() override {
    x_.reset();
    fs::remove_all(dir_);
  }
  // The dialog blocks until it is answered, so it runs on its own thread while the test sends the
  // keys. Keep the returned future: one from std::async waits for its task when destroyed, so
  // dropping it would block before Answer is reached.
  std::future<DialogOutcome> Open(const std::string& title) {
    auto req = fileDialogRequest("open", "*.adi;*.adif", title, dir_.string());
    return std::async(std::launch::async, [req] {
      return nativeLinuxDialog(req, DialogEnv{.toolOrder = [] { return std::vector<std::string>{"zenity"}; },
                                              .findTool = {},
                                              .run = {}});
    });
  }
  std::unique_ptr<Xvfb> x_;
  fs::path dir_;
};

TEST_F(Zenity, ChooseAndCancel) {
  auto chosen = Open("Open Log");
  ASSERT_TRUE(Answer("Open Log", [&](const std::string&) {
    Xdotool({"type", "--delay", "30", (dir_ / "sprint.adi").string()});
    Xdotool({"key", "Return"});
  }));
  ASSERT_EQ(chosen.wait_for(20s), std::future_status::ready);
  auto got = chosen.get();
  EXPECT_TRUE(got.handled) << got.error;
  EXPECT_EQ(got.path, (dir_ / "sprint.adi").string());

  auto cancelled = Open("Open <b>Log</b>");  // markup in the title stays text
  ASSERT_TRUE(Answer("Open <b>Log</b>", [](const std::string&) { Xdotool({"key", "Escape"}); }));
  ASSERT_EQ(cancelled.wait_for(20s), std::future_status::ready);
  // A cancel also counts as handled; only the empty path tells it from a choice.
  auto c = cancelled.get();
  EXPECT_TRUE(c.handled) << c.error;
  EXPECT_EQ(c.path, "");
}

}  // namespace
}  // namespace velt::desktop
