/*
 * Checks that a roster written by SaveMemberCache comes back equal through LoadMemberCache, and
 * that damaged input gives a failed result instead of a partly filled roster. Several tests parse
 * a roster, save it in the fixture's directory, load it and compare members and look-up tables.
 * Others build a record as JSON, pack it as MessagePack, XOR it with a repeating 12-byte key and
 * decode it, which lets them hold values a parsed roster would not. The key is spelled out in the
 * tests and has to equal the decoder's, or the hand-built records would be refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "membership/member_cache.h"
#include "membership/roster_fixture.h"

namespace velt::membership {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, made before the body runs and removed with its
// contents afterwards, even when an ASSERT ends the body early.
class CacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the test program apart, and the test's name keeps
    // tests within one run apart.
    dir_ = fs::temp_directory_path() / ("velt-cache-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller reads it. Opening truncates, so a shorter text leaves no tail of
// an earlier one.
void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// Stream-buffer iterators copy raw bytes without skipping white space. A file that cannot be
// opened reads as an empty string.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CacheFile, RoundTripKeepsMembersIndexesAndDates) {
  // The two added rows cover what plain rows may not: member 9 is a Silent Key who lists a
  // released call, and both 9 and 10 list QB2BB, which makes that call ambiguous. Member 10 also
  // has a DX code with a leading zero.
  auto db = ParseRoster(testing::GenerateRoster(50) +
                        "9|QA1AA/SK||||QA1AA, QB2BB|9||||||||SK|\n10|QC3CC||||QB2BB|10|0291\n");
  ASSERT_TRUE(db);
  const fs::path path = dir_ / kCacheFileName;
  ASSERT_TRUE(SaveMemberCache(*db, path));
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // Fails on any permission bit outside 0644, while a stricter mode passes: 0600 leaves 0, but
  // 0664 leaves 0020, write access for the group.
  EXPECT_EQ(sb.st_mode & 0777 & ~0644u, 0u);
  // Scrambled: no call is readable in the file.
  EXPECT_EQ(ReadBytes(path).find("QC3CC"), std::string::npos);

  auto back = LoadMemberCache(path);
  ASSERT_TRUE(back) << back.error();
  // Members and each table are compared separately, so a failure shows which part of the record
  // was lost.
  EXPECT_EQ(back->Members, db->Members);
  EXPECT_EQ(back->ByCall, db->ByCall);
  EXPECT_EQ(back->ByVELT, db->ByVELT);
  EXPECT_EQ(back->OtherCalls, db->OtherCalls);
  EXPECT_EQ(back->AmbiguousOthers, db->AmbiguousOthers);
  EXPECT_TRUE(back->AmbiguousOthers.contains("QB2BB"));
  EXPECT_EQ(back->Members[0].JoinDate, (model::Date{2019, 3, 5}));
  // A date the member does not have must come back as no date, not as a date of zeros.
  EXPECT_EQ(back->Members[0].OsprDate, std::nullopt);
  EXPECT_EQ(back->LookupCallPast("QA1AA")->VELTNr, "9");
}

TEST_F(CacheFile, CacheLargerThanOneReadComesBackWhole) {
  // A file of several reads, with one text longer than a read and texts across the reads' edges.
  std::string text = testing::GenerateRoster(4000);
  // Puts the long row straight after the first line. Its name is 300 << 10 = 307,200 characters,
  // and QZ8ZZ appears only as its other call, so the look-up below depends on the restored
  // OtherCalls table.
  text.insert(text.find('\n') + 1, "5000|QZ9ZZ|" + std::string(300 << 10, 'n') + "|Town|ON|QZ8ZZ|5000\n");
  auto db = ParseRoster(text);
  ASSERT_TRUE(db);
  const fs::path path = dir_ / kCacheFileName;
  ASSERT_TRUE(SaveMemberCache(*db, path));

  auto back = LoadMemberCache(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->Members, db->Members);
  EXPECT_EQ(back->ByCall, db->ByCall);
  EXPECT_EQ(back->ByVELT, db->ByVELT);
  EXPECT_EQ(back->OtherCalls, db->OtherCalls);
  EXPECT_EQ(back->LookupCall("QZ8ZZ")->Name.size(), size_t{300} << 10);

  const std::string bytes = ReadBytes(path);
  // The first cut, at 204,800 bytes, is shorter than the long name alone. The second drops just
  // the last byte, so a reader that accepts a nearly complete record fails here.
  for (size_t cut : {size_t{200} << 10, bytes.size() - 1}) {
    WriteBytes(path, bytes.substr(0, cut));
    auto cutShort = LoadMemberCache(path);
    // Must stop the test when loading succeeds, because the next line reads the error, which
    // exists only on failure.
    ASSERT_FALSE(cutShort) << cut;
    EXPECT_NE(cutShort.error().find("unexpected end of the record"), std::string::npos) << cutShort.error();
  }
}

TEST_F(CacheFile, DamagedOrForeignFilesFailToDecode) {
  auto db = ParseRoster(testing::GenerateRoster(20));
  const fs::path good = dir_ / "good.vmc";
  ASSERT_TRUE(SaveMemberCache(*db, good));
  const std::string bytes = ReadBytes(good);

  std::string foreign = bytes;  // the same record scrambled with another key
  const unsigned char other[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  {
    std::string plain = bytes;
    const unsigned char ours[12] = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8, 0x6b, 0x21, 0xf4, 0x8d, 0x3e, 0xb7};
    // XOR undoes itself: applying the first key again gives back the plain byte, and the second
    // key then scrambles it anew. Both keys repeat every 12 bytes, so byte 13 uses entry 1.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ ours[i % 12] ^ other[i % 12]);
    foreign = plain;
  }
  // Each content must fail by itself, whatever the reason. The last one is a single byte repeated
  // 4096 times, so it is the same on every run.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"other key", foreign},
      {"text roster", testing::GenerateRoster(3)},
      {"random", std::string(4096, '\x93')},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / "bad.vmc";
    WriteBytes(p, c.content);
    EXPECT_FALSE(LoadMemberCache(p)) << c.name;
  }
  // A file that does not exist is a failed result too, not an empty roster.
  EXPECT_FALSE(LoadMemberCache(dir_ / "missing.vmc"));
}

TEST_F(CacheFile, IndexesThatDoNotFitAreRebuilt) {
  // A well-formed record whose positions point past the members or at the wrong member.
  nlohmann::json members = nlohmann::json::array();
  // Extra is no field of a member, and its list has to be skipped without losing the fields around
  // it.
  members.push_back({{"VELT", "1"}, {"VELTNr", "1"}, {"Call", "QA1AA"}, {"JoinDate", "2019-03-05"}, {"Extra", {1, 2}}});
  members.push_back({{"VELT", "2"}, {"VELTNr", "2"}, {"Call", "QB2BB"}, {"DXCode", "0291"}});
  // Three kinds of bad position: QA1AA points at member 1, who is QB2BB; 99999 lies past the two
  // members; -4 is negative. Used as they stand, they would return the wrong member or read
  // outside the list.
  nlohmann::json wire = {{"Members", members},
                         {"ByCall", {{"QA1AA", 1}, {"QB2BB", 99999}}},
                         {"ByVELT", {{"1", -4}}},
                         {"Unknown", {{"nested", {1, 2, 3}}}}};
  auto bytes = nlohmann::json::to_msgpack(wire);
  const unsigned char key[12] = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8, 0x6b, 0x21, 0xf4, 0x8d, 0x3e, 0xb7};
  std::string scrambled(bytes.begin(), bytes.end());
  for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(scrambled[i] ^ key[i % 12]);

  auto db = DecodeMemberCache(scrambled);
  ASSERT_TRUE(db) << db.error();
  ASSERT_EQ(db->Count(), 2);
  // These look-ups can succeed only if the tables were built again from Members, since the stored
  // positions lead elsewhere.
  EXPECT_EQ(db->LookupCall("QB2BB")->VELTNr, "2");
  EXPECT_EQ(db->LookupVELT("1")->Call, "QA1AA");
  // The leading zero is dropped while decoding: 0291 becomes 291.
  EXPECT_EQ(db->Members[1].DXCode, "291");
  EXPECT_EQ(db->Members[0].JoinDate, (model::Date{2019, 3, 5}));
}

// The cache's bytes for a record given as JSON, scrambled as the program writes them.
std::string Scrambled(std::vector<std::uint8_t> bytes) {
  const unsigned char key[12] = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8, 0x6b, 0x21, 0xf4, 0x8d, 0x3e, 0xb7};
  std::string out(bytes.begin(), bytes.end());
  // The same loop scrambles and unscrambles. The key starts over at byte 12, so the position in
  // the whole record decides which key byte applies.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 12]);
  return out;
}

TEST(CacheDecode, ValuesOfOtherTypesAreSkippedAndBrokenRecordsRefused) {
  using json = nlohmann::json;
  // Fields and table entries of other types than the record's are passed over, whatever they hold.
  json wire = {
      {"Members",
       {{{"VELT", "7C"}, {"VELTNr", "7"}, {"Call", "QA1AA"}, {"Name", 5}, {"QTH", {{"a", {1, {{"b", nullptr}}}}}},
         {"SPC", json::binary({1, 2})}, {"Status", true}, {"LastName", "Last"}, {"Call", "QA1AA"}},
        "not a member",
        {{"VELT", "8"}, {"VELTNr", "8"}, {"Call", "QB2BB"}, {"OtherCalls", "QC3CC"}}}},
      {"ByCall", {{"QA1AA", 0}, {"QB2BB", 2.5}, {"QX", "1"}}},
      {"ByVELT", {{"7", 0}, {"8", 1}}},
      {"OtherCalls", {{"QC3CC", "8"}, {"QD4DD", 8}}},
      {"AmbiguousOthers", {{"QC3CC", false}, {"QE5EE", true}, {"QF6FF", 1}}},
      {"Later", {{"deep", {{{"x", {1, 2, {{"y", "z"}}}}}}}}},
  };
  auto db = DecodeMemberCache(Scrambled(json::to_msgpack(wire)));
  ASSERT_TRUE(db) << db.error();
  // The text between the two members is dropped and takes no position, so QB2BB is member 1, as
  // ByVELT says.
  ASSERT_EQ(db->Count(), 2);
  EXPECT_EQ(db->Members[0].Name, "");
  EXPECT_EQ(db->Members[0].QTH, "");
  EXPECT_EQ(db->Members[0].Status, "");
  EXPECT_EQ(db->Members[0].LastName, "Last");
  EXPECT_EQ(db->Members[1].Call, "QB2BB");
  // The tables keep what they hold of the right type; what they hold fits, so nothing is rebuilt.
  EXPECT_EQ(db->ByCall, (KeyMap<int>{{"QA1AA", 0}}));
  // Only text values survive here, as only whole numbers do in ByCall and only true in
  // AmbiguousOthers. ByCall lacks QB2BB although that member exists: a missing entry alone does
  // not cause a rebuild.
  EXPECT_EQ(db->OtherCalls, (KeyMap<std::string_view>{{"QC3CC", "8"}}));
  EXPECT_EQ(db->AmbiguousOthers, (KeySet{"QE5EE"}));
  // Followed through the tables: QC3CC gives number 8, number 8 gives position 1, and Members[1]
  // is QB2BB.
  EXPECT_EQ(db->LookupCall("QC3CC")->VELTNr, "8");

  json deep = json::array();
  // Wraps the empty list 20 times, giving 21 nested lists. json::array is needed because plain
  // braces around a single json value may copy it instead of wrapping it.
  for (int i = 0; i < 20; ++i) deep = json::array({deep});
  std::vector<std::uint8_t> trailing = json::to_msgpack(wire);
  // 0xc0 is a complete MessagePack nil, so the record itself is intact and only the extra value
  // can be the reason for refusal.
  trailing.push_back(0xc0);
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"nested deeper than a record ever is", Scrambled(json::to_msgpack(json{{"Members", json::array()}, {"X", deep}}))},
      {"bytes after the record", Scrambled(trailing)},
      {"a key that is no text", Scrambled({0x81, 0x01, 0xc0})},
      {"no record but a list", Scrambled(json::to_msgpack(json::array({1, 2})))},
      {"no record but a text", Scrambled(json::to_msgpack(json("Members")))},
      {"a byte MessagePack never uses", Scrambled({0x81, 0xa1, 'X', 0xc1})},
  };
  for (const auto& c : bad) EXPECT_FALSE(DecodeMemberCache(c.bytes)) << c.what;
}

TEST_F(CacheFile, FileStatusAgeAndStaleness) {
  auto missing = GetFileStatus(dir_ / "none.vmc", 1);
  // A missing file is a valid answer, not an error: it has age -1 and counts as stale.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Exists);
  EXPECT_EQ(missing->AgeDays, -1);
  EXPECT_TRUE(missing->IsStale);

  const fs::path p = dir_ / kCacheFileName;
  WriteBytes(p, "12345");
  using namespace std::chrono;
  // With a limit of one day, 30 hours is 1 whole day and stale, 23 hours is 0 days and fresh.
  // Testing the rounded-down days with "more than 1" would miss the first case.
  for (auto [age, days, stale] : {std::tuple{30h, 1, true}, std::tuple{23h, 0, false}}) {
    // Moves the file's time back instead of waiting for it to age.
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    auto st = GetFileStatus(p, 1);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Exists);
    EXPECT_EQ(st->AgeDays, days);
    EXPECT_EQ(st->IsStale, stale);
    EXPECT_EQ(st->Size, 5);
    // The text depends on the clock, so only its length is checked.
    EXPECT_EQ(st->ModTime.size(), 19u);
  }
}

}  // namespace
}  // namespace velt::membership
