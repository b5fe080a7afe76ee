// The portal client against a stand-in org.freedesktop.portal.Desktop on a private session bus
// (Debian's dbus-daemon): it records each FileChooser call and answers through the Request's
// Response signal, as the real portal does once the user has chosen.
#include "desktop/portal.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "desktop/process.h"

// POSIX leaves it to the program to declare environ; posix_spawnp below hands it to the daemon.
extern char** environ;

namespace velt::desktop {
namespace {

// dbus-daemon --session on its own socket; its address is read from its standard output.
class SessionBus {
 public:
  // Returns once the daemon has printed its address line or has failed. A failure shows only as an
  // empty address(), which SetUp checks.
  SessionBus() {
    int fds[2];
    // Close-on-exec keeps these two descriptors out of the daemon. The copy that adddup2 places on
    // descriptor 1 does not carry the flag, so it survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--print-address"};
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (::posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's write end is already closed, so a daemon that dies early ends this loop instead
    // of blocking it.
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }
  ~SessionBus() {
    // The guard matters: kill with pid -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Holds copies of what one call carried, so a test can look at them after the message has been
// freed.
struct Seen {
  std::string method;
  std::string title;
  std::vector<std::string> keys;  // option names in order
  std::vector<std::string> filterNames;
  std::string currentFolder;
  std::string currentName;
};

// Once thread_ runs, it alone uses conn_ until the destructor has joined it. The test thread
// shares only seen_ with it, under mu_.
class FakePortal {
 public:
  // answerURI empty: a Response without URIs (the user cancelled).
  FakePortal(std::string answerURI, std::uint32_t code) : uri_(std::move(answerURI)), code_(code) {
    DBusError e;
    dbus_error_init(&e);
    conn_ = dbus_bus_get_private(DBUS_BUS_SESSION, &e);
    if (conn_) {
      // libdbus switches this on for bus connections, and the whole test program would then exit
      // when the bus goes away.
      dbus_connection_set_exit_on_disconnect(conn_, FALSE);
      // Without queueing, the name is obtained now or not at all, and ready() reports which.
      owned_ = dbus_bus_request_name(conn_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &e) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    dbus_error_free(&e);
    if (owned_) thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
  }
  ~FakePortal() {
    // Assigning an empty jthread requests a stop and joins the old thread, so Loop is finished
    // with conn_ before it is closed. libdbus also wants a private connection closed before its
    // last reference is dropped.
    thread_ = {};
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool ready() const { return owned_; }
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  void Loop(std::stop_token st) {
    // The 100 ms limit bounds how long a stop request can go unnoticed. The call returns false
    // once the connection is lost, which ends the loop as well.
    while (!st.stop_requested() && dbus_connection_read_write(conn_, 100)) {
      // One read can bring in several messages, so the queue is emptied before waiting again.
      // Anything but a FileChooser call is dropped unanswered.
      while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
            dbus_message_has_interface(m, "org.freedesktop.portal.FileChooser")) {
          Answer(m);
        }
        dbus_message_unref(m);
      }
    }
  }
  // Reads the parent window, title and options in the order the call carries them, records them,
  // then sends two messages: the method return with the request's object path, and the Response
  // signal emitted from that path.
  void Answer(DBusMessage* call) {
    Seen s;
    s.method = dbus_message_get_member(call);
    std::string token;
    DBusMessageIter it;
    dbus_message_iter_init(call, &it);
    dbus_message_iter_next(&it);  // parent window
    const char* title = nullptr;
    dbus_message_iter_get_basic(&it, &title);
    s.title = title;
    dbus_message_iter_next(&it);
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry, v;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      s.keys.push_back(key);
      dbus_message_iter_next(&entry);
      // v now stands on the value inside the variant, so each branch below must read the type that
      // belongs to its key.
      dbus_message_iter_recurse(&entry, &v);
      std::string k = key;
      const char* text = nullptr;
      if (k == "handle_token" || k == "current_name") {
        dbus_message_iter_get_basic(&v, &text);
        (k == "handle_token" ? token : s.currentName) = text;
      } else if (k == "current_folder") {
        DBusMessageIter bytes;
        dbus_message_iter_recurse(&v, &bytes);
        const char* p = nullptr;
        int n = 0;
        // Yields a pointer into the message and a byte count. The assign copies exactly n bytes,
        // so a trailing zero byte is kept.
        dbus_message_iter_get_fixed_array(&bytes, &p, &n);
        s.currentFolder.assign(p, n);
      } else if (k == "filters") {
        DBusMessageIter arr, st;
        dbus_message_iter_recurse(&v, &arr);
        // The name is the first member of each filter struct; the patterns after it are not
        // recorded.
        while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRUCT) {
          dbus_message_iter_recurse(&arr, &st);
          dbus_message_iter_get_basic(&st, &text);
          s.filterNames.push_back(text);
          dbus_message_iter_next(&arr);
        }
      }
      dbus_message_iter_next(&dict);
    }
    // The request path follows from the caller's bus name and token: ":1.42" with token "t" ends
    // in "1_42/t". A client can therefore work it out beforehand and listen for the Response
    // before it arrives.
    std::string sender = dbus_message_get_sender(call) + 1;
    for (auto& ch : sender) {
      if (ch == '.') ch = '_';
    }
    std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    {
      // Recorded before answering: the caller may look as soon as it has the answer.
      std::lock_guard lk(mu_);
      seen_.push_back(std::move(s));
    }
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* h = handle.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
    dbus_connection_send(conn_, reply, nullptr);
    dbus_message_unref(reply);

    DBusMessage* sig = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
    dbus_message_set_destination(sig, dbus_message_get_sender(call));
    DBusMessageIter out, results, entry, variant, uris;
    dbus_message_iter_init_append(sig, &out);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &code_);
    // Opened and closed even without URIs, because the signal's signature ua{sv} calls for a
    // dictionary, if only an empty one.
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (!uri_.empty()) {
      const char* key = "uris";
      dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
      const char* u = uri_.c_str();
      dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &u);
      // Containers are closed from the innermost outwards, the reverse of the order in which they
      // were opened.
      dbus_message_iter_close_container(&variant, &uris);
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&out, &results);
    dbus_connection_send(conn_, sig, nullptr);
    // Sending only queues a message; the flush writes out both the reply and the signal before
    // Loop waits again.
    dbus_connection_flush(conn_);
    dbus_message_unref(sig);
  }

