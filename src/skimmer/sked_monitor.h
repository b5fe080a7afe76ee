// The club sked page: members log in to show they are on the air, each with a free-text
// status and a grid square. The monitor reads the page's status feed and reports the logged-in
// stations the operator wants to hear about (needed for a goal, needing the operator, a Q7X
// area during the special-event month, a friend), one line per fact. It also offers the page's
// grid look-up and reads a frequency or band out of a status text.
//
// Status feed, GET /get-status-gridsquare.php: one [call, status, grid] row per login
//   [["W1ABC", "7.055 cq velt", "FN42"], ["N2XYZ", "QRT", ""]]
// Grid look-up, GET /get-gridsquare.php?callsign=W1ABC:
//   {"callsign": "W1ABC", "gridSquare": "FN42ab"}
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient/http_client.h"
#include "skimmer/spot_processor.h"

namespace velt::skimmer {

inline constexpr std::string_view kDefaultSkedBaseURL = "https://sked.veltclub.org";
inline constexpr std::uint64_t kSkedFeedMaxBytes = 4ull << 20;
inline constexpr std::uint64_t kSkedGridMaxBytes = 64ull << 10;

// Where the sked page lives (a setting; empty means the built-in address) and the program's
// shared HTTP client. Both requests use HTTPS with verified certificates.
struct SkedSite {
  std::string baseURL;
  std::shared_ptr<httpclient::Client> client;
};

struct SkedLogin {
  std::string Callsign;  // as received
  std::string Status;    // as received
  std::string Grid;      // trimmed
};

struct SkedHitData {
  std::vector<std::string> Report;
  std::string Grid;
};

struct SkedHit {
  std::string Callsign;  // the base call
  std::vector<std::string> Report;
  std::string Output;  // "1504Z W1ABC  report; lines"
  std::string Grid;
};

struct SkedPoll {
  std::vector<SkedLogin> logins;
  std::vector<SkedHit> hits;
};

class SkedMonitor {
 public:
  SkedMonitor(Config config, std::shared_ptr<SpotProcessor> spotProcessor, SkedSite site);

  // One poll: fetch, evaluate, format.
  std::expected<SkedPoll, std::string> FetchAndProcess();
  std::expected<std::vector<SkedLogin>, std::string> FetchLogins();
  // Base call to its report, for the logins worth reporting.
  std::map<std::string, SkedHitData> ProcessLogins(const std::vector<SkedLogin>& logins);
  // The operator's own status (trimmed), when logged in.
  std::optional<std::string> MyStatus(const std::vector<SkedLogin>& logins) const;

  const SpotProcessor& spotProcessor() const { return *sp_; }

 private:
  std::vector<std::string> processLogin(const std::string& call, const std::string& status);
  void processSpecialEvent(const std::string& prefix, const std::string& area,
                           const std::string& status, std::vector<std::string>& needed) const;

  const Config config_;
  const std::shared_ptr<SpotProcessor> sp_;
  const SkedSite site_;
};

std::shared_ptr<SkedMonitor> NewExportedSkedMonitor(Config config, std::shared_ptr<SpotProcessor> spotProcessor,
                                                    SkedSite site);

// The feed's rows: a JSON null is no logins; empty rows are skipped, short ones leave fields
// empty, further elements are ignored.
std::expected<std::vector<SkedLogin>, std::string> parseSkedLogins(std::string_view body);

// The sked page's grid for one call (trimmed, upper-cased); an empty call asks nothing.
std::expected<std::string, std::string> FetchGridsquare(const SkedSite& site, std::string_view call);

// A frequency token of a status in kHz: "14.050.5" -> 14050.5, "14050" -> 14050,
// "14050.5" -> 14050.5, "14.05" -> 14050; 0 when unreadable.
double parseStatusFreqTokenKHz(std::string_view token);
// The first frequency token of the status that lies in an enabled band, in kHz; 0 when none.
double ExportedStatusFreqKHz(std::string_view status);
// That token's band as "%dM" ("20M"); empty when none.
std::string extractBandFromStatus(std::string_view status);

}  // namespace velt::skimmer
