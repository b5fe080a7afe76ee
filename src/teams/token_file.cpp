/*
 * Keeps team records in a JSON file and holds none of them in memory between calls. Lookups read
 * and decode the whole file, and every change goes through Mutate, which loads, edits and rewrites
 * it under mu_. ReadSecret and SealText are the two ends of a token's path, opening it on load and
 * sealing it on save. A secret carries its sealed text along, so a save reuses that text instead
 * of sealing again. A failed write is logged and not reported to the caller.
 */
#include "teams/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "credstore/credstore.h"
#include "logger/logger.h"
#include "model/text.h"
#include "util/files.h"

namespace velt::teams {

namespace {

// Keeps sealed tokens apart from every other sealed secret of the program.
constexpr std::string_view kSealLabel = "VeltLogger team token v1";

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

std::string Base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 5 bytes need 4 * 2 + 1 = 9, and the resize to n = 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "TWE=" decodes
  // to n = 3 with one pad character, which leaves the 2 bytes "Ma".
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

struct FileTokenStore::Record {
  // One token as the file holds it: the clear value when it could be opened (or was stored in
  // clear), and the sealed text it was read as, kept so that a token this machine cannot open
  // is written back unchanged.
  struct Secret {
    std::string clear;
    // Empty for a token that was set or read in clear, which tells SealText to seal it. Whoever
    // changes clear must empty this too, or the old token is written back.
    std::string sealedText;
    bool empty() const { return clear.empty() && sealedText.empty(); }
  };

  std::map<std::string, Secret> tokens;  // by upper-case callsign
  Secret single;                         // from files written before tokens per callsign
  // Set by rejectToken and cleared by SetToken. It keeps a record listed even when no token is
  // left.
  bool rejoin = false;
  std::string name;
  std::string station;
  std::string lastUsed;

