/*
 * Finds, opens and drives serial ports through termios. SerialPort wraps one descriptor; its Read
 * and Write poll that descriptor along with an eventfd that Close writes to, so a blocked call
 * ends when another thread closes the port. SerialTransport sits above it: Open runs the opener on
 * a separate task with a time limit and stores the port under mu_, and the reading and writing
 * calls take a shared reference to that port and forward to it. The functions at the end list the
 * system's ports and test whether one can be opened.
 */
#include "radio/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "util/background.h"

namespace velt::radio {

namespace fs = std::filesystem;

namespace {

// termios takes speed codes, not plain numbers, so a rate without a constant here can't be set,
// and SetMode refuses it.
std::optional<speed_t> SpeedConstant(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return std::nullopt;
  }
}

Error PortClosedError() { return MakeError("port has been closed", ErrorKind::Closed); }

}  // namespace

std::optional<ParityMode> ParityFromName(std::string_view name) {
  if (name == "none") return ParityMode::None;
  if (name == "odd") return ParityMode::Odd;
  if (name == "even") return ParityMode::Even;
  return std::nullopt;
}

std::optional<StopBitsMode> StopBitsFromName(std::string_view name) {
  if (name == "1") return StopBitsMode::One;
  if (name == "1.5") return StopBitsMode::OnePointFive;
  if (name == "2") return StopBitsMode::Two;
  return std::nullopt;
}

Result<std::shared_ptr<SerialPort>> SerialPort::Open(const std::string& path, const SerialMode& mode) {
  // O_NONBLOCK keeps open from waiting for a carrier signal and stays on for the later reads and
  // writes; O_NOCTTY keeps the line from becoming the process's controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError(errno));
  // Another program (or another instance of this one) holding the port: refuse instead of
  // sharing the line.
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return Fail("serial port already in use", ErrorKind::Busy);
  }
  ::ioctl(fd, TIOCEXCL);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(ErrnoError(err));
  }
  // The port owns both descriptors from here on, so a failure below needs only Close and the
  // destructor.
  std::shared_ptr<SerialPort> port(new SerialPort(fd, wake));
  if (auto r = port->SetMode(mode); !r) {
    port->Close();
    return std::unexpected(r.error());
  }
  port->SetDTR(mode.initialDTR);
  port->SetRTS(mode.initialRTS);
  return port;
}

SerialPort::~SerialPort() {
  ::close(fd_);
  ::close(wake_);
}

Result<void> SerialPort::SetMode(const SerialMode& mode) {
  if (closed_.load()) return std::unexpected(PortClosedError());
  auto speed = SpeedConstant(mode.baud);
  if (!speed) return Fail(fmt::format("invalid baud rate {}", mode.baud));
  termios tio{};
  if (::tcgetattr(fd_, &tio) < 0) return std::unexpected(ErrnoError(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // Clears the old framing first, so a second SetMode doesn't keep an earlier parity or stop bit.
  // With CRTSCTS off, the driver leaves RTS to SetRTS.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8;
  if (mode.parity == ParityMode::Odd) tio.c_cflag |= PARENB | PARODD;
  if (mode.parity == ParityMode::Even) tio.c_cflag |= PARENB;
  // The flag knows only one or two stop bits, so 1.5 is set as two.
  if (mode.stopBits != StopBitsMode::One) tio.c_cflag |= CSTOPB;
  // With both at 0 a read returns at once with whatever is there; the waiting is left to poll,
  // which can also watch the wake descriptor.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, *speed);
  ::cfsetospeed(&tio, *speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) < 0) return std::unexpected(ErrnoError(errno));
  return {};
}

Result<void> SerialPort::ModemBit(int bit, bool on) {
  if (closed_.load()) return std::unexpected(PortClosedError());
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) < 0) return std::unexpected(ErrnoError(errno));
  return {};
}

Result<void> SerialPort::SetDTR(bool on) { return ModemBit(TIOCM_DTR, on); }
Result<void> SerialPort::SetRTS(bool on) { return ModemBit(TIOCM_RTS, on); }

Result<void> SerialPort::ResetInputBuffer() {
  if (closed_.load()) return std::unexpected(PortClosedError());
  if (::tcflush(fd_, TCIFLUSH) < 0) return std::unexpected(ErrnoError(errno));
  return {};
}

Result<void> SerialPort::Drain() {
  if (closed_.load()) return std::unexpected(PortClosedError());
  // Write returns once the driver has taken the bytes; this waits until they have gone out on the
  // line.
  if (::tcdrain(fd_) < 0) return std::unexpected(ErrnoError(errno));
  return {};
}