  std::string uri_;
  std::uint32_t code_;
  DBusConnection* conn_ = nullptr;
  bool owned_ = false;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Declared last and so destroyed first, before the members that Loop uses.
  std::jthread thread_;
};

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp with bus_ still null, which the reset in TearDown accepts.
    if (findOnPath("dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<SessionBus>();
    // Stops here if the daemon did not start, before the variable is pointed at an empty address.
    ASSERT_FALSE(bus_->address().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override { bus_.reset(); }
  std::unique_ptr<SessionBus> bus_;
};

// Each block's portal gives up the bus name at its closing brace, so the next one can claim it and
// the final request finds none.
TEST_F(Portal, OpenSaveAndFolderAnswers) {
  {
    FakePortal portal("file:///home/op/My%20Logs/sprint.adi", 0);
    ASSERT_TRUE(portal.ready());
    auto open = openFileViaPortal(fileDialogRequest("open", "*.adi;*.adif", "Open Log", "/home/op"));
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(*open, "/home/op/My Logs/sprint.adi");
    auto save = openFileViaPortal(fileDialogRequest("save", "*", "Save Log", ""));
    ASSERT_TRUE(save) << save.error();
    auto folder = openDirectoryViaPortal("Select Directory");
    ASSERT_TRUE(folder) << folder.error();
    // The answer is the same file URI as before. A folder is asked for by way of SaveFile with a
    // suggested name, so the last part of the path is dropped.
    EXPECT_EQ(*folder, "/home/op/My Logs");

    auto seen = portal.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "OpenFile");
    EXPECT_EQ(seen[0].title, "Open Log");
    EXPECT_EQ(seen[0].filterNames, (std::vector<std::string>{"ADIF files", "All files"}));
    // "/home/op" has 8 characters; a length of 9 includes the zero byte that ends the folder
    // option.
    EXPECT_EQ(seen[0].currentFolder, std::string("/home/op\0", 9));
    EXPECT_EQ(seen[0].keys, (std::vector<std::string>{"handle_token", "filters", "current_filter", "multiple", "current_folder"}));
    EXPECT_EQ(seen[1].method, "SaveFile");
    // A filter of "*" gives one entry, whereas the ADIF patterns above were followed by an extra
    // "All files".
    EXPECT_EQ(seen[1].filterNames, (std::vector<std::string>{"All files"}));
    EXPECT_EQ(seen[1].currentName, "log.adi");
    EXPECT_EQ(seen[2].method, "SaveFile");
    EXPECT_EQ(seen[2].keys, (std::vector<std::string>{"handle_token", "current_name"}));
    EXPECT_EQ(seen[2].currentName, "veltlogger-data");
  }
  {
    FakePortal cancelled("", 1);
    ASSERT_TRUE(cancelled.ready());
    auto r = openFileViaPortal(fileDialogRequest("open", "", "Open", ""));
    // A cancel is a success with an empty path, which keeps it distinct from an error.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "");
    EXPECT_EQ(*openDirectoryViaPortal("Pick"), "");
  }
  {
    // No dialog tool handles the request (none found, or the one found fails): the portal answers.
    FakePortal portal("file:///srv/logs/field%20day.adi", 0);
    ASSERT_TRUE(portal.ready());
    // The shell does not know --file-selection and ends with status 2. Status 1 with no error
    // output would count as a cancel, and the portal would not be asked.
    DialogEnv noTools{.toolOrder = [] { return std::vector<std::string>{"zenity"}; },
                      .findTool = [](const std::string&) { return std::string("/bin/sh"); },  // fails: exit 2
                      .run = {}};
    auto r = openFileDialogPlatform("save", "*.adi", "Save As", "/srv/logs", noTools);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "/srv/logs/field day.adi");
    // The suggested name follows the pattern: "*.adi" gives file.adi, while "*" gave log.adi
    // above.
    EXPECT_EQ(portal.seen().at(0).currentName, "file.adi");
    auto d = openDirectoryDialogPlatform("Select Directory", noTools);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, "/srv/logs");
  }
  // No portal on the bus: the bus's error, never a silent cancel.
  auto none = openFileViaPortal(fileDialogRequest("open", "", "Open", ""));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("portal: ")) << none.error();
}

}  // namespace
}  // namespace velt::desktop
