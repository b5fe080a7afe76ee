/*
 * Checks the lookup of embedded web files against the files on disk. Most tests pass a small
 * fixture table to FindIn, while the last one uses Find and All on the program's own table.
 * Expected bytes are read from the source tree at run time, so a table built from older files
 * fails the comparison.
 */
#include "webui/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "paths.h"

namespace velt::webui::testdata {
// Declared without a bound, so the array's size is unknown here and the separate count is needed
// to form a span.
extern const Entry kFixture[];
extern const std::size_t kFixtureCount;
extern const Entry kEmpty[];
extern const std::size_t kEmptyCount;
}  // namespace velt::webui::testdata

namespace {

using velt::webui::Entry;
using velt::webui::FindIn;
namespace td = velt::webui::testdata;

std::span<const Entry> Fixture() { return {td::kFixture, td::kFixtureCount}; }

// Binary mode keeps line endings untranslated, which the byte comparison needs. A file that can't
// be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebuiEmbed, EveryFixtureFileIsFoundWithItsBytesAndType) {
  const std::filesystem::path dir = std::filesystem::path(velt::testing::SourceDir()) / "tests/webui/fixture";
  struct Case { const char* path; const char* mime; };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/sub/app-Ab12.js", "text/javascript; charset=utf-8"},
      {"/sub/font.woff2", "font/woff2"},
  };
  // Together with the lookups below, the equal count rules out extra entries in the table.
  ASSERT_EQ(Fixture().size(), std::size(cases));
  for (const auto& c : cases) {
    auto a = FindIn(Fixture(), c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->mime, c.mime) << c.path;
    // substr(1) turns "/style.css" into "style.css"; with the slash kept, operator/ would treat it
    // as rooted and drop dir on POSIX.
    auto want = ReadFile(dir / std::string(c.path).substr(1));
    EXPECT_EQ(std::vector<unsigned char>(a->data.begin(), a->data.end()), want) << c.path;
    EXPECT_EQ(a->etag.size(), 22u) << c.path;  // quoted 20 hex digits
    EXPECT_EQ(a->etag.front(), '"');
    EXPECT_EQ(a->etag.back(), '"');
  }
}

TEST(WebuiEmbed, PathForms) {
  EXPECT_TRUE(FindIn(Fixture(), "sub/app-Ab12.js"));  // without the leading slash
  EXPECT_TRUE(FindIn(Fixture(), "/"));                 // the start page
  EXPECT_TRUE(FindIn(Fixture(), ""));
  EXPECT_FALSE(FindIn(Fixture(), "/INDEX.html"));      // case matters
  EXPECT_FALSE(FindIn(Fixture(), "/sub"));             // folders are not files
  EXPECT_FALSE(FindIn(Fixture(), "/sub/../index.html"));
  EXPECT_FALSE(FindIn(Fixture(), "/missing.js"));
}

TEST(WebuiEmbed, ETagsDifferByContent) {
  auto a = FindIn(Fixture(), "/index.html");
  auto b = FindIn(Fixture(), "/style.css");
  // Stops the test here, since both results are dereferenced next.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->etag, b->etag);
}

TEST(WebuiEmbed, MissingTreeGivesAnEmptyTable) {
  std::span<const Entry> empty{td::kEmpty, td::kEmptyCount};
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(FindIn(empty, "/index.html"));
}

TEST(WebuiEmbed, ProgramTreeMatchesTheBuiltFrontend) {
  // The program's own table holds exactly the files of frontend/dist as they were at build time.
  const std::filesystem::path dist = std::filesystem::path(velt::testing::SourceDir()) / "frontend/dist";
  if (!std::filesystem::exists(dist / "logentry.html")) GTEST_SKIP() << "frontend not built";
  auto a = velt::webui::Find("/logentry.html");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::vector<unsigned char>(a->data.begin(), a->data.end()), ReadFile(dist / "logentry.html"));
  // e.path + 1 skips the leading slash, so the name is joined below dist.
  for (const auto& e : velt::webui::All()) EXPECT_TRUE(std::filesystem::exists(dist / (e.path + 1))) << e.path;
}

}  // namespace
