/*
 * Runs FileTokenStore against a real teams.json in a scratch directory and checks both what the
 * store returns and what lands on disk. Tests either go through the store's own calls or write a
 * hand-made file first, then read the JSON back with Doc(). A fake clock fixes the timestamps, and
 * two id files stand for two machines, since a token sealed under one id must not open under the
 * other. The store must pick up files changed behind its back, because the tests rewrite
 * teams.json while it is alive.
 */
#include "teams/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "teams/fake_clock.h"
#include "teams/temp_dir.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using teams::FileTokenStore;
using teams::TeamsKnownTeam;

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(idA, "0123456789abcdef0123456789abcdef\n");
    WriteFile(idB, "fedcba9876543210fedcba9876543210\n");
  }

  // Each store gets the same file and clock, so two stores built from different id paths act as
  // two machines sharing one file.
  FileTokenStore::Options Options(const fs::path& id) { return {file.string(), clock.NowFn(), {id.string()}}; }
  json Doc() { return json::parse(ReadFile(file)); }

  TempDir dir;
  FakeClock clock{At("2025-01-04T19:30:00Z")};
  fs::path idA = dir.Path() / "machine-a";
  fs::path idB = dir.Path() / "machine-b";
  fs::path file = dir.Path() / "data" / "Teams" / "teams.json";
  // Members initialise in declaration order, so dir, clock, idA and file must stay above store.
  // The store is also built before SetUp writes the id files, yet a second store built later must
  // open what this one sealed, so the id cannot be fixed at construction.
  FileTokenStore store{Options(idA)};
};

