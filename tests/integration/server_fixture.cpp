/*
 * Runs the program under test as a child process and speaks to it over loopback as an HTTP and
 * websocket client. A start prepares folders, arguments and environment, forks, then polls the
 * child's output files until they show its address and token. The token goes into a process-wide
 * book keyed by port, where the HTTP and websocket clients look it up, so a request sent before a
 * successful start carries none by default. The exit status is stored when the child is reaped,
 * and later waits and stops answer from it. Failures come back as empty or -1 results.
 */
#include "integration/server_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "paths.h"

namespace velt::testing {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "velt-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp replaces the XXXXXX inside the buffer, which is why a writable, null-terminated copy
  // is passed. On failure path_ stays empty.
  if (::mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor. An empty
  // path means no folder was made.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one it took.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

PortBlocker::PortBlocker(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // When either call fails the descriptor is closed and set to -1, so ok() is false and the
  // destructor closes nothing.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Shared by all clients in the test process, so the map is read and written only under the mutex.
struct TokenBook {
  std::mutex mu;
  std::map<int, std::string> byPort;
};
TokenBook& Tokens() {
  static TokenBook book;
  return book;
}

// A file that does not exist yet gives an empty string, which lets the start loop poll before the
// child has created its output files.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string TokenFor(int port) {
  auto& b = Tokens();
  std::lock_guard lk(b.mu);
  auto it = b.byPort.find(port);
  return it == b.byPort.end() ? std::string{} : it->second;
}

bool LearnToken(int port, const std::string& output) {
  // The keys are case-sensitive, so "token=" does not match inside "VELTLOGGER_TOKEN=". A match
  // not followed by 64 lower-case hex digits, such as one cut short, is passed over and the search
  // goes on one character later.
  for (std::string_view key : {"VELTLOGGER_TOKEN=", "token="}) {
    for (auto p = output.find(key); p != std::string::npos; p = output.find(key, p + 1)) {
      std::string hex = output.substr(p + key.size(), 64);
      if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
      auto& b = Tokens();
      std::lock_guard lk(b.mu);
      // Assignment replaces the entry, so a later run on a reused port gets its own token rather
      // than the previous one's.
      b.byPort[port] = hex;
      return true;
    }
  }
  return false;
}

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess() {
  // Only a child that was started and not yet reaped is signalled; after reaping, its pid could
  // belong to another process.
  if (pid_ > 0 && !exitStatus_) StopWith(SIGTERM);
}

std::string ServerProcess::Stdout() const { return ReadWholeFile(logs_.path() + "/stdout"); }
std::string ServerProcess::Stderr() const { return ReadWholeFile(logs_.path() + "/stderr"); }

bool ServerProcess::Start(const std::vector<std::string>& extraArgs,
                          const std::function<void(const std::string&)>& setup, std::optional<int> port) {
  return StartWith(StartOptions{.args = extraArgs, .port = port}, setup);
}

namespace {

// The program's origin ("http://127.0.0.1:<port>/") from the first address after the marker.
std::optional<std::string> FoundOrigin(const std::string& text, const std::string& marker) {
  const auto p = text.find(marker);
  if (p == std::string::npos) return std::nullopt;
  const auto from = text.find("http://", p);
  if (from == std::string::npos) return std::nullopt;
  const auto end = text.find_first_of("/ \r\n", from + 7);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(from, end - from) + "/";
}

// The environment of a program about to start: this process's own, changed.
class ChildEnvironment {
 public:
  ChildEnvironment() {
    for (char** e = environ; *e; ++e) vars_.emplace_back(*e);
  }
  void Set(std::string_view name, std::string_view value) { Put(name, value, true); }
  void SetIfAbsent(std::string_view name, std::string_view value) { Put(name, value, false); }
  void Unset(std::string_view name) {
    std::erase_if(vars_, [&](const std::string& v) { return IsVar(v, name); });
  }
  // Pointers into the entries, null-terminated: valid while this object lives unchanged.
  std::vector<char*> Pointers() {
    std::vector<char*> p;
    for (auto& v : vars_) p.push_back(v.data());
    p.push_back(nullptr);
    return p;
  }

 private:
  static bool IsVar(const std::string& v, std::string_view name) {
    // The '=' must follow the name directly: HOME matches "HOME=/x" but not "HOMEPAGE=/x".
    return v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=';
  }
  void Put(std::string_view name, std::string_view value, bool replace) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& v : vars_) {
      if (!IsVar(v, name)) continue;
      // An existing entry ends the search whether or not it is replaced. One with an empty value,
      // such as "ASAN_OPTIONS=", also counts as present for SetIfAbsent.
      if (replace) v = std::move(entry);
      return;
    }
    vars_.push_back(std::move(entry));
  }

  std::vector<std::string> vars_;
};

}  // namespace

