#include "membership/member_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "model/member_numbers.h"

namespace velt::membership {
namespace {

constexpr std::array<std::uint8_t, 12> kKey = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8,
                                               0x6b, 0x21, 0xf4, 0x8d, 0x3e, 0xb7};

template <class Bytes>
void Scramble(Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<typename Bytes::value_type>(static_cast<std::uint8_t>(bytes[i]) ^ kKey[i % kKey.size()]);
}

enum class Field { VELT, VELTNr, Call, Name, QTH, SPC, OtherCalls, DXCode, DXEntity, JoinDate, KestDate,
                   OsprDate, Tx8Date, FalDate, Status, LastName, Unknown };
constexpr std::array<std::string_view, 16> kFieldNames = {
    "VELT", "VELTNr", "Call", "Name", "QTH", "SPC", "OtherCalls", "DXCode", "DXEntity",
    "JoinDate", "KestDate", "OsprDate", "Tx8Date", "FalDate", "Status", "LastName"};

Field FieldOf(std::string_view name) {
  for (size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  return Field::Unknown;
}

void SetField(Member& m, Field f, std::string&& v) {
  switch (f) {
    case Field::VELT: m.VELT = std::move(v); break;
    case Field::VELTNr: m.VELTNr = std::move(v); break;
    case Field::Call: m.Call = std::move(v); break;
    case Field::Name: m.Name = std::move(v); break;
    case Field::QTH: m.QTH = std::move(v); break;
    case Field::SPC: m.SPC = std::move(v); break;
    case Field::OtherCalls: m.OtherCalls = std::move(v); break;
    case Field::DXCode: m.DXCode = model::NormalizeNumber(v); break;
    case Field::DXEntity: m.DXEntity = std::move(v); break;
    case Field::JoinDate: m.JoinDate = ParseRosterDate(v); break;
    case Field::KestDate: m.KestDate = ParseRosterDate(v); break;
    case Field::OsprDate: m.OsprDate = ParseRosterDate(v); break;
    case Field::Tx8Date: m.Tx8Date = ParseRosterDate(v); break;
    case Field::FalDate: m.FalDate = ParseRosterDate(v); break;
    case Field::Status: m.Status = std::move(v); break;
    case Field::LastName: m.LastName = std::move(v); break;
    case Field::Unknown: break;
  }
}

// Reads the record straight into a roster, without building a document first. Fields it
// does not know are skipped; nesting deeper than the record ever has is refused.
class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;
  MemberDB db;
  bool rootSeen = false;
  std::string error;
  bool badIndex = false;

  bool null() override { return Scalar(); }
  bool boolean(bool v) override {
    if (skip_ == 0 && state_ == State::Ambiguous && inTable_) {
      if (v) db.AmbiguousOthers.insert(key_);
      return true;
    }
    return Scalar();
  }
  bool number_integer(number_integer_t v) override { return Int(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return Int(v > static_cast<number_unsigned_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }

  bool string(string_t& v) override {
    if (skip_ > 0) return true;
    if (state_ == State::Member) {
      SetField(current_, field_, std::move(v));
      field_ = Field::Unknown;
      return true;
    }
    if (state_ == State::OtherCalls && inTable_) {
      db.OtherCalls[key_] = std::move(v);
      return true;
    }
    return Scalar();
  }

  bool start_object(std::size_t) override {
    if (skip_ > 0 || Unexpected()) return Enter();
    switch (state_) {
      case State::Start: state_ = State::Root; rootSeen = true; return true;
      case State::MembersArray: state_ = State::Member; current_ = Member{}; return true;
      case State::ByCall: case State::ByVELT: case State::OtherCalls: case State::Ambiguous:
        if (!inTable_) { inTable_ = true; return true; }
        return Enter();
      default: return Enter();
    }
  }
  bool end_object() override {
    if (skip_ > 0) return Leave();
    if (state_ == State::Member) {
      db.Members.push_back(std::move(current_));
      state_ = State::MembersArray;
    } else if (inTable_) {
      inTable_ = false;
      state_ = State::Root;
    } else if (state_ == State::Root) {
      state_ = State::Done;
    }
    return true;
  }
  bool start_array(std::size_t n) override {
    if (skip_ > 0) return Enter();
    if (state_ == State::MembersPending) {
      state_ = State::MembersArray;
      // The count comes from the file: never trust it further than its own size allows.
      db.Members.reserve(std::min<std::size_t>(n, 1 << 16));
      return true;
    }
    return Enter();
  }
  bool end_array() override {
    if (skip_ > 0) return Leave();
    if (state_ == State::MembersArray) state_ = State::Root;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (state_ == State::Root) {
      if (k == "Members") state_ = State::MembersPending;
      else if (k == "ByCall") state_ = State::ByCall;
      else if (k == "ByVELT") state_ = State::ByVELT;
      else if (k == "OtherCalls") state_ = State::OtherCalls;
      else if (k == "AmbiguousOthers") state_ = State::Ambiguous;
      else state_ = State::RootUnknown;
      inTable_ = false;
      return true;
    }
    if (state_ == State::Member) field_ = FieldOf(k);
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  enum class State { Start, Root, RootUnknown, MembersPending, MembersArray, Member, ByCall, ByVELT, OtherCalls, Ambiguous, Done };

  // A value at the root level that is not one of the tables ends the pending field.
  bool Unexpected() const { return state_ == State::Done || state_ == State::RootUnknown || state_ == State::MembersPending; }

  bool Enter() {
    if (++skip_ > 16) {
      error = "record nested too deeply";
      return false;
    }
    return true;
  }
  bool Leave() {
    --skip_;
    if (skip_ == 0) AfterValue();
    return true;
  }
  void AfterValue() {
    if (state_ == State::RootUnknown || state_ == State::MembersPending) state_ = State::Root;
    else if (!inTable_ && (state_ == State::ByCall || state_ == State::ByVELT || state_ == State::OtherCalls || state_ == State::Ambiguous)) state_ = State::Root;
  }
  bool Scalar() {
    if (skip_ > 0) return true;
    if (state_ == State::Member) field_ = Field::Unknown;
    if (!inTable_) AfterValue();
    return true;
  }
  bool Int(std::int64_t v) {
    if (skip_ > 0) return true;
    if (inTable_ && (state_ == State::ByCall || state_ == State::ByVELT)) {
      if (v < 0 || v > INT32_MAX) badIndex = true;
      (state_ == State::ByCall ? db.ByCall : db.ByVELT)[key_] = v < 0 || v > INT32_MAX ? -1 : static_cast<int>(v);
      return true;
    }
    return Scalar();
  }

  State state_ = State::Start;
  bool inTable_ = false;
  int skip_ = 0;
  Member current_;
  Field field_ = Field::Unknown;
  std::string key_;
};

// Every position must name the member whose key it is; otherwise the indexes are rebuilt.
bool IndexesFit(const MemberDB& db) {
  if (db.ByCall.empty() && !db.Members.empty()) return false;
  for (const auto& [call, pos] : db.ByCall)
    if (pos < 0 || pos >= db.Count() || db.Members[static_cast<size_t>(pos)].Call != call) return false;
  for (const auto& [nr, pos] : db.ByVELT)
    if (pos < 0 || pos >= db.Count() || db.Members[static_cast<size_t>(pos)].VELTNr != nr) return false;
  return true;
}

}  // namespace

std::expected<void, std::string> SaveMemberCache(const MemberDB& db, const std::filesystem::path& path) {
  using json = nlohmann::json;
  std::vector<std::uint8_t> bytes;
  try {
    json members = json::array();
    for (const auto& m : db.Members) {
      members.push_back(json{{"VELT", m.VELT}, {"VELTNr", m.VELTNr}, {"Call", m.Call}, {"Name", m.Name},
                             {"QTH", m.QTH}, {"SPC", m.SPC}, {"OtherCalls", m.OtherCalls}, {"DXCode", m.DXCode},
                             {"DXEntity", m.DXEntity}, {"JoinDate", FormatRosterDate(m.JoinDate)},
                             {"KestDate", FormatRosterDate(m.KestDate)}, {"OsprDate", FormatRosterDate(m.OsprDate)},
                             {"Tx8Date", FormatRosterDate(m.Tx8Date)}, {"FalDate", FormatRosterDate(m.FalDate)},
                             {"Status", m.Status}, {"LastName", m.LastName}});
    }
    json ambiguous = json::object();
    for (const auto& c : db.AmbiguousOthers) ambiguous[c] = true;
    json wire = {{"Members", std::move(members)},
                 {"ByCall", db.ByCall},
                 {"ByVELT", db.ByVELT},
                 {"OtherCalls", db.OtherCalls},
                 {"AmbiguousOthers", std::move(ambiguous)}};
    bytes = json::to_msgpack(wire);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("membership: encode cache: ") + e.what());
  }
  Scramble(bytes);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("membership: write cache: " + std::string(std::strerror(errno)));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected("membership: write cache: " + std::string(std::strerror(err)));
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected("membership: write cache: " + std::string(std::strerror(errno)));
  return {};
}

std::expected<MemberDB, std::string> DecodeMemberCache(std::string bytes) {
  Scramble(bytes);
  Reader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::msgpack);
  } catch (const std::exception& e) {
    reader.error = e.what();
  }
  if (!ok || !reader.rootSeen)
    return std::unexpected("membership: decode cache: " + (reader.error.empty() ? std::string("not a member cache") : reader.error));
  MemberDB db = std::move(reader.db);
  if (reader.badIndex || !IndexesFit(db)) db.RebuildIndexes();
  return db;
}

