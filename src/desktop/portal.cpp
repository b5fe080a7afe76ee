/*
 * Asks the desktop portal's file chooser for a path over the session D-Bus, as the fallback for
 * the native dialog tools. The two platform functions try nativeLinuxDialog first and go on to the
 * portal when no tool handled the request and no stop was requested. Each portal function fills a
 * Call; Ask sends it and waits for a separate Response signal, since the method's reply carries
 * just a request handle. The URI from the signal becomes a path through uriToPath. An empty path
 * means that nothing was chosen, while errors come back as text.
 */
#include "desktop/portal.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <atomic>
#include <memory>
#include <vector>

namespace velt::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

// Each bus call that reports errors gets a fresh Error, because libdbus expects an unset one on
// entry.
struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
  bool set() const { return dbus_error_is_set(&e); }
  std::string text() const { return std::string("portal: ") + (e.message ? e.message : "error"); }
};

// A private connection must be closed before its last reference is dropped; an unref alone is not
// enough.
struct Bus {
  DBusConnection* c = nullptr;
  ~Bus() {
    if (c) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
};

struct Msg {
  DBusMessage* m = nullptr;
  explicit Msg(DBusMessage* msg) : m(msg) {}
  ~Msg() {
    if (m) dbus_message_unref(m);
  }
};

void AppendPortalString(DBusMessageIter* it, const std::string& s) {
  const char* p = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One a{sv} entry whose value is written by fill into a variant of the given signature.
template <class Fill>
void AppendEntry(DBusMessageIter* dict, const char* key, const char* sig, Fill fill) {
  // Containers are closed in the reverse order of opening. fill must append exactly one value of
  // the type that sig names, because the variant is opened with that signature.
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &variant);
  fill(&variant);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// A filter: (name, [(0, glob), ...]).
void AppendFilter(DBusMessageIter* it, const std::string& name, const std::vector<std::string>& globs) {
  DBusMessageIter st, arr;
  dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st);
  AppendPortalString(&st, name);
  dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "(us)", &arr);
  for (const auto& g : globs) {
    DBusMessageIter rule;
    dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &rule);
    dbus_uint32_t kind = 0;  // a glob pattern
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_UINT32, &kind);
    AppendPortalString(&rule, g);
    dbus_message_iter_close_container(&arr, &rule);
  }
  dbus_message_iter_close_container(&st, &arr);
  dbus_message_iter_close_container(it, &st);
}

// An empty currentFolder or currentName leaves its option out of the call; withFilters decides
// whether filters are sent.
struct Call {
  std::string method;  // "OpenFile" or "SaveFile"
  std::string title;
  bool withFilters = false;
  std::string filterName;
  std::vector<std::string> patterns;
  std::string currentFolder;
  std::string currentName;
};

// The process id and an atomic counter keep tokens distinct, even for dialogs asked for on several
// threads. The first one in process 1234 is "velt1234_0".
std::string Token() {
  static std::atomic<unsigned> seq{0};
  return "velt" + std::to_string(::getpid()) + "_" + std::to_string(seq++);
}

// The first URI of the Response's results, empty when there is none.
std::string FirstURI(DBusMessage* signal) {
  DBusMessageIter it;
  // The response code is checked for its type but its value is not read; a cancel shows as a
  // missing uris entry.
  if (!dbus_message_iter_init(signal, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return {};
  dbus_message_iter_next(&it);
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return {};
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    if (key && std::string_view(key) == "uris" && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&entry, &variant);
      if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return {};
      DBusMessageIter uris;
      dbus_message_iter_recurse(&variant, &uris);
      // An empty array has no element type here, so it gives an empty text too.
      if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return {};
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&uris, &uri);
      return uri ? uri : "";
    }
    dbus_message_iter_next(&dict);
  }
  return {};
}

