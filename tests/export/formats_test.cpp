/*
 * Checks the CSV, pipe and delimited writers on one constructed log. AllOutputs writes the log in
 * each format to memory, and the texts are compared with golden files. Python's csv module then
 * reads those golden files, not the fresh output, so the two tests together show that what is
 * written can be read back. Smaller cases cover quoting, sorting, splitting of VELT values and
 * write errors.
 */
#include "export/formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "paths.h"

namespace velt::exports {
namespace {

const std::string kData = velt::testing::SourceDir() + "/tests/export/testdata/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares with the golden file; VELT_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& text, const std::string& name) {
  if (std::getenv("VELT_UPDATE_GOLDEN")) {
    // Nothing is compared in this mode, so a run that rewrites the files says nothing about
    // whether the output is right.
    std::ofstream(kData + name, std::ios::binary) << text;
    return;
  }
  const std::string golden = ReadFile(kData + name);
  // An unreadable file also comes back empty, so this reports it by name. A fatal failure only
  // leaves this helper; the caller goes on to the next file.
  ASSERT_FALSE(golden.empty()) << name;
  EXPECT_EQ(text, golden) << name;
}

// The rows of a file as Python's csv module reads them.
nlohmann::json ReadWithPython(const std::string& path, char delimiter) {
  // The quotes around the delimiter are needed: the shell would take a bare ; or | as its own
  // syntax.
  const std::string cmd = "python3 " + velt::testing::SourceDir() + "/tests/export/read_delimited.py '" + path + "' '" +
                          std::string(1, delimiter) + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  // Each failure here gives a value that is not an array: null when the command cannot start or
  // exits with an error, a discarded value when its output does not parse. Callers check is_array
  // before indexing.
  if (!p) return nullptr;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Called only after the output has been read to its end; it waits for the script and returns its
  // exit status.
  if (::pclose(p) != 0) return nullptr;
  return nlohmann::json::parse(out, nullptr, false);
}

struct Output {
  std::string file;
  char delimiter;  // 0: the pipe format
  std::string text;
};

std::vector<Output> AllOutputs() {
  const auto log = testing::ConstructedLog();
  auto run = [&](auto write) {
    adif::StringSink sink;
    EXPECT_TRUE(write(sink).has_value());
    return sink.text;
  };
  // The order matters: PipeFormatKeepsEveryRowWhole picks the pipe output by its index, 1.
  return {
      {"log.csv", ',', run([&](adif::Sink& s) { return WriteCSV(s, log); })},
      {"log_pipe.txt", 0, run([&](adif::Sink& s) { return WritePipe(s, log); })},
      {"log_comma.csv", ',', run([&](adif::Sink& s) { return WriteDelimited(s, log, "comma"); })},
      {"log_semicolon.txt", ';', run([&](adif::Sink& s) { return WriteDelimited(s, log, "semicolon"); })},
      {"log_pipe_delimited.txt", '|', run([&](adif::Sink& s) { return WriteDelimited(s, log, "pipe"); })},
  };
}

TEST(ExportFormatsTest, MatchGoldenFiles) {
  for (const Output& o : AllOutputs()) {
    ExpectGolden(o.text, o.file);
    // No byte order mark at the start, and exactly one line feed at the end.
    EXPECT_FALSE(o.text.starts_with("\xEF\xBB\xBF")) << o.file;
    EXPECT_TRUE(o.text.ends_with("\n") && !o.text.ends_with("\n\n")) << o.file;
  }
}

// Python's csv module reads the golden files back to the logged values, in chronological order:
// the QSO without a date, then 2023, then the QSO added after loading before the loaded one of
// the same second.
TEST(ExportFormatsTest, GoldenFilesReadBackWithPythonCsv) {
  const auto log = testing::ConstructedLog();
  // log[1] and log[0] share a second; the one added later has the original index -1 and sorts
  // before index 0.
  const std::vector<const model::QSO*> order = {&log[2], &log[3], &log[1], &log[0]};
  struct Columns {
    std::string file;
    char delimiter;
    // Zero-based positions, except width, which is the number of cells in each row. The CSV layout
    // has its own column order, so it needs its own numbers.
    size_t width, call, name, qth, velt, comment;
  };
  const Columns cases[] = {
      {"log.csv", ',', 23, 4, 6, 12, 5, 22},
      {"log_comma.csv", ',', 27, 3, 4, 5, 10, 26},
      {"log_semicolon.txt", ';', 27, 3, 4, 5, 10, 26},
      {"log_pipe_delimited.txt", '|', 27, 3, 4, 5, 10, 26},
  };
  for (const Columns& c : cases) {
    SCOPED_TRACE(c.file);
    const nlohmann::json rows = ReadWithPython(kData + c.file, c.delimiter);
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 1 + order.size());
    for (const auto& row : rows) EXPECT_EQ(row.size(), c.width);
    for (size_t i = 0; i < order.size(); ++i) {
      // Row 0 is the header.
      const auto& row = rows[i + 1];
      EXPECT_EQ(row[c.call], order[i]->Call.str());
      EXPECT_EQ(row[c.name], order[i]->Name.str());
      EXPECT_EQ(row[c.qth], order[i]->QTH.str());
      EXPECT_EQ(row[c.velt], order[i]->VELT.str());
      EXPECT_EQ(row[c.comment], order[i]->Comment.str());
    }
  }
  const nlohmann::json csv = ReadWithPython(kData + "log.csv", ',');
  ASSERT_TRUE(csv.is_array());
  EXPECT_EQ(csv[1][0], "1");
  EXPECT_EQ(csv[1][1], "");            // no date
  EXPECT_EQ(csv[2][1], "12/31/2023");  // MM/DD/YYYY
  EXPECT_EQ(csv[2][2], "23:59:59");
  EXPECT_EQ(csv[3][17], "0");  // a transmit power of 0 that was logged
  EXPECT_EQ(csv[3][16], "");   // no receive power logged
  EXPECT_EQ(csv[4][16], "0.5");
}

