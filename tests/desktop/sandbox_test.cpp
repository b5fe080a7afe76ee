// When the browser loses its sandbox: only as root, or where the kernel refuses the user
// namespaces and no setuid helper is installed.
#include "desktop/sandbox.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/process.h"

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;

TEST(Sandbox, NoSandboxOnlyWhereItCannotStart) {
  struct Case {
    bool root, userns, helper;
    bool flag;
  } cases[] = {
      {true, true, true, true},     // root: Chromium refuses its sandbox
      {true, false, false, true},
      {false, true, false, false},  // namespaces allowed
      {false, false, true, false},  // the setuid helper builds it
      {false, true, true, false},
      {false, false, false, true},  // neither: the browser would not start
  };
  for (const auto& c : cases) {
    SandboxFacts f{c.root, c.userns, c.helper, "user namespace: Operation not permitted"};
    auto why = noSandboxReason(f);
    EXPECT_EQ(why.has_value(), c.flag) << c.root << c.userns << c.helper;
    if (why && !c.root) {
      EXPECT_NE(why->find("Operation not permitted"), std::string::npos) << *why;
    }
  }
}

TEST(Sandbox, SetuidHelperMustBeRootOwnedAndSetuid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned setuid file";
  char tmpl[] = "/tmp/velt-sandbox-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  fs::path helper = dir / "chrome-sandbox";
  struct Case {
    mode_t mode;
    uid_t owner;
    bool helper;
  } cases[] = {{04755, 0, true}, {0755, 0, false}, {04644, 0, false}, {04755, 65534, false}};
  for (const auto& c : cases) {
    std::ofstream(helper) << "#!/bin/sh\n";
    ASSERT_EQ(::chown(helper.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(helper.c_str(), c.mode), 0);
    EXPECT_EQ(setuidSandboxHelper(helper.string()), c.helper) << std::oct << c.mode << " uid " << std::dec << c.owner;
    fs::remove(helper);
  }
  fs::create_directory(helper);  // a folder of that name is no helper
  EXPECT_FALSE(setuidSandboxHelper(helper.string()));
  fs::remove_all(dir);
}

// The probe of an ordinary user agrees with util-linux's unshare run as that user.
TEST(Sandbox, NamespaceProbeAgreesWithUnshareForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (findOnPath("unshare").empty()) GTEST_SKIP() << "unshare not installed";
  constexpr uid_t kNobody = 65534;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    bool probe = !userNamespaceError().has_value();
    auto r = runProcess({"unshare", "--user", "--pid", "--net", "--fork", "true"});
    bool tool = r.exited && r.exitStatus == 0;
    if (probeSandbox().root) ::_exit(11);
    ::_exit(probe == tool ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velt::desktop