TEST_F(TokenFileTest, TokensAreSealedOnDiskAndReadBack) {
  store.SetToken("K7QX2M", "w1aw", "tok-secret-1");
  store.setMeta("K7QX2M", "Night Owls", "W1AW");
  std::string text = ReadFile(file);
  EXPECT_EQ(text.find("tok-secret-1"), std::string::npos);
  // The token was set for "w1aw" but is stored under "W1AW": calls are upper-cased before they
  // become keys.
  std::string sealed = Doc()["teams"]["K7QX2M"]["tokens"]["W1AW"];
  EXPECT_EQ(sealed.rfind(teams::kSealedTokenPrefix, 0), 0u);
  // Pins the exact text: two-space indent, member order and no final newline. lastUsed is the fake
  // clock's start time.
  EXPECT_EQ(text, "{\n  \"teams\": {\n    \"K7QX2M\": {\n      \"tokens\": {\n        \"W1AW\": \"" + sealed +
                      "\"\n      },\n      \"name\": \"Night Owls\",\n      \"station\": \"W1AW\",\n      \"lastUsed\": "
                      "\"2025-01-04T19:30:00Z\"\n    }\n  }\n}");
  // A second store holds nothing from the first in memory, so the token has to come from the file.
  FileTokenStore again(Options(idA));
  EXPECT_EQ(again.Token("K7QX2M", "W1AW"), "tok-secret-1");
  EXPECT_EQ(again.list(), (std::vector<TeamsKnownTeam>{{"K7QX2M", "Night Owls", "W1AW"}}));

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST_F(TokenFileTest, AClearSingleTokenServesEveryCallUntilReplaced) {
  WriteFile(file, R"({"teams":{"ABC123":{"token":"legacy-tok","name":"Owls"}}})");
  // The team-wide "token" member answers for a call without an entry under "tokens", and
  // tokenCalls leaves such calls out.
  EXPECT_EQ(store.Token("ABC123", "K1ABC"), "legacy-tok");
  EXPECT_EQ(store.Token("ABC123", "w1aw"), "legacy-tok");
  EXPECT_TRUE(store.tokenCalls("ABC123").empty());
  EXPECT_EQ(store.list(), (std::vector<TeamsKnownTeam>{{"ABC123", "Owls", ""}}));

  store.SetToken("ABC123", "K1ABC", "new-tok");
  std::string text = ReadFile(file);
  EXPECT_EQ(text.find("legacy-tok"), std::string::npos) << "the clear token was written back sealed";
  EXPECT_EQ(text.find("new-tok"), std::string::npos);
  EXPECT_EQ(store.Token("ABC123", "K1ABC"), "new-tok");
  // K1ABC now has its own token, while W1AW still falls back to the single one, which survived the
  // rewrite in sealed form.
  EXPECT_EQ(store.Token("ABC123", "W1AW"), "legacy-tok");

  store.SetToken("ABC123", "W1AW", "legacy-tok");  // the same token: the single one goes
  auto rec = Doc()["teams"]["ABC123"];
  EXPECT_FALSE(rec.contains("token"));
  EXPECT_EQ(store.tokenCalls("ABC123"), (std::vector<std::string>{"K1ABC", "W1AW"}));
  EXPECT_EQ(store.Token("ABC123", "W1AW"), "legacy-tok");
}

TEST_F(TokenFileTest, UnreadableFilesCountAsEmptyOrAsWhatCouldBeRead) {
  // The text breaks off inside the second key. Even the complete ABC123 record is then ignored,
  // and the next SetToken replaces the file, which leaves one team.
  WriteFile(file, R"({"teams":{"ABC123":{"tokens":{"W1AW":"abc"}},"DEF45)");
  EXPECT_EQ(store.Token("ABC123", "W1AW"), "");
  EXPECT_TRUE(store.list().empty());
  store.SetToken("XYZ789", "W1AW", "t");
  EXPECT_EQ(Doc()["teams"].size(), 1u);
  EXPECT_EQ(store.Token("XYZ789", "W1AW"), "t");

  // Valid JSON with wrong types loses only the bad parts: the number token reads as none, the
  // number name as "", and team B, a string, is dropped. "ok" has no sealed prefix and is returned
  // as it stands.
  WriteFile(file, R"({"teams":{"A":{"tokens":{"W1AW":5,"K1ABC":"ok"},"name":7,"rejoin":"yes"},"B":"x"}})");
  EXPECT_EQ(store.list(), (std::vector<TeamsKnownTeam>{{"A", "", ""}}));
  EXPECT_EQ(store.Token("A", "K1ABC"), "ok");
  EXPECT_EQ(store.Token("A", "W1AW"), "");
}

TEST_F(TokenFileTest, ARefusedTokenMarksTheTeamForARejoin) {
  const std::string code = "ABC123";
  auto seed = [&](const std::string& record) { WriteFile(file, R"({"teams":{"ABC123":)" + record + "}}"); };
  auto rec = [&] { return Doc()["teams"][code]; };

  // Refusing W1AW's own token also drops the single token, or W1AW would fall back to "old" at
  // once. K1ABC's token stays.
  seed(R"({"tokens":{"W1AW":"t1","K1ABC":"t2"},"token":"old"})");
  store.rejectToken(code, "w1aw", "t1");
  EXPECT_EQ(store.tokenCalls(code), (std::vector<std::string>{"K1ABC"}));
  EXPECT_FALSE(rec().contains("token"));
  EXPECT_EQ(rec()["rejoin"], true);
  EXPECT_EQ(store.Token(code, "W1AW"), "");

  seed(R"({"tokens":{"K1ABC":"t2"},"token":"old"})");
  // None of these four calls may change the record: a token that does not match, an empty one, an
  // unknown team, and the single token refused for a call that does not use it.
  store.rejectToken(code, "K1ABC", "not-this-one");
  store.rejectToken(code, "K1ABC", "");
  store.rejectToken("NOSUCH", "K1ABC", "t2");
  store.rejectToken(code, "K1ABC", "old");  // the call has a token of its own
  EXPECT_EQ(store.Token(code, "K1ABC"), "t2");
  EXPECT_EQ(store.Token(code, "W1AW"), "old");
  EXPECT_FALSE(rec().contains("rejoin"));

  seed(R"({"token":"old","name":"Owls"})");
  store.rejectToken(code, "W1AW", "old");
  EXPECT_EQ(store.Token(code, "W1AW"), "");
  EXPECT_EQ(store.list(), (std::vector<TeamsKnownTeam>{{code, "Owls", ""}})) << "listed by its rejoin mark";
  // A new token clears the rejoin mark.
  store.SetToken(code, "W1AW", "fresh");
  EXPECT_FALSE(rec().contains("rejoin"));
}

TEST_F(TokenFileTest, DeletingTheLastTokenForgetsTheTeam) {
  const std::string code = "ABC123";
  auto seed = [&](const std::string& record) { WriteFile(file, R"({"teams":{"ABC123":)" + record + "}}"); };
  seed(R"({"tokens":{"W1AW":"a"},"name":"Owls"})");
  store.DeleteToken(code, "w1aw");
  EXPECT_FALSE(Doc()["teams"].contains(code));

  // The first delete takes W1AW's own token and uncovers "s"; the second finds none for K1ABC and
  // takes "s", which empties the record and removes the team.
  seed(R"({"tokens":{"W1AW":"a"},"token":"s"})");
  store.DeleteToken(code, "W1AW");
  EXPECT_EQ(store.Token(code, "W1AW"), "s");
  store.DeleteToken(code, "K1ABC");  // no token of its own: the single token goes
  EXPECT_FALSE(Doc()["teams"].contains(code));

  store.SetToken(code, "W1AW", "a");
  store.forget(code);
  EXPECT_TRUE(store.list().empty());
}

TEST_F(TokenFileTest, ListsTheMostRecentlyUsedFirst) {
  store.SetToken("AAA111", "W1AW", "a");
  store.setMeta("AAA111", "Zulu", "");
  clock.Advance(3600s);
  store.SetToken("BBB222", "W1AW", "b");
  store.setMeta("BBB222", "Bravo", "K1B");
  store.SetToken("CCC333", "W1AW", "c");
  store.setMeta("CCC333", "Alpha", "");
  // Metadata for an unknown team creates no record, so Ghost must be missing from the list.
  store.setMeta("NOSUCH", "Ghost", "");
  // BBB222 and CCC333 share one lastUsed, as the clock did not move between them. Alpha comes
  // before Bravo there, against the order of the codes; AAA111 is an hour older and comes last.
  EXPECT_EQ(store.list(), (std::vector<TeamsKnownTeam>{{"CCC333", "Alpha", ""}, {"BBB222", "Bravo", "K1B"},
                                                      {"AAA111", "Zulu", ""}}));
}

TEST_F(TokenFileTest, ATokenSealedOnAnotherMachineIsKeptButNotUsed) {
  store.SetToken("ABC123", "W1AW", "from-a");
  std::string sealed = Doc()["teams"]["ABC123"]["tokens"]["W1AW"];
  FileTokenStore other(Options(idB));
  EXPECT_EQ(other.Token("ABC123", "W1AW"), "");
  // Machine b rewrites the whole file here and must carry over the W1AW text it cannot open, byte
  // for byte, or machine a would lose its token.
  other.SetToken("ABC123", "K1ABC", "from-b");
  EXPECT_EQ(Doc()["teams"]["ABC123"]["tokens"]["W1AW"], sealed);
  EXPECT_EQ(store.Token("ABC123", "W1AW"), "from-a");
  EXPECT_EQ(store.Token("ABC123", "K1ABC"), "") << "sealed for machine b";
}

}  // namespace
}  // namespace velt::testing
