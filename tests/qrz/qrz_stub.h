// The QRZ XML stand-in (tests/qrz/qrz_stub.py) from C++: started on 127.0.0.1 with a
// certificate of the tests' private CA, steered with JSON commands, and asked what it saw.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stubs/https_stub.h"
#include "stubs/python_process.h"

namespace velt::testing {

class QrzStub {
 public:
  using json = nlohmann::json;

  // certDir holds server.pem and server.key; by default the test CA's.
  explicit QrzStub(const std::string& certDir = TestCADir())
      : proc_("qrz/qrz_stub.py", {"--cert", certDir + "/server.pem", "--key", certDir + "/server.key"}) {}

  int Port() const { return proc_.Port(); }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(Port()); }

  void Send(json cmd) {
    std::string name = cmd["cmd"];
    proc_.Command(cmd.dump());
    proc_.WaitEvent("done", [&](const json& e) { return e.value("cmd", "") == name; });
  }
  void User(const std::string& user, const std::string& password) {
    Send({{"cmd", "user"}, {"username", user}, {"password", password}});
  }
  void Record(const std::string& call, json fields) {
    fields["call"] = call;
    Send({{"cmd", "record"}, {"call", call}, {"fields", fields}});
  }
  // The next count requests of that kind ("login", "lookup", "any") get the fault instead.
  void Fault(const std::string& on, json spec, int count = 1) {
    spec["cmd"] = "fault";
    spec["on"] = on;
    spec["count"] = count;
    Send(spec);
  }
  void Expire() { Send({{"cmd", "expire"}}); }
  void Release() { Send({{"cmd", "release"}}); }
  void Encoding(const std::string& name) { Send({{"cmd", "encoding"}, {"name", name}}); }

  // Every request seen so far. The stand-in reports a request before it answers, so after a
  // round trip of a command every answered request is in.
  std::vector<json> Requests(const std::string& kind = "") {
    Send({{"cmd", "sync"}});
    std::vector<json> out;
    for (auto& e : proc_.Events("request"))
      if (kind.empty() || e.value("kind", "") == kind) out.push_back(e);
    return out;
  }
  size_t Count(const std::string& kind) { return Requests(kind).size(); }
  // Waits for the next request of that kind not waited for before.
  bool WaitRequest(const std::string& kind) {
    return proc_.WaitEvent("request", [&](const json& e) { return e.value("kind", "") == kind; }).has_value();
  }

 private:
  PythonProcess proc_;
};

// A folder with a self-signed server.pem/server.key for 127.0.0.1 that no test CA vouches for.
inline std::string SelfSignedCertDir() {
  static const std::string dir = [] {
    auto d = std::filesystem::path(TestCADir()) / "self-signed";
    std::filesystem::create_directories(d);
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                      (d / "server.key").string() + "' -out '" + (d / "server.pem").string() +
                      "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? d.string() : std::string();
  }();
  return dir;
}

}  // namespace velt::testing
