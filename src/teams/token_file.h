// The file that remembers team memberships: "teams.json" in the data directory's "Teams"
// folder, one record per team code with a token per callsign. Tokens are credentials: every
// token is sealed under this machine's key before it is written, and no token ever reaches a
// log line. A token that the file holds in clear text is still read, and is sealed when the
// file is next written.
//
//   {
//     "teams": {
//       "K7QX2M": {
//         "tokens": {
//           "W1AW": "sealed:v1:VkxRUlo..."
//         },
//         "name": "Night Owls",
//         "station": "W1AW",
//         "lastUsed": "2025-01-04T20:15:00Z"
//       }
//     }
//   }
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "teams/frames.h"
#include "teams/token_store.h"
#include "util/thread_annotations.h"

namespace velt::teams {

inline constexpr const char* kTeamsFolderName = "Teams";
inline constexpr const char* kTokenFileName = "teams.json";
// The start of a sealed token's text; what follows is the sealed envelope in base64.
inline constexpr const char* kSealedTokenPrefix = "sealed:v1:";

// A remembered team as the windows list it.
struct TeamsKnownTeam {
  std::string code;
  std::string name;
  std::string station;
  bool operator==(const TeamsKnownTeam&) const = default;
};

class FileTokenStore final : public TokenStore {
 public:
  struct Options {
    std::string path;                         // the file; its folder is created 0700 when missing
    std::function<TimePoint()> now;           // the application clock, for lastUsed
    std::vector<std::string> machineIdFiles;  // empty: the system's machine id
  };
  explicit FileTokenStore(Options options);

  // Drops the call's token (or else the single token); the record goes when nothing keeps it.
  void DeleteToken(const std::string& code, const std::string& call) override;
  // Stores the call's token, drops an equal single token, clears the rejoin mark, stamps lastUsed.
  void SetToken(const std::string& code, const std::string& call, const std::string& token) override;
  // The call's token, else the team's single token, else "".
  std::string Token(const std::string& code, const std::string& call) override;

  // The relay refused this token: drop it, clear the single token and mark the team for a
  // rejoin without a token. Nothing changes when the token is not the one stored.
  void rejectToken(const std::string& code, const std::string& call, const std::string& token);
  void forget(const std::string& code);
  // Sets the non-empty ones of name and station on an existing record.
  void setMeta(const std::string& code, const std::string& name, const std::string& station);
  // The calls with a token of their own, in ascending order.
  std::vector<std::string> tokenCalls(const std::string& code);
  // Every remembered team, most recently used first, ties by name.
  std::vector<TeamsKnownTeam> list();

  const std::string& Path() const { return options_.path; }

  struct Record;

 private:
  Options options_;
  util::Mutex mu_;  // every access to the file
};

}  // namespace velt::teams
