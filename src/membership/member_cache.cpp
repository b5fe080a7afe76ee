#include "membership/member_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/member_numbers.h"
#include "util/huge_pages.h"
#include "util/files.h"

namespace velt::membership {
namespace {

constexpr std::array<std::uint8_t, 12> kKey = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8,
                                               0x6b, 0x21, 0xf4, 0x8d, 0x3e, 0xb7};

// XORs every byte with the key, 24 bytes (two keys) a step; at is the position of data's first
// byte in the whole file, so a file may be unscrambled piece by piece.
void Scramble(void* data, size_t size, size_t at = 0) {
  const size_t shift0 = at % kKey.size();
  std::array<uint64_t, 3> words{};
  for (size_t i = 0; i < 24; ++i) {
    const unsigned shift = std::endian::native == std::endian::little ? 8 * (i % 8) : 56 - 8 * (i % 8);
    words[i / 8] |= uint64_t{kKey[(shift0 + i) % 12]} << shift;
  }
  auto* p = static_cast<unsigned char*>(data);
  size_t i = 0;
  for (; i + 24 <= size; i += 24) {
    for (size_t k = 0; k < 3; ++k) {
      uint64_t v;
      std::memcpy(&v, p + i + 8 * k, 8);
      v ^= words[k];
      std::memcpy(p + i + 8 * k, &v, 8);
    }
  }
  for (; i < size; ++i) p[i] ^= kKey[(shift0 + i) % kKey.size()];
}

enum class Field { VELT, VELTNr, Call, Name, QTH, SPC, OtherCalls, DXCode, DXEntity, JoinDate, KestDate,
                   OsprDate, Tx8Date, FalDate, Status, LastName, Unknown };
constexpr std::array<std::string_view, 16> kFieldNames = {
    "VELT", "VELTNr", "Call", "Name", "QTH", "SPC", "OtherCalls", "DXCode", "DXEntity",
    "JoinDate", "KestDate", "OsprDate", "Tx8Date", "FalDate", "Status", "LastName"};

// The field a name gives: its length and first letter tell the one name it can be.
Field FieldOf(std::string_view name) {
  static constexpr auto kByShape = [] {
    std::array<std::array<Field, 26>, 11> t{};
    for (auto& row : t) row.fill(Field::Unknown);
    for (size_t i = 0; i < kFieldNames.size(); ++i) t[kFieldNames[i].size()][kFieldNames[i][0] - 'A'] = static_cast<Field>(i);
    return t;
  }();
  if (name.size() >= kByShape.size() || name.empty() || name[0] < 'A' || name[0] > 'Z') return Field::Unknown;
  const Field f = kByShape[name.size()][static_cast<size_t>(name[0] - 'A')];
  if (f == Field::Unknown) return f;
  const std::string_view want = kFieldNames[static_cast<size_t>(f)];
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] != want[i]) return Field::Unknown;
  return f;
}

void SetField(Member& m, Field f, std::string_view v) {
  switch (f) {
    case Field::VELT: m.VELT = v; break;
    case Field::VELTNr: m.VELTNr = v; break;
    case Field::Call: m.Call = v; break;
    case Field::Name: m.Name = v; break;
    case Field::QTH: m.QTH = v; break;
    case Field::SPC: m.SPC = v; break;
    case Field::OtherCalls: m.OtherCalls = v; break;
    case Field::DXCode: m.DXCode = model::NormalizeNumber(v); break;
    case Field::DXEntity: m.DXEntity = v; break;
    case Field::JoinDate: m.JoinDate = ParseRosterDate(v); break;
    case Field::KestDate: m.KestDate = ParseRosterDate(v); break;
    case Field::OsprDate: m.OsprDate = ParseRosterDate(v); break;
    case Field::Tx8Date: m.Tx8Date = ParseRosterDate(v); break;
    case Field::FalDate: m.FalDate = ParseRosterDate(v); break;
    case Field::Status: m.Status = v; break;
    case Field::LastName: m.LastName = v; break;
    case Field::Unknown: break;
  }
}

