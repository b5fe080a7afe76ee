// Byte sinks the ADIF writer writes into.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace velt::adif {

// An ordered byte sink. Write reports the first failure; what it accepted before stays written.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::error_code Write(std::string_view bytes) = 0;
};

// Collects everything in memory.
class StringSink : public Sink {
 public:
  std::error_code Write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// Writes to an open file descriptor through a buffer. The descriptor stays owned by the caller;
// Flush (or destruction) hands the buffered bytes to the kernel.
class FileSink : public Sink {
 public:
  explicit FileSink(int fd, size_t bufferSize = 1 << 16);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::error_code Write(std::string_view bytes) override;
  std::error_code Flush();

 private:
  std::error_code writeAll(std::string_view bytes);
  int fd_;
  size_t cap_;
  std::string buf_;
  std::error_code failed_;
};

}  // namespace velt::adif
