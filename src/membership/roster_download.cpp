/*
 * Fetches the roster over HTTP and accepts it only when it looks complete. A download makes up to
 * kDownloadAttempts rounds of GET, parse and plausibility tests, and the first roster to pass is
 * returned. Saving is a separate step after that, so a failed download leaves the cache file as it
 * was. The update check stands apart: it compares the local file's time with the server's answer
 * to a HEAD request.
 */
#include "membership/roster_download.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "membership/member_cache.h"

namespace velt::membership {
namespace {

void Log(const RosterSource& src, const std::string& line) {
  // Calling an empty std::function throws, so a source without a log is passed over.
  if (src.log) src.log(line);
}

bool Stopped(const RosterSource& src) {
  return src.stop.stop_requested() || (src.client && src.client->Cancelled());
}

// Waits, but gives up at once when the program shuts down.
void Pause(const RosterSource& src, std::chrono::milliseconds d) {
  // Sleeps in slices of at most 20 ms, so a stop is noticed after about one slice; a zero pause
  // returns without sleeping.
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end && !Stopped(src))
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(20), d));
}

httpclient::Request MakeRequest(const RosterSource& src, std::string method) {
  httpclient::Request r;
  r.method = std::move(method);
  r.url = src.url;
  r.stop = src.stop;
  return r;
}

std::expected<MemberDB, std::string> DownloadOnce(const RosterSource& src, const std::filesystem::path& path,
                                                  int priorCount) {
  auto dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // For a directory that already exists create_directories returns false without an error, so ec
    // is tested and not the result.
    if (ec) return std::unexpected(fmt::format("failed to create directory {}: {}", dir.string(), ec.message()));
  }
  if (!src.client) return std::unexpected(std::string("failed to download membership data: no HTTP client"));
  auto resp = src.client->Do(MakeRequest(src, "GET"));
  if (!resp) {
    const auto& e = resp.error();
    if (e.kind == httpclient::ErrorKind::Truncated && e.advertised > 0)
      return std::unexpected(fmt::format("download truncated: got {} bytes, Content-Length advertised {}",
                                         e.received, e.advertised));
    if (e.kind == httpclient::ErrorKind::TooLarge)
      return std::unexpected("failed to read membership data: " + e.message);
    return std::unexpected("failed to download membership data: " + e.message);
  }
  // Other success codes fail too: a 206, for example, would carry only part of the roster.
  if (resp->status != 200) return std::unexpected("download failed with status: " + resp->statusText);
  return ParseAndValidate(resp->body, resp->ContentLength(), priorCount);
}

std::expected<MemberDB, std::string> RetryDownload(const RosterSource& src, const std::filesystem::path& path,
                                                   int priorCount) {
  std::string last;
  for (int i = 1; i <= kDownloadAttempts; ++i) {
    auto db = DownloadOnce(src, path, priorCount);
    if (db) {
      if (i > 1) Log(src, fmt::format("membership download: succeeded on attempt {}/{}", i, kDownloadAttempts));
      return db;
    }
    last = db.error();
    Log(src, fmt::format("membership download: attempt {}/{} failed: {}", i, kDownloadAttempts, last));
    if (i < kDownloadAttempts) {
      if (Stopped(src)) break;
      // i counts from 1, so the first failure waits pauses[0] and the second pauses[1]. The last
      // attempt has no pause, which keeps the index inside the two entries.
      Pause(src, src.pauses[static_cast<size_t>(i - 1)]);
    }
  }
  return std::unexpected(fmt::format("after {} attempts: {}", kDownloadAttempts, last));
}

}  // namespace