// One MessagePack value's head: its type and, for scalars and texts, the value itself. A text
// stays readable until the reader reads on.
struct Value {
  enum Kind { Nil, Bool, Int, Uint, Float, Text, Bytes, List, Map } kind = Nil;
  bool flag = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string_view text;
  uint64_t count = 0;  // entries of a list or map
};

enum class Table { Members, ByCall, ByVELT, OtherCalls, AmbiguousOthers, Unknown };

Table TableOf(std::string_view key) {
  if (key == "Members") return Table::Members;
  if (key == "ByCall") return Table::ByCall;
  if (key == "ByVELT") return Table::ByVELT;
  if (key == "OtherCalls") return Table::OtherCalls;
  if (key == "AmbiguousOthers") return Table::AmbiguousOthers;
  return Table::Unknown;
}

// Reads the record straight into a roster without building a document first. It reads the
// record the writer makes and what any MessagePack writer could put around it: fields it does
// not know and values of other types are skipped, nesting deeper than the record ever has is
// refused, and so are broken or trailing bytes and a record that is not a map.
//
// A file is read piece by piece into one window that is reused and unscrambled as it comes in:
// a whole cache of tens of thousands of members would otherwise fill megabytes of fresh memory,
// and every fresh page costs a fault. Bytes already in memory are read in place.
class Reader {
 public:
  // Over bytes already unscrambled.
  explicit Reader(std::string_view bytes) : b_(bytes), size_(bytes.size()) {}
  // Over a file of about size bytes (it may have changed since).
  Reader(int fd, uint64_t size) : fd_(fd), size_(size), buf_(kWindow) {}

  std::expected<MemberDB, std::string> Read() {
    Value root;
    if (!next(root)) return fail();
    if (root.kind != Value::Map) {
      if (!skip(root, 1)) return fail();
      if (!atEnd()) return fail("bytes after the record");
      return fail("not a member cache");
    }
    for (uint64_t k = 0; k < root.count; ++k) {
      std::string_view key;
      Value v;
      if (!nextKey(key)) return fail();
      const Table table = TableOf(key);  // the key's bytes may move once the value is read
      if (!next(v)) return fail();
      bool ok;
      switch (table) {
        case Table::Members: ok = members(v); break;
        case Table::ByCall: ok = positions(v, db_.ByCall, &MemberDB::SetCallPosition); break;
        case Table::ByVELT: ok = positions(v, db_.ByVELT, &MemberDB::SetNumberPosition); break;
        case Table::OtherCalls: ok = otherCalls(v); break;
        case Table::AmbiguousOthers: ok = ambiguous(v); break;
        default: ok = skip(v, 1); break;
      }
      if (!ok) return fail();
    }
    if (!atEnd()) return fail("bytes after the record");
    return std::move(db_);
  }

  bool badIndex = false;  // a position that is no index
  bool readFailed = false;
  bool tooLarge = false;

 private:
  // At most this many entries are reserved on a count read from the file: the rest grow as read.
  size_t roomFor(uint64_t count) const {
    const uint64_t at = offset();
    const uint64_t left = size_ > at ? size_ - at : 0;
    return static_cast<size_t>(std::min(count, left));
  }

  bool members(const Value& v) {
    if (v.kind != Value::List) return skip(v, 1);
    const size_t want = db_.Members.size() + roomFor(v.count);
    if (want > db_.Members.capacity()) {
      db_.Members.reserve(want);
      util::adviseHugePages(db_.Members.data(), db_.Members.capacity() * sizeof(Member));
    }
    for (uint64_t i = 0; i < v.count; ++i) {
      Value e;
      if (!next(e)) return false;
      if (e.kind != Value::Map) {
        if (!skip(e, 1)) return false;
        continue;
      }
      Member& m = db_.Members.emplace_back();
      for (uint64_t k = 0; k < e.count; ++k) {
        std::string_view key;
        Value f;
        if (!nextKey(key)) return false;
        const Field field = FieldOf(key);
        if (!next(f)) return false;
        if (f.kind == Value::Text) SetField(m, field, f.text);
        else if (!skip(f, 1)) return false;
      }
    }
    return true;
  }

