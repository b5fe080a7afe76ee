#include "membership/member_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/mman.h>

#include <nlohmann/json.hpp>

#include "model/member_numbers.h"
#include "util/huge_pages.h"
#include "util/files.h"

namespace velt::membership {
namespace {

constexpr std::array<std::uint8_t, 12> kKey = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8,
                                               0x6b, 0x21, 0xf4, 0x8d, 0x3e, 0xb7};

// XORs every byte with the key, 24 bytes (two keys) a step.
void Scramble(void* data, size_t size) {
  static constexpr std::array<uint64_t, 3> kWords = [] {
    std::array<uint64_t, 3> w{};
    for (size_t i = 0; i < 24; ++i) {
      const unsigned shift = std::endian::native == std::endian::little ? 8 * (i % 8) : 56 - 8 * (i % 8);
      w[i / 8] |= uint64_t{kKey[i % 12]} << shift;
    }
    return w;
  }();
  auto* p = static_cast<unsigned char*>(data);
  size_t i = 0;
  for (; i + 24 <= size; i += 24) {
    for (size_t k = 0; k < 3; ++k) {
      uint64_t v;
      std::memcpy(&v, p + i + 8 * k, 8);
      v ^= kWords[k];
      std::memcpy(p + i + 8 * k, &v, 8);
    }
  }
  for (; i < size; ++i) p[i] ^= kKey[i % kKey.size()];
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

// One MessagePack value's head: its type and, for scalars and texts, the value itself.
struct Value {
  enum Kind { Nil, Bool, Int, Uint, Float, Text, Bytes, List, Map } kind = Nil;
  bool flag = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string_view text;
  uint64_t count = 0;  // entries of a list or map
};

// Reads the record straight into a roster, in place over the unscrambled bytes, without building
// a document first. It reads the record the writer makes and what any MessagePack writer could
// put around it: fields it does not know and values of other types are skipped, nesting deeper
// than the record ever has is refused, and so are broken or trailing bytes and a record that is
// not a map.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : b_(bytes) {}

  std::expected<MemberDB, std::string> Read() {
    Value root;
    if (!next(root)) return fail();
    if (root.kind != Value::Map) {
      if (!skip(root, 1)) return fail();
      if (p_ != b_.size()) return fail("bytes after the record");
      return fail("not a member cache");
    }
    for (uint64_t k = 0; k < root.count; ++k) {
      std::string_view key;
      Value v;
      if (!nextKey(key) || !next(v)) return fail();
      bool ok;
      if (key == "Members") ok = members(v);
      else if (key == "ByCall") ok = positions(v, db_.ByCall);
      else if (key == "ByVELT") ok = positions(v, db_.ByVELT);
      else if (key == "OtherCalls") ok = otherCalls(v);
      else if (key == "AmbiguousOthers") ok = ambiguous(v);
      else ok = skip(v, 1);
      if (!ok) return fail();
    }
    if (p_ != b_.size()) return fail("bytes after the record");
    return std::move(db_);
  }

  bool badIndex = false;  // a position that is no index

 private:
  bool members(const Value& v) {
    if (v.kind != Value::List) return skip(v, 1);
    // The count comes from the file: never trust it further than the bytes left allow.
    const size_t want = db_.Members.size() + static_cast<size_t>(std::min<uint64_t>(v.count, b_.size() - p_));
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
        if (!nextKey(key) || !next(f)) return false;
        if (f.kind == Value::Text) SetField(m, FieldOf(key), f.text);
        else if (!skip(f, 1)) return false;
      }
    }
    return true;
  }

  bool positions(const Value& v, StringMap<int>& table) {
    if (v.kind == Value::Map) table.reserve(table.size() + static_cast<size_t>(std::min<uint64_t>(v.count, b_.size() - p_)));
    return entries(v, [&](std::string_view key, const Value& e) {
      if (e.kind != Value::Int && e.kind != Value::Uint) return;
      const int64_t at = e.kind == Value::Int ? e.i : e.u > INT64_MAX ? -1 : static_cast<int64_t>(e.u);
      const bool bad = at < 0 || at > INT32_MAX;
      badIndex = badIndex || bad;
      table.insert_or_assign(std::string(key), bad ? -1 : static_cast<int>(at));
    });
  }

  bool otherCalls(const Value& v) {
    if (v.kind == Value::Map)
      db_.OtherCalls.reserve(db_.OtherCalls.size() + static_cast<size_t>(std::min<uint64_t>(v.count, b_.size() - p_)));
    return entries(v, [&](std::string_view key, const Value& e) {
      if (e.kind == Value::Text) db_.OtherCalls.insert_or_assign(std::string(key), std::string(e.text));
    });
  }

  bool ambiguous(const Value& v) {
    return entries(v, [&](std::string_view key, const Value& e) {
      if (e.kind == Value::Bool && e.flag) db_.AmbiguousOthers.emplace(key);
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
      if (!nextKey(key) || !next(e)) return false;
      if (e.kind == Value::List || e.kind == Value::Map) {
        if (!skip(e, 1)) return false;
      } else {
        f(key, e);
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

  // Big-endian unsigned number of n bytes.
  bool number(size_t n, uint64_t& out) {
    if (b_.size() - p_ < n) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) out = out << 8 | static_cast<uint8_t>(b_[p_ + i]);
    p_ += n;
    return true;
  }

  bool span(uint64_t n, std::string_view& out) {
    if (b_.size() - p_ < n) return false;
    out = b_.substr(p_, static_cast<size_t>(n));
    p_ += static_cast<size_t>(n);
    return true;
  }

  bool next(Value& v) {
    if (p_ >= b_.size()) return false;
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
          return number(size_t{1} << (t - 0xc4), n) && span(n, v.text);
        case 0xc7: case 0xc8: case 0xc9:  // ext 8, 16, 32: length, type, data
          v.kind = Value::Bytes;
          return number(size_t{1} << (t - 0xc7), n) && span(n + 1, v.text);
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
          return span(1 + (uint64_t{1} << (t - 0xd4)), v.text);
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

  std::unexpected<std::string> fail(std::string_view why = {}) const {
    if (why.empty()) why = p_ >= b_.size() ? "unexpected end of the record" : "broken record";
    return std::unexpected("membership: decode cache: " + std::string(why) + " at byte " + std::to_string(p_));
  }

  static constexpr int kMaxDepth = 16;
  std::string_view b_;
  size_t p_ = 0;
  MemberDB db_;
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
  Scramble(bytes.data(), bytes.size());
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = util::WriteFileAtomic(path.string(), text, 0644); !w)
    return std::unexpected("membership: write cache: " + w.error().message);
  return {};
}

namespace {

std::expected<MemberDB, std::string> decode(std::string_view bytes) {
  Reader reader(bytes);
  auto db = reader.Read();
  if (db && (reader.badIndex || !IndexesFit(*db))) db->RebuildIndexes();
  return db;
}

// Memory for a file's bytes, advised for huge pages: a cache of tens of thousands of members
// otherwise takes a page fault every 4 KiB.
class FileBytes {
 public:
  explicit FileBytes(size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<char*>(p);
    util::adviseHugePages(data_, size_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (data_) ::munmap(data_, size_);
  }
  char* data() { return data_; }
  bool ok() const { return size_ == 0 || data_; }

 private:
  size_t size_;
  char* data_ = nullptr;
};

}  // namespace

std::expected<MemberDB, std::string> DecodeMemberCache(std::string bytes) {
  Scramble(bytes.data(), bytes.size());
  return decode(bytes);
}

std::expected<MemberDB, std::string> LoadMemberCache(const std::filesystem::path& path) {
  // A directory, a FIFO or a device in its place is refused, not read.
  std::uint64_t size = 0;
  auto opened = util::OpenRegularForRead(path.string(), util::kMaxDataFileBytes, size);
  if (!opened) return std::unexpected("membership: " + opened.error().message);
  const int fd = *opened;
  auto readFailed = [&] {
    ::close(fd);
    return std::unexpected("membership: read " + path.string());
  };
  // One byte more than the length: the end is seen without growing.
  const size_t room = static_cast<size_t>(size) + 1;
  FileBytes buf(room);
  if (!buf.ok()) return readFailed();
  std::string more;  // what a file that grew since has beyond its length
  size_t got = 0;
  for (char chunk[1 << 16];;) {
    const bool inBuf = got < room;
    const ssize_t n = inBuf ? ::read(fd, buf.data() + got, room - got) : ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return readFailed();
    if (n == 0) break;
    if (inBuf) got += static_cast<size_t>(n);
    else more.append(chunk, static_cast<size_t>(n));
    if (got + more.size() > util::kMaxDataFileBytes) {
      ::close(fd);
      return std::unexpected("membership: read " + path.string() + ": file is larger than " +
                             std::to_string(util::kMaxDataFileBytes) + " bytes");
    }
  }
  ::close(fd);
  if (!more.empty()) return DecodeMemberCache(std::string(buf.data(), got) + more);
  Scramble(buf.data(), got);
  return decode(std::string_view(buf.data(), got));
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