std::expected<UpdateCheckResult, std::string> CheckForUpdate(const RosterSource& src, const std::filesystem::path& path) {
  UpdateCheckResult r;
  r.LocalPath = path.string();
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    if (errno != ENOENT) return std::unexpected(fmt::format("failed to stat local file: {}", std::strerror(errno)));
    // With no local file an update is due whatever the server says, so the flag is set before the
    // request and survives a failed one.
    r.UpdateAvailable = true;
  } else {
    r.LocalExists = true;
    r.LocalModTime = std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds{sb.st_mtim.tv_sec} + std::chrono::nanoseconds{sb.st_mtim.tv_nsec})};
  }
  if (!src.client) {
    // Server trouble goes into Error beside the local facts already gathered; the unexpected
    // result is kept for a failed stat.
    r.Error = "failed to check server: no HTTP client";
    return r;
  }
  auto resp = src.client->Do(MakeRequest(src, "HEAD"));
  if (!resp) {
    r.Error = "failed to check server: " + resp.error().message;
    return r;
  }
  if (resp->status != 200) {
    r.Error = "server returned status: " + resp->statusText;
    return r;
  }
  r.ServerModTime = resp->LastModified();
  if (auto n = resp->ContentLength(); n > 0) r.ServerSize = n;
  // The server's copy must be strictly newer: equal times mean no update, and so does a reply
  // without a modification time. LocalModTime is set whenever LocalExists is, so it can be
  // dereferenced here.
  if (r.LocalExists && r.ServerModTime && *r.ServerModTime > *r.LocalModTime)
    r.UpdateAvailable = true;
  return r;
}

std::expected<MemberDB, std::string> ParseAndValidate(std::string_view body, std::int64_t advertised, int priorCount) {
  // Zero or less means no usable length and skips the test, which also keeps the cast from turning
  // -1 into a huge size.
  if (advertised > 0 && static_cast<std::uint64_t>(advertised) != body.size())
    return std::unexpected(
        fmt::format("download truncated: got {} bytes, Content-Length advertised {}", body.size(), advertised));
  auto db = ParseRoster(body);
  if (!db) return std::unexpected("failed to parse membership data: " + db.error());
  const int count = db->Count();
  if (count < kMinMembers)
    return std::unexpected(fmt::format("membership data too small ({} members), likely incomplete", count));
  // An equal count passes, and a prior count of 0 turns the test off.
  if (priorCount > 0 && count < priorCount)
    return std::unexpected(fmt::format("download truncated: got {} members, prior DB had {} (membership only grows)",
                                       count, priorCount));
  std::int64_t highest = 0;
  for (const auto& m : db->Members) {
    std::int64_t v = 0;
    const char* b = m.VELTNr.data();
    const char* e = b + m.VELTNr.size();
    // from_chars accepts no leading plus sign, so one is stepped over.
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    // The whole text must be a number: "123A" stops at the A and is ignored, as are empty and
    // overflowing texts.
    if (ec == std::errc() && p == e && v > highest) highest = v;
  }
  // The count must reach 95% of the highest number, compared in integers to avoid rounding. With
  // highest 20000, 19000 members pass (1900000 on both sides) and 18999 fail. When no number could
  // be read, highest is 0 and the test is skipped.
  if (highest >= 1 && 100 * static_cast<std::int64_t>(count) < 95 * highest)
    return std::unexpected(fmt::format(
        "sequential integrity check failed: highest VELT# {} but only {} members parsed (gap exceeds {}% "
        "tolerance — file is partial or corrupt)",
        highest, count, 5));
  return db;
}

std::expected<MemberDB, std::string> DownloadMemberDB(const RosterSource& src, const std::filesystem::path& path,
                                                      int priorCount) {
  return RetryDownload(src, path, priorCount);
}

std::expected<void, std::string> SaveDownloadedMemberDB(const MemberDB& db, const std::filesystem::path& path) {
  // The cache is replaced in one step (temporary file, flush, rename).
  if (auto saved = SaveMemberCache(db, path); !saved)
    return std::unexpected("failed to save membership data: " + saved.error());
  return {};
}

std::expected<MemberDB, std::string> DownloadAndConvertToMemberCache(const RosterSource& src,
                                                                     const std::filesystem::path& path,
                                                                     int priorCount) {
  auto db = DownloadMemberDB(src, path, priorCount);
  if (!db) return db;
  // A failed save fails the whole call, although the roster itself was good.
  if (auto saved = SaveDownloadedMemberDB(*db, path); !saved) return std::unexpected(saved.error());
  return db;
}

}  // namespace velt::membership