  bool positions(const Value& v, KeyMap<int>& table, void (MemberDB::*set)(std::string_view, int)) {
    if (v.kind == Value::Map) table.reserve(table.size() + roomFor(v.count));
    return entries(v, [&](std::string_view key, const Value& e) {
      if (e.kind != Value::Int && e.kind != Value::Uint) return;
      const int64_t at = e.kind == Value::Int ? e.i : e.u > INT64_MAX ? -1 : static_cast<int64_t>(e.u);
      const bool bad = at < 0 || at > INT32_MAX;
      badIndex = badIndex || bad;
      (db_.*set)(key, bad ? -1 : static_cast<int>(at));
    });
  }

  bool otherCalls(const Value& v) {
    if (v.kind == Value::Map) db_.OtherCalls.reserve(db_.OtherCalls.size() + roomFor(v.count));
    return entries(v, [&](std::string_view key, const Value& e) {
      if (e.kind == Value::Text) db_.SetOtherCall(key, e.text);
    });
  }

  bool ambiguous(const Value& v) {
    return entries(v, [&](std::string_view key, const Value& e) {
      if (e.kind == Value::Bool && e.flag) db_.SetAmbiguous(key);
    });
  }

  // The entries of a table: scalars go to f, nested values are skipped. A table that is no map
  // is skipped whole.
  template <class F>
  bool entries(const Value& v, F&& f) {
    if (v.kind != Value::Map) return skip(v, 1);
    for (uint64_t k = 0; k < v.count; ++k) {
      std::string_view key;
      Value e;
      if (!nextKey(key)) return false;
      std::string owned(key);
      if (!next(e)) return false;
      if (e.kind == Value::List || e.kind == Value::Map) {
        if (!skip(e, 1)) return false;
      } else {
        f(std::string_view(owned), e);
      }
    }
    return true;
  }

  // Skips what follows the head of a value that is not read; depth counts the lists and maps
  // being skipped.
  bool skip(const Value& v, int depth) {
    if (v.kind != Value::List && v.kind != Value::Map) return true;
    if (depth > kMaxDepth) return false;
    for (uint64_t k = 0; k < v.count; ++k) {
      std::string_view key;
      Value e;
      if (v.kind == Value::Map && !nextKey(key)) return false;
      if (!next(e) || !skip(e, depth + 1)) return false;
    }
    return true;
  }

  bool nextKey(std::string_view& key) {
    Value k;
    if (!next(k) || k.kind != Value::Text) return false;
    key = k.text;
    return true;
  }

  uint64_t offset() const { return base_ + p_; }

  // Makes at least n bytes readable at p_, reading on when the window holds fewer. Texts read
  // before may move.
  bool ensure(uint64_t n) { return b_.size() - p_ >= n || refill(n); }

  [[gnu::noinline]] bool refill(uint64_t n) {
    ranOut_ = true;  // unless more is read below
    if (fd_ < 0 || eof_ || readFailed || tooLarge || n > util::kMaxDataFileBytes) return false;
    const size_t keep = b_.size() - p_;
    std::memmove(buf_.data(), buf_.data() + p_, keep);
    base_ += p_;
    p_ = 0;
    size_t have = keep;
    while (have < n) {
      // A long text grows the window as its bytes arrive, so a length no file backs costs nothing.
      if (have == buf_.size()) buf_.resize(2 * buf_.size());
      const ssize_t got = ::read(fd_, buf_.data() + have, buf_.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        readFailed = true;
        break;
      }
      if (got == 0) {
        eof_ = true;
        break;
      }
      Scramble(buf_.data() + have, static_cast<size_t>(got), base_ + have);
      have += static_cast<size_t>(got);
      if (base_ + have > util::kMaxDataFileBytes) {
        tooLarge = true;
        break;
      }
    }
    b_ = std::string_view(buf_.data(), have);
    ranOut_ = have < n;
    return !readFailed && !tooLarge && have >= n;
  }

