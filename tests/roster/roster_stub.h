// The award roster stand-in (tests/roster/roster_stub.py) from C++, and the pages a test
// serves from it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "roster/download.h"
#include "roster/rosters.h"
#include "stubs/https_stub.h"
#include "stubs/python_process.h"

namespace velt::testing {

struct RosterPage {
  std::string path;  // "/awards/kestrel/kestrel.txt"
  int status = 200;
  std::string body;
  std::string lastModified;  // HTTP date; empty sends none
  size_t fill = 0;           // when not 0: a body of that many "x" instead
};

class RosterStub {
 public:
  using json = nlohmann::json;

  RosterStub()
      : proc_("roster/roster_stub.py", {"--cert", TestCADir() + "/server.pem", "--key", TestCADir() + "/server.key"}) {}

  int Port() const { return proc_.Port(); }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(Port()) + "/"; }
  roster::Source Source() const {
    roster::Source s;
    s.baseURL = Base();
    s.caFile = TestCAFile();
    s.timeout = std::chrono::seconds(15);
    return s;
  }

  json Send(json cmd) {
    std::string name = cmd["cmd"];
    proc_.Command(cmd.dump());
    auto e = proc_.WaitEvent("done", [&](const json& ev) { return ev.value("cmd", "") == name; });
    return e ? *e : json();
  }
  void Serve(const std::vector<RosterPage>& pages) {
    json list = json::array();
    for (const auto& p : pages)
      list.push_back({{"path", p.path}, {"status", p.status}, {"body", p.body},
                      {"lastModified", p.lastModified.empty() ? json() : json(p.lastModified)}, {"fill", p.fill}});
    Send({{"cmd", "pages"}, {"pages", list}});
  }
  void Delay(double seconds) { Send({{"cmd", "delay"}, {"seconds", seconds}}); }
  // The most requests served at once since the last call.
  int MaxInFlight() { return Send({{"cmd", "stats"}}).value("maxInFlight", -1); }

  // Every request answered so far (the stand-in reports each before answering it).
  std::vector<json> Requests() {
    Send({{"cmd", "sync"}});
    return proc_.Events("request");
  }

 private:
  PythonProcess proc_;
};

// "/awards/kestrel/kestrel.txt" for the roster named award.
inline std::string PagePath(std::string_view award) {
  for (const auto& d : roster::kRosterDefs)
    if (d.Award == award) return "/" + std::string(d.URL);
  return {};
}

// A page of n holders: member numbers 1000.. (or calls K1AA..) with a level and endorsements.
inline std::string PageBody(const roster::RosterDef& def, int n) {
  std::string body = "Level|Call|VELT#|Name|SPC|Date|Cert|Endorsements\n";
  for (int i = 0; i < n; ++i) {
    std::string call = "K" + std::to_string(i % 10) + "A" + std::string(1, static_cast<char>('A' + i % 26)) +
                       std::to_string(i);
    body += std::string(def.Award) + (i % 3 ? "" : " x" + std::to_string(i % 7 + 1)) + "|" + call + "|" +
            std::to_string(1000 + i) + (i % 5 ? "" : "C") + "|Name|ON|2024-01-01|" + std::to_string(i) +
            (i % 4 == 0 ? "|40M, 20Mx2" : i % 4 == 1 ? "|" : "") + "\n";
  }
  return body;
}

// All 18 pages with n holders each, every one with the given Last-Modified.
inline std::vector<RosterPage> AllPages(int n, const std::string& lastModified) {
  std::vector<RosterPage> pages;
  for (const auto& d : roster::kRosterDefs) pages.push_back({"/" + std::string(d.URL), 200, PageBody(d, n), lastModified});
  return pages;
}

}  // namespace velt::testing
