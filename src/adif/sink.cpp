/*
 * Bytes gather in a buffer and reach the descriptor in order; the first error stays in failed_,
 * and each later Write or Flush returns it without writing.
 */
#include "adif/sink.h"

#include <cerrno>
#include <unistd.h>

namespace velt::adif {

FileSink::FileSink(int fd, size_t bufferSize) : fd_(fd), cap_(bufferSize) { buf_.reserve(cap_); }

// An error here is lost, so call Flush first to see it.
FileSink::~FileSink() { (void)Flush(); }

std::error_code FileSink::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes; the loop sends the rest.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code FileSink::Write(std::string_view bytes) {
  if (failed_) return failed_;
  if (buf_.size() + bytes.size() > cap_) {
    if ((failed_ = Flush())) return failed_;
    // The buffer is empty by now, so bypassing it keeps the order.
    if (bytes.size() >= cap_) return failed_ = writeAll(bytes);
  }
  buf_.append(bytes);
  return {};
}

std::error_code FileSink::Flush() {
  if (failed_) return failed_;
  std::error_code ec = writeAll(buf_);
  buf_.clear();
  return failed_ = ec;
}

}  // namespace velt::adif