bool ServerProcess::StartWith(const StartOptions& o, const std::function<void(const std::string&)>& setup) {
  // Set before the setup function runs, because DataDir() must already name the folder the program
  // will use.
  if (o.dataDir && !o.dataDir->empty()) dataDir_ = *o.dataDir;
  if (setup) setup(DataDir());
  port_ = o.port.value_or(FreePort());
  // Without "--e2e" the address and token are found in a log line, which "--verbose" prints.
  std::vector<std::string> args = {velt::testing::BinaryPath(), "--browser", "none", o.e2e ? "--e2e" : "--verbose", "--port",
                                   std::to_string(port_)};
  // The test's own arguments come after the fixed ones.
  args.insert(args.end(), o.args.begin(), o.args.end());
  std::string out = logs_.path() + "/stdout";
  std::string err = logs_.path() + "/stderr";
  // A home folder of the test's own, so no run touches the user's real one.
  std::string home = o.home;
  if (home.empty()) {
    home = logs_.path() + "/home";
    ::mkdir(home.c_str(), 0700);
  }
  const std::string dataEnv = o.dataDir ? *o.dataDir : data_.path();
  // Everything the child needs is made before the fork: a child of a process with threads may only
  // make async-signal-safe calls (a lock another thread held at the fork, malloc's say, stays held
  // in the child for good).
  ChildEnvironment env;
  if (dataEnv.empty()) env.Unset("VELTLOGGER_DATA_DIR");
  else env.Set("VELTLOGGER_DATA_DIR", dataEnv);
  env.Set("HOME", home);
  // Inherited XDG folders could lead the child out of the HOME set above.
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.Unset(v);
  // An update check, should one run, asks a closed port on this machine; so do the callsign
  // services and the award rosters, unless the test named a stand-in.
  env.SetIfAbsent("VELTLOGGER_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/manifest.json");
  for (const char* v : {"VELTLOGGER_QRZ_URL", "VELTLOGGER_CALLOOK_URL", "VELTLOGGER_SKED_URL"})
    env.SetIfAbsent(v, "https://127.0.0.1:9");
  env.SetIfAbsent("VELTLOGGER_AWARD_ROSTER_URL", "https://127.0.0.1:9/");
  env.SetIfAbsent("ASAN_OPTIONS", "detect_leaks=1");
  // Taken after the last change to env, since a further Set could move the strings these pointers
  // refer to. The same holds for args and argv below.
  std::vector<char*> envp = env.Pointers();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Read before the fork so the child can compare it with getppid().
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ == 0) {
    // The program ends with the test process, even when that one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come. A changed parent
    // pid shows that case, and the child ends itself.
    if (::getppid() != parent) ::_exit(127);
    int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdIn = ::open("/dev/null", O_RDONLY);
    ::dup2(fdIn, 0);
    ::dup2(fdOut, 1);
    ::dup2(fdErr, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // A loaded machine with the sanitizers may take a while to replay a long journal.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = o.e2e ? Stdout() : Stderr();
    std::optional<std::string> origin;
    if (o.e2e) {
      auto t = text.find("VELTLOGGER_TOKEN=");
      // The newline after the token shows that its line is complete; a poll may catch the file in
      // the middle of a write.
      if (t != std::string::npos && text.find('\n', t) != std::string::npos) origin = FoundOrigin(text, "VELTLOGGER_URL=");
    } else if (auto p = text.find("Please open "); p != std::string::npos && text.find('\n', p) != std::string::npos) {
      origin = FoundOrigin(text, "Please open ");
    }
    if (origin) {
      // The URL carries the port actually bound.
      int port = std::atoi(origin->c_str() + origin->rfind(':') + 1);
      // The log's line comes first; the one with the token may not be written yet.
      if (LearnToken(port, text)) {
        // Stored only once the token is known too, so after a true result requests are ready to be
        // authorised.
        url_ = *origin;
        port_ = port;
        return true;
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A death by signal is reported the shell's way: SIGTERM, number 15, gives 128 + 15 = 143.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ReportFailedStart("ended with status " + std::to_string(*exitStatus_));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child may still be running here; exitStatus_ stays unset, so the destructor will stop it.
  ReportFailedStart("gave no address within 60 s");
  return false;
}

// A start that failed says why, with the end of what the program wrote.
void ServerProcess::ReportFailedStart(const std::string& what) const {
  std::string err = Stderr();
  // Keeps the last 4000 bytes: from 10000 bytes, those from offset 6000 on.
  if (err.size() > 4000) err = "…" + err.substr(err.size() - 4000);
  std::cerr << "The program (pid " << pid_ << ", port " << port_ << ") " << what << "; its standard error:\n"
            << err << "\n";
}

int ServerProcess::WaitExit(std::chrono::seconds limit) {
  if (exitStatus_) return *exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *exitStatus_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A time-out leaves exitStatus_ unset, so the wait can be repeated or followed by StopWith.
  return -1;
}

int ServerProcess::StopWith(int signal, std::chrono::seconds limit) {
  if (exitStatus_) return *exitStatus_;
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int rc = WaitExit(limit);
  // The child ignored the signal for the whole limit. SIGKILL cannot be caught, so the blocking
  // waitpid returns, and the stored -1 keeps later calls from signalling the old pid.
  if (rc == -1) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitStatus_ = -1;
  }
  return rc;
}

HttpReply ServerProcess::Http(const std::string& method, const std::string& target, const std::string& body,
                              const std::map<std::string, std::string>& headers) const {
  return HttpRequest(port_, method, target, body, headers);
}

HttpReply HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers) {
  HttpReply out;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  // A refused connection gives the default reply, with status 0.
  if (ec) return out;
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // Set before the caller's headers so that they can replace or erase it.
  if (std::string token = TokenFor(port); !token.empty()) req.set("X-Velt-Token", token);
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, "X-Velt-Token") && v.empty()) {
      req.erase("X-Velt-Token");
    } else {
      req.set(k, v);
    }
  }
  // These methods send a Content-Length even for an empty body; a GET without a body gets neither
  // that nor a default content type.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    if (req[http::field::content_type].empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
  }
  http::write(stream, req, ec);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // 64 << 20 is 67108864 bytes, 64 MiB, well above the parser's default limit for responses.
  parser.body_limit(64u << 20);
  // A HEAD reply may state a length but has no body; without this the read would wait for one.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buf, parser, ec);
  // An error before the headers are complete gives status 0. A later one still returns the status,
  // headers and whatever body arrived.
  if (ec && !parser.is_header_done()) return out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a header name is repeated, the last value stays.
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