// Returns 0, not an error, when the limit passes without data. A limit of 0 still makes one read
// attempt.
Result<size_t> SerialPort::Read(std::span<std::uint8_t> buf, std::chrono::milliseconds limit) {
  if (buf.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (closed_.load()) return std::unexpected(PortClosedError());
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    // Zero from read means no data yet, since VMIN and VTIME are 0, so it goes on to the poll just
    // as EAGAIN does.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      if (closed_.load()) return std::unexpected(PortClosedError());
      return std::unexpected(ErrnoError(errno));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return std::unexpected(ErrnoError(errno));
    if (fds[1].revents) return std::unexpected(PortClosedError());
    // A hangup counts only when no input is left, so bytes received before it are delivered first.
    if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN))
      return Fail("serial line hung up", ErrorKind::EndOfStream);
  }
}

Result<size_t> SerialPort::Write(std::span<const std::uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (closed_.load()) return std::unexpected(PortClosedError());
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(ErrnoError(errno));
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    // The 1000 ms apply to each wait and start anew after progress, so a long write on a slow line
    // may take longer in total.
    if (::poll(fds, 2, 1000) == 0) return Fail("serial write timed out", ErrorKind::Timeout);
    if (fds[1].revents) return std::unexpected(PortClosedError());
  }
  return done;
}

Result<void> SerialPort::Close() {
  std::lock_guard lk(closeMu_);
  if (closed_.exchange(true)) return std::unexpected(PortClosedError());
  // Wakes blocked calls before the descriptor is swapped; closed_ is already set, so they find it
  // on their next check.
  std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  // Releases the device (and its lock) now while the descriptor number stays valid for a read
  // that is still waking up; the number itself is closed with the object.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup3(null, fd_, O_CLOEXEC);
    ::close(null);
  }
  return {};
}

// ---- transport ----

SerialTransport::SerialTransport(std::string portName, const RadioModel& model, int baud, std::string_view parity,
                                 std::string_view stopBits, bool dtr, bool rts, Options options)
    : portName_(std::move(portName)), dtrOn_(dtr), rtsOn_(rts), options_(std::move(options)) {
  mode_.baud = baud > 0 ? baud : model.DefaultBaud;
  mode_.dataBits = 8;
  // The caller's name wins, then the model's, then no parity; a name that isn't known counts as
  // not given. Stop bits follow the same steps and end at one.
  auto p = ParityFromName(parity);
  if (!p) p = ParityFromName(model.Parity);
  mode_.parity = p.value_or(ParityMode::None);
  auto s = StopBitsFromName(stopBits);
  if (!s) s = StopBitsFromName(model.StopBits);
  mode_.stopBits = s.value_or(StopBitsMode::One);
  mode_.initialDTR = dtr;
  mode_.initialRTS = rts;
  if (!options_.opener) options_.opener = &SerialPort::Open;
}

SerialTransport::~SerialTransport() { (void)Close(); }

namespace {

// The hand-over between an open task and its caller, which may have stopped waiting.
struct OpenSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::shared_ptr<SerialPort>>> result;
  bool abandoned = false;
};

}  // namespace

Result<void> SerialTransport::Open() {
  // An earlier open that outlived its limit is woken and joined before another begins.
  util::InterruptibleTask previous;
  {
    // Only the move happens under mu_; the join may block, and reads and Close need the lock
    // meanwhile.
    std::lock_guard g(mu_);
    previous = std::move(opening_);
  }
  previous.StopAndJoin();

  // Shared by the caller and the task, so it lives until the later of the two is done with it.
  auto slot = std::make_shared<OpenSlot>();
  // The open runs on a task of its own because some drivers block in open(); a task that
  // outlives the limit is interrupted, closes the port should it still get one, and is joined
  // by the next open or by the transport's end. It holds only the slot.
  util::InterruptibleTask task("serial-open", [slot, opener = options_.opener, name = portName_,
                                               mode = mode_](std::stop_token) {
    auto r = opener(name, mode);
    // The result and the abandoned flag change under one mutex, so a port has one taker: if the
    // caller gave up first, the task closes it; if the result came first, the caller takes it.
    std::lock_guard lk(slot->mu);
    if (slot->abandoned) {
      if (r) (*r)->Close();
      return;
    }
    slot->result = std::move(r);
    slot->cv.notify_all();
  });

  std::unique_lock lk(slot->mu);
  if (!slot->cv.wait_for(lk, options_.openLimit, [&] { return slot->result.has_value(); })) {
    slot->abandoned = true;
    // Released before the interrupt so the task can lock the slot and see that it was abandoned.
    lk.unlock();
    task.Interrupt();
    {
      std::lock_guard g(mu_);
      std::swap(opening_, task);  // an open started meanwhile is joined as task goes
    }
    return Fail(fmt::format("open serial {}: timed out after {} (port may not exist)", portName_,
                            FormatDuration(options_.openLimit)),
                ErrorKind::Timeout);
  }
  auto r = std::move(*slot->result);
  lk.unlock();
  if (!r) return std::unexpected(Wrap(fmt::format("open serial {}: ", portName_), r.error()));
  auto port = *r;
  markCloseOnExec(portName_);
  (void)port->SetDTR(dtrOn_);
  (void)port->SetRTS(rtsOn_);
  (void)port->SetMode(mode_);
  (void)port->ResetInputBuffer();
  std::lock_guard g(mu_);
  if (port_) port_->Close();
  port_ = std::move(port);
  return {};
}