  bool atEnd() { return !ensure(1) && !readFailed && !tooLarge; }

  // Big-endian unsigned number of n bytes.
  bool number(size_t n, uint64_t& out) {
    if (!ensure(n)) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) out = out << 8 | static_cast<uint8_t>(b_[p_ + i]);
    p_ += n;
    return true;
  }

  bool span(uint64_t n, std::string_view& out) {
    if (!ensure(n)) return false;
    out = b_.substr(p_, static_cast<size_t>(n));
    p_ += static_cast<size_t>(n);
    return true;
  }

  // Passes over n bytes that are not kept, a window at a time.
  bool discard(uint64_t n) {
    while (n > 0) {
      if (p_ == b_.size() && !ensure(1)) return false;
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n, b_.size() - p_));
      p_ += step;
      n -= step;
    }
    return true;
  }

  bool next(Value& v) {
    if (!ensure(1)) return false;
    const auto t = static_cast<uint8_t>(b_[p_++]);
    uint64_t n = 0;
    v = Value{};
    if (t <= 0x7f) {
      v.kind = Value::Uint, v.u = t;
    } else if (t <= 0x8f) {
      v.kind = Value::Map, v.count = t & 0x0f;
    } else if (t <= 0x9f) {
      v.kind = Value::List, v.count = t & 0x0f;
    } else if (t <= 0xbf) {
      v.kind = Value::Text;
      return span(t & 0x1f, v.text);
    } else if (t >= 0xe0) {
      v.kind = Value::Int, v.i = static_cast<int8_t>(t);
    } else {
      switch (t) {
        case 0xc0: v.kind = Value::Nil; break;
        case 0xc2: case 0xc3: v.kind = Value::Bool, v.flag = t == 0xc3; break;
        case 0xc4: case 0xc5: case 0xc6:  // bin 8, 16, 32
          v.kind = Value::Bytes;
          return number(size_t{1} << (t - 0xc4), n) && discard(n);
        case 0xc7: case 0xc8: case 0xc9:  // ext 8, 16, 32: length, type, data
          v.kind = Value::Bytes;
          return number(size_t{1} << (t - 0xc7), n) && discard(n + 1);
        case 0xca: v.kind = Value::Float; return number(4, n);
        case 0xcb: v.kind = Value::Float; return number(8, n);
        case 0xcc: case 0xcd: case 0xce: case 0xcf:
          v.kind = Value::Uint;
          return number(size_t{1} << (t - 0xcc), v.u);
        case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
          const size_t size = size_t{1} << (t - 0xd0);
          if (!number(size, n)) return false;
          v.kind = Value::Int;
          const unsigned shift = static_cast<unsigned>(64 - 8 * size);
          v.i = static_cast<int64_t>(n << shift) >> shift;  // sign-extended
          return true;
        }
        case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8:  // fixext: type and 1 to 16 bytes
          v.kind = Value::Bytes;
          return discard(1 + (uint64_t{1} << (t - 0xd4)));
        case 0xd9: case 0xda: case 0xdb:
          v.kind = Value::Text;
          return number(size_t{1} << (t - 0xd9), n) && span(n, v.text);
        case 0xdc: case 0xdd:
          v.kind = Value::List;
          return number(t == 0xdc ? 2 : 4, v.count);
        case 0xde: case 0xdf:
          v.kind = Value::Map;
          return number(t == 0xde ? 2 : 4, v.count);
        default:
          return false;  // 0xc1 is never used
      }
    }
    return true;
  }

  std::unexpected<std::string> fail(std::string_view why = {}) {
    if (why.empty()) why = ranOut_ ? "unexpected end of the record" : "broken record";
    return std::unexpected("membership: decode cache: " + std::string(why) + " at byte " + std::to_string(offset()));
  }

  static constexpr int kMaxDepth = 16;
  static constexpr size_t kWindow = 256 << 10;
  std::string_view b_;  // the readable bytes; b_[0] is the file's byte base_
  size_t p_ = 0;
  uint64_t base_ = 0;
  int fd_ = -1;
  uint64_t size_ = 0;  // the input's expected length
  bool eof_ = false;
  bool ranOut_ = false;  // the last read wanted more bytes than the input holds
  std::vector<char> buf_;
  MemberDB db_;
};