// The pipe format has no quoting: a "|" or a line break inside a value would split the row, so
// each becomes a blank and every line keeps its 25 cells.
TEST(ExportFormatsTest, PipeFormatKeepsEveryRowWhole) {
  const std::string text = AllOutputs()[1].text;
  std::istringstream lines(text);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    // 24 bars separate 25 cells.
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 24) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  // The header and four QSOs; a line break left inside a value would raise this.
  EXPECT_EQ(n, 5);
  // The bar becomes one blank between the two already there, making three, while the pair \r\n
  // becomes a single blank.
  EXPECT_THAT(text, ::testing::HasSubstr("|He said \"tnx\"; 73   cu agn|"));
  EXPECT_THAT(text, ::testing::HasSubstr("|Tokyo Shibuya|"));
  EXPECT_THAT(text, ::testing::HasSubstr("|line1 line2|"));
}

TEST(ExportFormatsTest, SelectiveQuotingFollowsTheDelimiter) {
  model::QSO q;
  q.Name = "Smith; John";
  q.VELT = "1234";
  q.Comment = "";
  auto row = [&](std::string_view d) {
    adif::StringSink sink;
    EXPECT_TRUE(WriteDelimited(sink, std::span(&q, 1), d).has_value());
    // Drops the header by cutting after the first line feed.
    return sink.text.substr(sink.text.find('\n') + 1);
  };
  // 27 cells need 26 delimiters: 4 before the name, 6 up to the VELT value and 16 after it. The
  // name is quoted only where its semicolon is the delimiter; the digits are quoted either way.
  EXPECT_EQ(row("semicolon"), ";;;;\"Smith; John\";;;;;;\"1234\";;;;;;;;;;;;;;;;\n");
  EXPECT_EQ(row("comma"), ",,,,Smith; John,,,,,,\"1234\",,,,,,,,,,,,,,,,\n");
  EXPECT_EQ(row("tab"), row("comma"));  // a name outside the table writes commas
}

TEST(ExportFormatsTest, ParseVELTParts) {
  // The number has to come first: "T1234" goes wholly into the suffix, and the 8 in "Tx8" stays
  // there. Outer blanks are dropped, but the one inside "12 34" is kept.
  const struct {
    std::string_view in, number, suffix;
  } cases[] = {
      {"", "", ""},          {"1234", "1234", ""},  {"1234T", "1234", "T"}, {"1234Tx8", "1234", "Tx8"},
      {"T1234", "", "T1234"}, {" 12 34 C ", "12 34", "C"},
  };
  for (const auto& c : cases) {
    const auto [n, s] = parseVELTParts(c.in);
    EXPECT_EQ(n, c.number) << c.in;
    EXPECT_EQ(s, c.suffix) << c.in;
  }
}

TEST(ExportFormatsTest, SortChronologicallyCopiesInOrder) {
  const auto log = testing::ConstructedLog();
  const auto before = log;
  const auto sorted = sortChronologically(log);
  // The sort works on a copy; the caller's log keeps its order.
  EXPECT_EQ(log, before);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].Call, "JA1XYZ");
  EXPECT_EQ(sorted[1].Call, "F5ABC");
  EXPECT_EQ(sorted[2].Call, "W1AW");
  EXPECT_EQ(sorted[3].Call, "DL1ABC");
}

// A sink that fails once it has taken a number of writes.
class FailingSink : public adif::Sink {
 public:
  explicit FailingSink(int okWrites) : left_(okWrites) {}
  std::error_code Write(std::string_view) override {
    // With 2 allowed, the first two writes succeed and the third fails. The count goes on falling
    // below zero, so later writes fail too.
    if (left_-- > 0) return {};
    return std::make_error_code(std::errc::no_space_on_device);
  }

 private:
  int left_;
};

TEST(ExportFormatsTest, WritersStopAtTheFirstFailedWrite) {
  const auto log = testing::ConstructedLog();
  using Writer = std::function<std::expected<void, adif::Error>(adif::Sink&)>;
  // The header takes the first write and each row one more. Two good writes therefore cover the
  // header and row 1, and the CSV error names row 2; the other formats give no row number.
  const struct {
    Writer write;
    int okWrites;
    std::string message;
  } cases[] = {
      {[&](adif::Sink& s) { return WriteCSV(s, log); }, 0, "error writing CSV header"},
      {[&](adif::Sink& s) { return WriteCSV(s, log); }, 2, "error writing CSV row 2"},
      {[&](adif::Sink& s) { return WritePipe(s, log); }, 0, "error writing pipe header"},
      {[&](adif::Sink& s) { return WritePipe(s, log); }, 3, "error writing pipe row"},
      {[&](adif::Sink& s) { return WriteDelimited(s, log, "comma"); }, 0, "error writing header"},
      {[&](adif::Sink& s) { return WriteDelimited(s, log, "comma"); }, 1, "error writing row"},
  };
  for (const auto& c : cases) {
    FailingSink sink(c.okWrites);
    const auto r = c.write(sink);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message + ": No space left on device");
    // The sink's error code is kept beside the text, so callers can test the cause without parsing
    // the message.
    EXPECT_EQ(r.error().cause, std::errc::no_space_on_device);
  }
}

}  // namespace
}  // namespace velt::exports
