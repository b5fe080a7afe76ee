// flrig's XML-RPC interface on 127.0.0.1, built from flrig's own method table.
#pragma once

#include <fstream>
#include <set>

#include "servers.h"
#include "paths.h"

namespace velt::radio::testing {

// flrig's XML-RPC interface as flrig 1.4.7 answers it, with knobs for the faults flrig itself
// does not produce. The known methods come from flrig's own method table.
class FlrigStandIn {
 public:
  // Frequency in hertz. It is atomic because Serve reads and writes it without holding mu.
  std::atomic<long long> vfo{14070000};
  // Guards the settings below and bodies. Hold it when touching them while the server runs.
  std::mutex mu;
  std::string valueForm = "untyped";  // "untyped", "double", "i4", "int", "string", or a raw value element
  int status = 200;                   // anything else answers with that status and "server error"
  std::chrono::milliseconds stall{0};
  std::vector<std::string> bodies;    // every request body, in order

  FlrigStandIn()
      : server_([this](int fd, std::stop_token st) { Serve(fd, st); }) {
    std::ifstream help(velt::testing::CorpusDir() + "/radio/flrig-1.4.7-xml-help.txt");
    std::string line;
    // Keeps the first word of each line, or the whole line if it has no space, and skips blank and
    // # lines.
    while (std::getline(help, line))
      if (!line.empty() && line[0] != '#') methods_.insert(line.substr(0, line.find(' ')));
  }
  int port() const { return server_.port(); }
  bool Knows(const std::string& m) const { return methods_.contains(m); }
  void Stop() { server_.Stop(); }

 private:
  // Handles one request per connection: reads headers and body, records the body, stalls if asked,
  // then answers and announces the close.
  void Serve(int fd, std::stop_token st) {
    std::string buf, line;
    size_t contentLength = 0;
    if (!TCPServer::ReadLine(fd, buf, line, st)) return;
    while (TCPServer::ReadLine(fd, buf, line, st)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) break;
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-length") contentLength = std::stoul(line.substr(colon + 1));
    }
    // ReadLine may already have pulled part of the body into buf, so only the rest is received.
    while (buf.size() < contentLength) {
      char tmp[512];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
    }
    std::string body = buf.substr(0, contentLength);
    std::string form;
    int code;
    std::chrono::milliseconds wait;
    {
      // The settings are copied so that the stall runs without the lock and a test can change them
      // meanwhile.
      std::lock_guard lk(mu);
      bodies.push_back(body);
      form = valueForm;
      code = status;
      wait = stall;
    }
    if (wait.count()) {
      // Sleeps in 5 ms steps so that a stop request cuts the stall short.
      auto end = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < end && !st.stop_requested()) std::this_thread::sleep_for(5ms);
    }
    auto a = body.find("<methodName>"), b = body.find("</methodName>");
    std::string method = a == std::string::npos || b == std::string::npos ? "" : body.substr(a + 12, b - a - 12);
    std::string reply;
    if (code != 200) {
      reply = "  server error  \n";
    } else if (!methods_.contains(method)) {
      reply = R"(<?xml version="1.0"?><methodResponse><fault><value><struct><member><name>faultCode</name><value><i4>-1</i4></value></member><member><name>faultString</name><value>No such method</value></member></struct></value></fault></methodResponse>)";
    } else {
      if (method == "rig.set_vfo") {
        // The 8 skips the opening tag. stoll stops at a decimal point, so 7030000.0 stores
        // 7030000.
        auto d = body.find("<double>");
        vfo = std::stoll(body.substr(d + 8));
      }
      std::string v = std::to_string(vfo.load());
      // For 14070000, "untyped" gives bare digits and "i4" wraps them in an i4 element. A form
      // starting with an angle bracket is sent as it stands, without the frequency.
      std::string value = form == "untyped" ? v : form.starts_with("<") ? form : fmt::format("<{0}>{1}</{0}>", form, v);
      reply = fmt::format(R"(<?xml version="1.0"?><methodResponse><params><param><value>{}</value></param></params></methodResponse>)", value);
    }
    SendAll(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                            code, code == 200 ? "OK" : "Error", reply.size(), reply));
  }

  // Declared before server_, so it is destroyed after it.
  std::set<std::string> methods_;
  TCPServer server_;
};

}  // namespace velt::radio::testing
