// The HTTP server on the IPv4 loopback address: accepts connections on a
// small I/O thread pool and runs every request's handler on a worker pool, so
// a handler may block on the application's locks.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/http.h"

namespace velt::app {

class HttpServer {
 public:
  explicit HttpServer(Handler root, int ioThreads = 2, int workerThreads = 16);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on the first port of first..last that can be bound
  // (port 0 lets the system choose); returns the bound port.
  std::expected<int, std::string> Listen(int first, int last);
  // Serves on the bound listener from the pools' threads; returns at once.
  void Start();
  // Stops accepting, waits for running requests up to the limit, then stops
  // the threads. An error text when the limit ran out.
  std::expected<void, std::string> Shutdown(std::chrono::milliseconds limit);
  int Port() const;

  // Runs a task on the worker pool (for work that may block).
  void RunBlocking(std::function<void()> task);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velt::app
