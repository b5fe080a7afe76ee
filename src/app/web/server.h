// The HTTP server on the IPv4 loopback address: reads requests (head and body)
// on a small I/O thread pool and runs every request's handler on a worker
// pool, so a handler may block on the application's locks while no worker
// ever waits on a client.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/web/http.h"

namespace velt::app {

// What one client may hold of the server.
struct ServerLimits {
  std::chrono::milliseconds idle{60000};     // a kept-alive connection waiting for its next request
  std::chrono::milliseconds gap{5000};       // the longest pause between the bytes of a request
  std::chrono::milliseconds request{30000};  // reading one request, head and body
  std::chrono::milliseconds write{30000};    // writing one reply
  std::size_t maxConnections = 256;          // open HTTP connections; more wait in the listen queue
  std::size_t headerLimit = 8192;            // request line plus header fields (414 / 431 past it)
};

class HttpServer {
 public:
  // bodyLimit gives the most body bytes the handler of a request reads (none:
  // kDefaultBodyLimit for every request).
  explicit HttpServer(Handler root, int ioThreads = 2, int workerThreads = 16, BodyLimitFn bodyLimit = {},
                      ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on the first port of first..last that can be bound
  // (port 0 lets the system choose); returns the bound port.
  std::expected<int, std::string> Listen(int first, int last);
  // Serves on the bound listener from the pools' threads; returns at once.
  void Start();
  // Asks every request running now or later to give up what it waits on (Request::stop): the
  // exit calls it as it begins, while the windows are still served.
  void StopRequests();
  // Stops accepting, asks the running requests to stop (StopRequests), waits for them up to the
  // limit, then stops the threads. An error text when the limit ran out.
  std::expected<void, std::string> Shutdown(std::chrono::milliseconds limit);
  // After Shutdown: a request ignored the stop and still runs on a worker. That worker is not
  // joined and the server's state is kept to the end of the process; the process should end
  // without running its exit-time destructors, which that request may still use.
  bool Abandoned() const;
  int Port() const;
  // Open HTTP connections (websockets taken over are not counted).
  std::size_t Connections() const;

  // Runs a task on the worker pool (for work that may block).
  void RunBlocking(std::function<void()> task);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  bool abandoned_ = false;
};

}  // namespace velt::app