std::expected<std::string, std::string> Ask(const Call& call, std::stop_token stop) {
  Error err;
  Bus bus;
  // The wait below takes messages off the queue and drops those it does not want, which on a
  // shared connection would rob other users of it.
  bus.c = dbus_bus_get_private(DBUS_BUS_SESSION, &err.e);
  if (!bus.c) return std::unexpected(err.text());
  // By default a lost bus connection ends the process; with that switched off, it becomes an error
  // return.
  dbus_connection_set_exit_on_disconnect(bus.c, FALSE);

  // Subscribe to the Response of the Request object before asking, so it cannot be missed.
  std::string sender = dbus_bus_get_unique_name(bus.c) + 1;  // without the leading ':'
  for (auto& ch : sender) {
    if (ch == '.') ch = '_';
  }
  std::string token = Token();
  // The portal builds the request path from the caller's bus name and token, so it is known
  // beforehand. Name ":1.42" becomes "1_42", and with token "velt1234_0" the path ends in
  // "/request/1_42/velt1234_0".
  std::string handle = std::string(kObject) + "/request/" + sender + "/" + token;
  auto match = [&](const std::string& path) -> std::expected<void, std::string> {
    Error e;
    std::string rule = "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'";
    // Passing an error makes the call wait for the bus's answer, so the rule is active once this
    // returns.
    dbus_bus_add_match(bus.c, rule.c_str(), &e.e);
    if (e.set()) return std::unexpected(e.text());
    return {};
  };
  if (auto m = match(handle); !m) return std::unexpected(m.error());

  Msg msg(dbus_message_new_method_call(kService, kObject, kChooser, call.method.c_str()));
  if (!msg.m) return std::unexpected("portal: out of memory");
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(msg.m, &args);
  AppendPortalString(&args, "");  // no parent window
  AppendPortalString(&args, call.title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  AppendEntry(&dict, "handle_token", "s", [&](DBusMessageIter* v) { AppendPortalString(v, token); });
  if (call.withFilters) {
    std::vector<std::string> globs = call.patterns.empty() ? std::vector<std::string>{"*"} : call.patterns;
    AppendEntry(&dict, "filters", "a(sa(us))", [&](DBusMessageIter* v) {
      DBusMessageIter arr;
      dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "(sa(us))", &arr);
      AppendFilter(&arr, call.filterName, globs);
      // Depends on the exact text that parseFilter and openFileViaPortal use; without the test the
      // same entry would be offered twice.
      if (call.filterName != "All files") AppendFilter(&arr, "All files", {"*"});
      dbus_message_iter_close_container(v, &arr);
    });
    // Repeats the first filter with the same name and globs, so that the preselected one is among
    // those offered.
    AppendEntry(&dict, "current_filter", "(sa(us))", [&](DBusMessageIter* v) { AppendFilter(v, call.filterName, globs); });
  }
  if (call.method == "OpenFile") {
    AppendEntry(&dict, "multiple", "b", [](DBusMessageIter* v) {
      dbus_bool_t no = FALSE;
      dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &no);
    });
  }
  if (!call.currentFolder.empty()) {
    // A byte array ending in NUL, as the interface asks.
    AppendEntry(&dict, "current_folder", "ay", [&](DBusMessageIter* v) {
      DBusMessageIter bytes;
      dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "y", &bytes);
      const char* p = call.currentFolder.c_str();
      // size() + 1 takes in the terminating NUL: "/logs" is sent as 6 bytes.
      dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &p, static_cast<int>(call.currentFolder.size() + 1));
      dbus_message_iter_close_container(v, &bytes);
    });
  }
  if (!call.currentName.empty()) {
    AppendEntry(&dict, "current_name", "s", [&](DBusMessageIter* v) { AppendPortalString(v, call.currentName); });
  }
  dbus_message_iter_close_container(&args, &dict);

  Error callErr;
  // The 30 seconds limit the wait for the request handle; the user's choice arrives later as a
  // signal and has no time limit.
  Msg reply(dbus_connection_send_with_reply_and_block(bus.c, msg.m, 30'000, &callErr.e));
  if (!reply.m) return std::unexpected(callErr.text());
  const char* actual = nullptr;
  Error readErr;
  if (!dbus_message_get_args(reply.m, &readErr.e, DBUS_TYPE_OBJECT_PATH, &actual, DBUS_TYPE_INVALID))
    return std::unexpected(readErr.text());
  // Portals older than handle_token answer with a path of their own.
  if (actual && handle != actual) {
    // actual points into the reply's memory, so it is copied; the loop below compares signals with
    // handle.
    handle = actual;
    if (auto m = match(handle); !m) return std::unexpected(m.error());
  }

  // The user takes as long as they take; a closed bus or a stop ends the wait (a stop closes the
  // chooser). Messages that arrived with the reply are already queued, so the queue is emptied
  // before each wait.
  int busFd = -1;
  if (!dbus_connection_get_unix_fd(bus.c, &busFd)) busFd = -1;
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd >= 0) ::close(fd);
    }
  } closeStop{stopFd};
  // A stop may come from another thread, and the write wakes the poll. The callback is declared
  // after closeStop and so destroyed before it; its destructor waits for a call in progress, which
  // keeps the descriptor open until the write is done.
  std::stop_callback onStop(stop, [stopFd] {
    std::uint64_t one = 1;
    if (stopFd >= 0) (void)!::write(stopFd, &one, sizeof one);
  });
  for (;;) {
    while (DBusMessage* raw = dbus_connection_pop_message(bus.c)) {
      Msg in(raw);
      if (dbus_message_is_signal(in.m, "org.freedesktop.portal.Request", "Response") &&
          dbus_message_has_path(in.m, handle.c_str())) {
        return FirstURI(in.m);
      }
    }
    if (stop.stop_requested()) {
      Msg close(dbus_message_new_method_call(kService, handle.c_str(), "org.freedesktop.portal.Request", "Close"));
      if (close.m) {
        // Sending only queues the message. The flush writes it out before the return closes the
        // connection, which could otherwise lose it.
        dbus_connection_send(bus.c, close.m, nullptr);
        dbus_connection_flush(bus.c);
      }
      return std::unexpected(kDialogStopped);
    }
    if (busFd >= 0 && stopFd >= 0) {
      pollfd fds[2] = {{busFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      // An interrupted poll leaves both revents at 0 and goes on to a read that does not wait.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      // Goes back to the top, where the stop test returns, so the event counter needs no draining.
      if (fds[1].revents & POLLIN) continue;
      // Moves what has arrived into the queue for the next pass; false means that the connection
      // is gone.
      if (!dbus_connection_read_write(bus.c, 0)) break;
    } else if (!dbus_connection_read_write(bus.c, -1)) {
      break;
    }
  }
  return std::unexpected("portal: the session bus closed before the file chooser answered");
}

}  // namespace