  bool listed() const { return !tokens.empty() || !single.empty() || rejoin; }
};

namespace {

using Record = FileTokenStore::Record;
using Secret = Record::Secret;
using Teams = std::map<std::string, Record>;

// A string without the prefix is taken as a clear token. With the prefix, sealedText is set first
// and clear is filled in only if both the base64 and the envelope open, so a failure still leaves
// the sealed text to write back.
Secret ReadSecret(const json& v, const std::vector<std::string>& idFiles) {
  if (!v.is_string()) return {};
  const auto& s = v.get_ref<const std::string&>();
  std::string_view prefix = kSealedTokenPrefix;
  if (!s.starts_with(prefix)) return Secret{s, ""};
  Secret out{"", s};
  if (auto env = Unbase64(std::string_view(s).substr(prefix.size()))) {
    if (auto clear = credstore::OpenSecret(*env, kSealLabel, idFiles)) out.clear = std::move(*clear);
    OPENSSL_cleanse(env->data(), env->size());
  }
  return out;
}

// Reads the plain fields name, station and lastUsed, not tokens; a missing field and one of the
// wrong type both give "".
std::string ReadTokenText(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What could be decoded: a file that is not JSON gives nothing, a field of the wrong type is
// left out.
Teams DecodeToken(const std::string& text, const std::vector<std::string>& idFiles) {
  Teams teams;
  // With exceptions turned off, a parse error yields a discarded value, which the next line tests.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return teams;
  auto all = doc.find("teams");
  if (all == doc.end() || !all->is_object()) return teams;
  for (const auto& [code, r] : all->items()) {
    if (!r.is_object()) continue;
    // Each save rewrites the file from these records, so a new field has to be added both here and
    // in Encode or it is lost at the next change.
    Record rec;
    if (auto t = r.find("tokens"); t != r.end() && t->is_object())
      for (const auto& [call, v] : t->items()) {
        Secret s = ReadSecret(v, idFiles);
        if (!s.empty()) rec.tokens[call] = std::move(s);
      }
    if (auto t = r.find("token"); t != r.end()) rec.single = ReadSecret(*t, idFiles);
    if (auto t = r.find("rejoin"); t != r.end() && t->is_boolean()) rec.rejoin = t->get<bool>();
    rec.name = ReadTokenText(r, "name");
    rec.station = ReadTokenText(r, "station");
    rec.lastUsed = ReadTokenText(r, "lastUsed");
    teams[code] = std::move(rec);
  }
  return teams;
}

// Returns the text already held if there is one, so a token is sealed once and one that could not
// be opened passes through untouched.
std::expected<std::string, std::string> SealText(Secret& s, const std::vector<std::string>& idFiles) {
  if (!s.sealedText.empty()) return s.sealedText;
  auto env = credstore::SealSecret(s.clear, kSealLabel, idFiles);
  if (!env) return std::unexpected(env.error().message);
  s.sealedText = kSealedTokenPrefix + Base64(*env);
  return s.sealedText;
}

std::expected<std::string, std::string> Encode(Teams& teams, const std::vector<std::string>& idFiles) {
  ojson all = ojson::object();
  for (auto& [code, rec] : teams) {
    ojson r = ojson::object();
    if (!rec.tokens.empty()) {
      ojson toks = ojson::object();
      for (auto& [call, s] : rec.tokens) {
        auto sealed = SealText(s, idFiles);
        // One token that cannot be sealed gives up the whole encoding; SaveTeams then writes
        // nothing and the file stays as it was.
        if (!sealed) return std::unexpected(sealed.error());
        toks[call] = *sealed;
      }
      r["tokens"] = std::move(toks);
    }
    if (!rec.single.empty()) {
      auto sealed = SealText(rec.single, idFiles);
      if (!sealed) return std::unexpected(sealed.error());
      r["token"] = *sealed;
    }
    if (rec.rejoin) r["rejoin"] = true;
    if (!rec.name.empty()) r["name"] = rec.name;
    if (!rec.station.empty()) r["station"] = rec.station;
    if (!rec.lastUsed.empty()) r["lastUsed"] = rec.lastUsed;
    all[code] = std::move(r);
  }
  ojson doc = ojson::object();
  doc["teams"] = std::move(all);
  // Invalid UTF-8, for instance in a team name, is written as the replacement character; the
  // default handler would throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

bool ReadWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is no error, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Replaces the store in one step.
void WriteFile(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    // The error is ignored here because the mkdir below then fails as well and is logged. The last
    // folder is left to mkdir so that it is created with mode 0700; a folder that already exists
    // keeps its mode.
    if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      logger::Printf("teams: token store mkdir failed: mkdir {}: {}", dir.string(), std::strerror(errno));
      return;
    }
  }
  // The temporary file is made new with mode 0600: the tokens are never readable by others.
  if (auto w = util::WriteFileAtomic(path, text, 0600); !w) {
    if (w.error().op == "rename")
      logger::Printf("teams: token store rename failed: {}", w.error().message);
    else
      logger::Printf("teams: token store write failed: {}", w.error().message);
  }
}

// The call must already be in upper case, as the keys are. The single token goes only when the
// call had none of its own, so it takes a second delete to remove both.
void DropToken(Record& rec, const std::string& call) {
  if (rec.tokens.erase(call) == 0) rec.single = {};
}

Teams LoadTeams(const FileTokenStore::Options& o) {
  std::string text;
  if (!ReadWhole(o.path, text)) return {};
  return DecodeToken(text, o.machineIdFiles);
}

void SaveTeams(const FileTokenStore::Options& o, Teams& teams) {
  auto text = Encode(teams, o.machineIdFiles);
  if (!text) {
    logger::Printf("teams: token store not written: {}", text.error());
    return;
  }
  WriteFile(o.path, *text);
}

}  // namespace

FileTokenStore::FileTokenStore(Options options) : options_(std::move(options)) {
  if (options_.machineIdFiles.empty()) options_.machineIdFiles = credstore::DefaultMachineIdFiles();
}

namespace {

// Holds the lock from load to save, so that two changes cannot both start from the same file
// content and lose one of them. The file is rewritten even when change returns early, which also
// seals tokens that were still in clear.
template <class F>
void Mutate(util::Mutex& mu, const FileTokenStore::Options& o, F&& change) {
  util::MutexLock lock(mu);
  Teams teams = LoadTeams(o);
  change(teams);
  SaveTeams(o, teams);
}

// Falls back to the system clock when no clock was given, and cuts the time to whole seconds.
std::string Stamp(const std::function<TimePoint()>& now) {
  TimePoint t = now ? now() : TimePoint(std::chrono::system_clock::now());
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
}

}  // namespace

void FileTokenStore::DeleteToken(const std::string& code, const std::string& call) {
  Mutate(mu_, options_, [&](Teams& teams) {
    auto it = teams.find(code);
    if (it == teams.end()) return;
    DropToken(it->second, model::AsciiUpper(call));
    // Another call's token, the single token or the rejoin mark keeps the record; a name or
    // station alone does not.
    if (!it->second.listed()) teams.erase(it);
  });
}

void FileTokenStore::SetToken(const std::string& code, const std::string& call, const std::string& token) {
  std::string stamp = Stamp(options_.now);
  Mutate(mu_, options_, [&](Teams& teams) {
    Record& rec = teams[code];
    rec.tokens[model::AsciiUpper(call)] = Secret{token, ""};
    // The test for an empty clear value matters: a single token that could not be opened has clear
    // == "" and would otherwise match an empty token and be dropped.
    if (!rec.single.clear.empty() && rec.single.clear == token) rec.single = {};
    rec.rejoin = false;
    rec.lastUsed = stamp;
  });
}

std::string FileTokenStore::Token(const std::string& code, const std::string& call) {
  util::MutexLock lock(mu_);
  Teams teams = LoadTeams(options_);
  auto it = teams.find(code);
  if (it == teams.end()) return {};
  // A token of the call's own that cannot be opened on this machine counts as absent here, so the
  // single token is tried next.
  if (auto t = it->second.tokens.find(model::AsciiUpper(call)); t != it->second.tokens.end() && !t->second.clear.empty())
    return t->second.clear;
  return it->second.single.clear;
}

void FileTokenStore::rejectToken(const std::string& code, const std::string& call, const std::string& token) {
  // An empty token would equal the clear value of a secret that could not be opened and delete it.
  if (token.empty()) return;
  Mutate(mu_, options_, [&](Teams& teams) {
    auto it = teams.find(code);
    if (it == teams.end()) return;
    Record& rec = it->second;
    std::string c = model::AsciiUpper(call);
    auto own = rec.tokens.find(c);
    // Comparing the values protects a newer token from a late refusal: if "A" is refused after "B"
    // was stored, nothing is removed.
    if (own != rec.tokens.end() && own->second.clear == token) {
      rec.tokens.erase(own);
    } else if (own == rec.tokens.end() && rec.single.clear == token) {
      // the single token was refused; nothing of the call's own to remove
    } else {
      return;
    }
    // Cleared in both cases, so that Token cannot fall back to it after the call's own token is
    // gone.
    rec.single = {};
    rec.rejoin = true;
  });
}

void FileTokenStore::forget(const std::string& code) {
  Mutate(mu_, options_, [&](Teams& teams) { teams.erase(code); });
}

void FileTokenStore::setMeta(const std::string& code, const std::string& name, const std::string& station) {
  Mutate(mu_, options_, [&](Teams& teams) {
    auto it = teams.find(code);
    if (it == teams.end()) return;
    if (!name.empty()) it->second.name = name;
    if (!station.empty()) it->second.station = station;
  });
}

std::vector<std::string> FileTokenStore::tokenCalls(const std::string& code) {
  util::MutexLock lock(mu_);
  Teams teams = LoadTeams(options_);
  std::vector<std::string> calls;
  // Tokens that cannot be opened are counted too, so Token may still return "" for a call in this
  // list.
  if (auto it = teams.find(code); it != teams.end())
    for (const auto& [call, s] : it->second.tokens) calls.push_back(call);
  return calls;
}

std::vector<TeamsKnownTeam> FileTokenStore::list() {
  struct Row {
    TeamsKnownTeam team;
    TimePoint used;
  };
  std::vector<Row> rows;
  {
    util::MutexLock lock(mu_);
    Teams teams = LoadTeams(options_);
    // A missing or unreadable lastUsed becomes the clock's epoch, which puts the team behind those
    // with a later stamp. Only the reading needs the lock; sorting works on copies.
    for (const auto& [code, rec] : teams)
      if (rec.listed())
        rows.push_back(Row{{code, rec.name, rec.station}, ParseRFC3339(rec.lastUsed).value_or(TimePoint{})});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.used != b.used ? a.used > b.used : a.team.name < b.team.name;
  });
  std::vector<TeamsKnownTeam> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.team));
  return out;
}

}  // namespace velt::teams