std::expected<MemberDB, std::string> LoadMemberCache(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("membership: open " + path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("membership: read " + path.string());
  return DecodeMemberCache(std::move(bytes));
}

void to_json(nlohmann::json& j, const FileStatus& s) {
  j = nlohmann::json{{"filePath", s.FilePath}, {"exists", s.Exists}, {"ageDays", s.AgeDays}, {"isStale", s.IsStale}};
  if (!s.ModTime.empty()) j["modTime"] = s.ModTime;
  if (s.Size != 0) j["size"] = s.Size;
}

std::expected<FileStatus, std::string> GetFileStatus(const std::filesystem::path& path, int staleDays) {
  FileStatus st;
  st.FilePath = path.string();
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    if (errno == ENOENT) return st;
    return std::unexpected("membership: stat " + path.string() + ": " + std::strerror(errno));
  }
  st.Exists = true;
  st.Size = static_cast<std::int64_t>(sb.st_size);
  std::tm tm{};
  time_t mt = sb.st_mtim.tv_sec;
  localtime_r(&mt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  st.ModTime = buf;
  using namespace std::chrono;
  auto modified = system_clock::time_point{seconds{sb.st_mtim.tv_sec} + nanoseconds{sb.st_mtim.tv_nsec}};
  auto hoursElapsed = duration_cast<hours>(system_clock::now() - modified).count();
  st.AgeDays = static_cast<int>(hoursElapsed / 24);
  st.IsStale = st.AgeDays >= staleDays;
  return st;
}

}  // namespace velt::membership