// Every position must name the member whose key it is; otherwise the indexes are rebuilt. Walked
// in member order (the tables are far smaller than the members): an entry fits exactly when
// looking up its member's key finds it again, so the tables fit when every entry is found so.
bool IndexesFit(const MemberDB& db) {
  if (db.ByCall.empty() && !db.Members.empty()) return false;
  size_t calls = 0, numbers = 0;
  for (size_t i = 0; i < db.Members.size(); ++i) {
    const Member& m = db.Members[i];
    if (auto it = db.ByCall.find(m.Call); it != db.ByCall.end() && it->second == static_cast<int>(i)) ++calls;
    if (auto it = db.ByVELT.find(m.VELTNr); it != db.ByVELT.end() && it->second == static_cast<int>(i)) ++numbers;
  }
  return calls == db.ByCall.size() && numbers == db.ByVELT.size();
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
    auto table = [](const auto& t) {
      json out = json::object();
      for (const auto& [key, value] : t) out[std::string(key)] = value;
      return out;
    };
    json ambiguous = json::object();
    for (const auto& c : db.AmbiguousOthers) ambiguous[std::string(c)] = true;
    json wire = {{"Members", std::move(members)},
                 {"ByCall", table(db.ByCall)},
                 {"ByVELT", table(db.ByVELT)},
                 {"OtherCalls", table(db.OtherCalls)},
                 {"AmbiguousOthers", std::move(ambiguous)}};
    bytes = json::to_msgpack(wire);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("membership: encode cache: ") + e.what());
  }
  Scramble(bytes.data(), bytes.size());
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = util::WriteFileAtomic(path.string(), text, 0644); !w)
    return std::unexpected("membership: write cache: " + w.error().message);
  return {};
}

namespace {

// Reads the record; positions that do not fit the members make the indexes be rebuilt.
std::expected<MemberDB, std::string> decode(Reader& reader) {
  auto db = reader.Read();
  if (db && (reader.badIndex || !IndexesFit(*db))) db->RebuildIndexes();
  return db;
}

}  // namespace

std::expected<MemberDB, std::string> DecodeMemberCache(std::string bytes) {
  Scramble(bytes.data(), bytes.size());
  Reader reader{std::string_view(bytes)};
  return decode(reader);
}

std::expected<MemberDB, std::string> LoadMemberCache(const std::filesystem::path& path) {
  // A directory, a FIFO or a device in its place is refused, not read.
  std::uint64_t size = 0;
  auto opened = util::OpenRegularForRead(path.string(), util::kMaxDataFileBytes, size);
  if (!opened) return std::unexpected("membership: " + opened.error().message);
  const int fd = *opened;
  Reader reader(fd, size);
  auto db = decode(reader);
  ::close(fd);
  if (reader.tooLarge)
    return std::unexpected("membership: read " + path.string() + ": file is larger than " +
                           std::to_string(util::kMaxDataFileBytes) + " bytes");
  if (reader.readFailed) return std::unexpected("membership: read " + path.string());
  return db;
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