// Missing parts of the request get defaults: an empty filter name becomes "All files", and a save
// without a name gets one from its patterns.
std::expected<std::string, std::string> openFileViaPortal(const NativeDialogRequest& req, std::stop_token stop) {
  Call call;
  call.method = req.kind == DialogKind::Save ? "SaveFile" : "OpenFile";
  call.title = req.title;
  call.withFilters = true;
  call.filterName = req.filterName.empty() ? "All files" : req.filterName;
  call.patterns = req.patterns;
  call.currentFolder = req.startFolder;
  if (req.kind == DialogKind::Save) call.currentName = req.defaultName.empty() ? defaultSaveName(req.patterns) : req.defaultName;
  auto uri = Ask(call, std::move(stop));
  if (!uri) return uri;
  return uri->empty() ? std::string{} : uriToPath(*uri);
}

std::expected<std::string, std::string> openDirectoryViaPortal(const std::string& title, std::stop_token stop) {
  Call call;
  call.method = "SaveFile";
  call.title = title;
  call.currentName = "veltlogger-data";
  auto uri = Ask(call, std::move(stop));
  if (!uri) return uri;
  if (uri->empty()) return std::string{};
  std::string path = uriToPath(*uri);
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  // For "/veltlogger-data" the slash is at 0, and cutting there would leave an empty text, which
  // callers read as a cancel.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::expected<std::string, std::string> openFileDialogPlatform(std::string_view mode, std::string_view filterText,
                                                               const std::string& title, const std::string& startFolder,
                                                               const DialogEnv& env) {
  auto req = fileDialogRequest(mode, filterText, title, startFolder);
  // handled covers a cancel too, so an empty path is returned and no second dialog opens.
  if (auto native = nativeLinuxDialog(req, env); native.handled) return native.path;
  // A stop that closed the tool's dialog must not bring up the portal's chooser.
  if (env.stop.stop_requested()) return std::unexpected(kDialogStopped);
  return openFileViaPortal(req, env.stop);
}

std::expected<std::string, std::string> openDirectoryDialogPlatform(const std::string& title, const DialogEnv& env) {
  // The start folder stays empty: kdialog then gets ".", and zenity gets no --filename.
  NativeDialogRequest req;
  req.kind = DialogKind::Folder;
  req.title = title;
  if (auto native = nativeLinuxDialog(req, env); native.handled) return native.path;
  if (env.stop.stop_requested()) return std::unexpected(kDialogStopped);
  return openDirectoryViaPortal(title, env.stop);
}

}  // namespace velt::desktop