Result<void> SerialTransport::Close() {
  // DTR and RTS are lowered before the close, because a closed port refuses to change them.
  // Without a port this succeeds and does nothing.
  std::lock_guard g(mu_);
  if (!port_) return {};
  (void)port_->SetDTR(false);
  (void)port_->SetRTS(false);
  auto r = port_->Close();
  port_.reset();
  return r;
}

// Hands out a shared reference, so a port being read stays alive when Close drops it. A blocked
// read therefore doesn't hold mu_, which Close needs before it can wake that read.
std::shared_ptr<SerialPort> SerialTransport::current() const {
  std::lock_guard g(mu_);
  return port_;
}

Result<size_t> SerialTransport::Read(std::span<std::uint8_t> buf) {
  auto p = current();
  if (!p) return Fail("port closed", ErrorKind::Closed);
  return p->Read(buf, std::chrono::milliseconds(readTimeoutMs_.load()));
}

Result<void> SerialTransport::SetReadTimeout(std::chrono::milliseconds d) {
  auto p = current();
  if (!p) return Fail("port closed", ErrorKind::Closed);
  readTimeoutMs_.store(d.count());
  return {};
}

Result<size_t> SerialTransport::Write(std::span<const std::uint8_t> data) {
  auto p = current();
  if (!p) return Fail("port closed", ErrorKind::Closed);
  return p->Write(data);
}

Result<void> SerialTransport::Drain() {
  auto p = current();
  if (!p) return Fail("port closed", ErrorKind::Closed);
  return p->Drain();
}

Result<void> SerialTransport::ResetInputBuffer() {
  auto p = current();
  if (!p) return Fail("port closed", ErrorKind::Closed);
  return p->ResetInputBuffer();
}

// Sets close-on-exec on this process's descriptors that refer to the port, so programs started
// later don't inherit them and keep the device open.
void markCloseOnExec(const std::string& portName) {
  std::error_code ec;
  // The links in /proc/self/fd show the real device path, so a name such as a /dev/serial/by-id
  // link is resolved first.
  std::string resolved = fs::canonical(portName, ec).string();
  if (ec) resolved = portName;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    std::string target = fs::read_symlink(entry.path(), lec).string();
    if (lec) continue;
    constexpr std::string_view kDeleted = " (deleted)";
    // When the device node is gone the kernel adds this suffix: "/dev/ttyUSB0 (deleted)" is cut
    // back to /dev/ttyUSB0 and still matches.
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    if (target != resolved && target != portName) continue;
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Reads the table SetMode uses, so the two agree on which rates are valid.
bool IsSerialSpeed(int baud) { return SpeedConstant(baud).has_value(); }

Result<std::vector<std::string>> ListSerialPorts() {
  std::error_code ec;
  std::vector<std::string> out;
  fs::directory_iterator it("/sys/class/tty", ec);
  if (ec) return std::unexpected(Wrap("enumerate serial ports: ", ErrnoError(ec.value())));
  for (const auto& entry : it) {
    std::error_code dec;
    // Only ttys backed by a device driver are ports; virtual consoles and ptys have none.
    auto driver = fs::read_symlink(entry.path() / "device" / "driver", dec);
    if (dec) continue;
    std::string name = "/dev/" + entry.path().filename().string();
    if (driver.filename() == "serial8250") {
      // The 8250 driver registers placeholder ports; only those with a UART behind them count.
      int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      serial_struct info{};
      bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
      ::close(fd);
      if (!real) continue;
    }
    out.push_back(std::move(name));
  }
  // Directory order isn't fixed. The sort is by text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
  std::sort(out.begin(), out.end());
  return out;
}

// Opens the port for real and closes it at once. The codes are 0 for opened, 1 for no permission,
// 2 for in use, 3 for not found and 4 for another error, which is passed along.
ProbeOutcome ProbeSerialPort(const std::string& portName) {
  SerialMode mode;
  mode.baud = 9600;
  auto r = SerialPort::Open(portName, mode);
  if (r) {
    (*r)->Close();
    return {0, std::nullopt};
  }
  const Error& e = r.error();
  switch (e.kind) {
    case ErrorKind::Busy: return {2, std::nullopt};
    case ErrorKind::NotExist: return {3, std::nullopt};
    case ErrorKind::Permission: return {1, std::nullopt};
    default: return {4, e};
  }
}

}  // namespace velt::radio
