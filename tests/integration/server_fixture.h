// Starts the real program on a free loopback port with a temporary data
// directory, and talks to it with a real HTTP client and a real websocket
// client. Reusable by every integration test:
//
//   ServerProcess srv;                       // or srv.Start({"--verbose"}, setupFn)
//   ASSERT_TRUE(srv.Start());
//   auto r = srv.Http("GET", "/api/version");
//   WsTestClient ws(srv.Port());  ws.Send(R"({"type":"register",...})");
//   auto msg = ws.Receive();
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt::testing {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string{} : it->second;
  }
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A free TCP port on 127.0.0.1 (bound and released at once).
int FreePort();

// The token of the program on that port, learnt from its output; every
// request and websocket client of this fixture carries it (empty: none known).
std::string TokenFor(int port);
// Finds the token in a program's output ("VELTLOGGER_TOKEN=…", or the address
// of "Please open … manually.") and keeps it for the port; false when there is none.
bool LearnToken(int port, const std::string& output);

// Holds a listening socket on 127.0.0.1:port while it lives.
class PortBlocker {
 public:
  explicit PortBlocker(int port);
  ~PortBlocker();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How a run of the program is set up; the defaults are those of Start(extraArgs, setup, port).
struct StartOptions {
  std::vector<std::string> args{};  // after "--browser none --e2e|--verbose --port <port>"
  std::optional<int> port{};        // default: a free port
  // "--e2e": no update check or roster refresh, and the address printed on stdout. Without it the
  // run is verbose and the address is read from the "Please open … manually." log line on stderr.
  bool e2e = true;
  // HOME of the run; empty: a folder of the run's own, never the user's.
  std::string home{};
  // VELTLOGGER_DATA_DIR: unset optional for the run's own temporary folder, "" to leave it unset
  // (the program then finds its folder from HOME), or a folder that outlives the run.
  std::optional<std::string> dataDir{};
};

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();  // SIGTERM and wait when still running

  // Runs the program with "--browser none --e2e --port <free port>" plus the
  // extra arguments, VELTLOGGER_DATA_DIR set to the temporary folder. The
  // setup function may write files into that folder first. Returns once the
  // URL line appeared (false when the program ended or 60 s passed; the reason and the end of
  // its standard error then go to standard error).
  bool Start(const std::vector<std::string>& extraArgs = {},
             const std::function<void(const std::string& dataDir)>& setup = {}, std::optional<int> port = {});
  // The same with every choice of the run. The program never outlives the test process, and its
  // update check is pointed at a closed port on 127.0.0.1.
  bool StartWith(const StartOptions& options, const std::function<void(const std::string& dataDir)>& setup = {});

  // Sends a signal and waits for the exit status (-1 on a time-out).
  int StopWith(int signal, std::chrono::seconds limit = std::chrono::seconds(20));
  // Waits for the program to end on its own; its exit status or -1.
  int WaitExit(std::chrono::seconds limit);

  int Port() const { return port_; }
  int Pid() const { return pid_; }
  const std::string& Url() const { return url_; }
  std::string Token() const { return TokenFor(port_); }
  const std::string& DataDir() const { return dataDir_.empty() ? data_.path() : dataDir_; }
  std::string Stdout() const;
  std::string Stderr() const;

  // One HTTP/1.1 request on a new connection. Host defaults to
  // "127.0.0.1:<port>" and X-Velt-Token to the program's token; headers given
  // here replace the defaults, and an empty X-Velt-Token sends none.
  HttpReply Http(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::map<std::string, std::string>& headers = {}) const;

 private:
  void ReportFailedStart(const std::string& what) const;

  TempDir data_;
  TempDir logs_;
  std::string dataDir_;  // a data folder given by the test
  int pid_ = -1;
  int port_ = 0;
  std::string url_;
  std::optional<int> exitStatus_;
};

// One HTTP request to 127.0.0.1:port, with the port's token as above.
HttpReply HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers);

// A websocket client on /api/ws of 127.0.0.1:port; its upgrade carries the
// port's token in X-Velt-Token unless another token is given ("": none).
class WsTestClient {
 public:
  explicit WsTestClient(int port, const std::string& origin = "", std::optional<std::string> token = std::nullopt);
  ~WsTestClient();
  bool Connected() const;
  // The HTTP status of the upgrade's reply (101 when accepted, 0 without one).
  int HandshakeStatus() const;
  void Send(const std::string& text);
  void Send(const nlohmann::json& msg) { Send(msg.dump()); }
  // The next message as JSON; nullopt on time-out or close.
  std::optional<nlohmann::json> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Messages until one of that type arrives (the others are dropped).
  std::optional<nlohmann::json> ReceiveType(const std::string& type,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads (and drops) messages until the program closes the connection; the close code it sent
  // (1001 for "going away"), or nullopt when the connection failed or the time ran out first.
  std::optional<int> WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Close();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace velt::testing