struct WsTestClient::Impl {
  // Declared before ws, which is built on it and must be destroyed first.
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  bool connected = false;
  int handshakeStatus = 0;
  std::optional<int> closeCode;  // the program's close frame, once read
};

WsTestClient::WsTestClient(int port, const std::string& origin, std::optional<std::string> token) : impl_(new Impl) {
  beast::error_code ec;
  impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                                 ec);
  if (ec) return;
  std::string t = token.value_or(TokenFor(port));
  // The decorator edits the upgrade request during the handshake, so it has to be set beforehand.
  impl_->ws.set_option(websocket::stream_base::decorator([origin, t](websocket::request_type& r) {
    if (!origin.empty()) r.set(http::field::origin, origin);
    if (!t.empty()) r.set("X-Velt-Token", t);
  }));
  websocket::response_type res;
  impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/api/ws", ec);
  // upgrade_declined means a complete HTTP reply came with a status other than 101, such as 401.
  // Other errors leave the status at 0.
  if (!ec || ec == websocket::error::upgrade_declined) impl_->handshakeStatus = static_cast<int>(res.result_int());
  impl_->connected = !ec;
}

int WsTestClient::HandshakeStatus() const { return impl_->handshakeStatus; }

WsTestClient::~WsTestClient() {
  Close();
  delete impl_;
}

bool WsTestClient::Connected() const { return impl_->connected; }

void WsTestClient::Send(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text), ec);
}

std::optional<nlohmann::json> WsTestClient::Receive(std::chrono::milliseconds limit) {
  if (!impl_->connected) return std::nullopt;
  // A blocking read ignores SO_RCVTIMEO (Asio polls again on EAGAIN), so read
  // asynchronously and run the context for at most the limit.
  beast::flat_buffer buf;
  beast::error_code ec;
  bool done = false;
  impl_->ws.async_read(buf, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // The previous run left the context stopped for lack of work; without restart, run_for would
  // return at once.
  impl_->ioc.restart();
  impl_->ioc.run_for(limit);
  if (!done) {
    beast::error_code ignored;
    // The handler refers to buf, ec and done on this stack frame. Cancelling and then running the
    // context makes it finish before they go out of scope.
    impl_->ws.next_layer().cancel(ignored);
    impl_->ioc.restart();
    impl_->ioc.run();
    impl_->connected = false;  // a time-out leaves the stream unusable
    return std::nullopt;
  }
  if (ec) {
    if (ec == websocket::error::closed) impl_->closeCode = static_cast<int>(impl_->ws.reason().code);
    impl_->connected = false;
    return std::nullopt;
  }
  auto j = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
  // Text that is not JSON also gives nullopt, but the connection stays open.
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<nlohmann::json> WsTestClient::ReceiveType(const std::string& type, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The limit covers all messages together, so each wait gets only the remainder. The minimum of
    // 1 ms covers a remainder that rounds down to 0.
    auto m = Receive(std::max(left, std::chrono::milliseconds(1)));
    if (!m) return std::nullopt;
    if ((*m)["type"] == type) return m;
  }
  return std::nullopt;
}

std::optional<int> WsTestClient::WaitClosed(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Receive clears connected on a close, an error or a time-out, and records the code only for a
  // close frame. If the close was already read, the stored code is returned at once.
  while (impl_->connected && std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    (void)Receive(std::max(left, std::chrono::milliseconds(1)));
  }
  return impl_->closeCode;
}

void WsTestClient::Close() {
  // Makes a second call harmless, such as the destructor's after an explicit Close, and skips the
  // closing handshake on a stream that already failed.
  if (!impl_->connected) return;
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
  impl_->connected = false;
}

}  // namespace velt::testing
