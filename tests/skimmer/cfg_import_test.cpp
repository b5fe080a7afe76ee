/*
 * Follows a skimmer configuration file on its way into the stored settings. parseConfig reads a
 * file, or parseConfigText a string, into one parsed form; skimmerCfgToSettings turns that into
 * settings and a list of skipped keys; applySkimmerCfgImport merges the result into the stored
 * configuration. The token validators read the same text separately and produce fuller messages
 * for the user. The last two tests cover the request side, from decoding the JSON body to choosing
 * between the home file, an offered path and an upload.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skimmer/cfg_import.h"
#include "skimmer/cfg_reader.h"
#include "teams/temp_dir.h"
#include "skimmer/cfg_settings.h"
#include "paths.h"

namespace velt::skimmer {
namespace {

using Strings = std::vector<std::string>;

// Built from the source directory, so the tests do not depend on where they are started.
std::string Fixture(std::string_view name) {
  return velt::testing::SourceDir() + "/tests/skimmer/cfg/" + std::string(name);
}

// Gives an unordered set a fixed order for comparison. The sort goes by byte value, so capitals
// come before small letters: W1AW stands before k1abc.
Strings Sorted(const std::unordered_set<std::string>& s) {
  Strings out(s.begin(), s.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SkimmerCfg, ValueReadingCases) {
  // One assignment per case: the value a key ends up with after comment, quote and raw-prefix
  // handling, read through ADI_FILE (kept as read).
  struct Case {
    std::string line, want;
  } cases[] = {
      {R"(ADI_FILE = r'C:\logs\my.adi')", R"(C:\logs\my.adi)"},
      {R"(ADI_FILE = r"C:\logs\my.adi" # raw, double quotes)", R"(C:\logs\my.adi)"},
      {"ADI_FILE = rig.adi", "ig.adi"},  // an unquoted leading r is taken for the raw prefix
      {"ADI_FILE = 'my log.adi' # the log", "my log.adi"},
      {"ADI_FILE = 'a#b.adi' # later comment kept", "a#b.adi' # later comment kept"},
      {"ADI_FILE = \"x=y.adi\"", "x=y.adi"},
      {"ADI_FILE = ''", ""},
      {"ADI_FILE=first\nADI_FILE = second", "second"},  // the last assignment wins
      {"adi_file = lower.adi", ""},                       // keys are exact
  };
  for (const auto& c : cases) {
    // The text comes from memory. The second argument is only a name, whose ending selects the way
    // of reading and which appears in error messages. Only the first = separates key from value,
    // so "x=y.adi" keeps its own.
    auto cfg = parseConfigText(c.line, "velt_skimmer.cfg");
    ASSERT_TRUE(cfg) << c.line << ": " << cfg.error();
    EXPECT_EQ(cfg->ADIFile, c.want) << c.line;
  }
}

TEST(SkimmerCfg, GoalsAndTargetsLists) {
  struct Case {
    std::string value;
    Strings want;
    std::string err;
  } cases[] = {
      {"C T S WAS", {"C", "S", "T", "WAS"}, ""},
      {"c,t\ts\nwas,,", {"C", "S", "T", "WAS"}, ""},
      {"NONE", {}, ""},
      {"", {}, ""},
      {"ALL -QRP -PV",
       {"C", "CJUM", "DX", "P", "Q7X", "QVR", "S", "T", "TAMARACK", "VAUNT", "WAS", "WAS-C",
        "WAS-S", "WAS-T"},
       ""},
      {"-C C T", {"T"}, ""},       // removals apply whatever their place
      {"ALL -NOPE -QRP", {"C", "CJUM", "DX", "P", "PV", "Q7X", "QVR", "S", "T", "TAMARACK", "VAUNT",
                          "WAS", "WAS-C", "WAS-S", "WAS-T"}, ""},  // removals are not checked
      {"C FOO T BAR FOO", {}, "unrecognized goal(s): FOO, BAR, FOO"},
  };
  // Codes match in either case, come back sorted, and may be separated by blanks, tabs, line
  // breaks or commas. There are 16 goal codes, so ALL -QRP -PV leaves 14. An unknown word is an
  // error, but an unknown removal such as -NOPE is ignored.
  for (const auto& c : cases) {
    auto got = parseGoalsTargets(c.value, kGoalCodes, "goal");
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.value << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      // Unknown words are listed in the order they were written, repeats included, hence FOO
      // twice.
      EXPECT_EQ(got.error(), c.err);
    }
  }
  // The same function serves both keys: the code list decides what is valid and the last argument
  // only words the message. WAS is a goal but not a target.
  auto t = parseGoalsTargets("WAS", kTargetCodes, "target");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "unrecognized target(s): WAS");
}

TEST(SkimmerCfg, FullLineStyleFile) {
  auto cfg = parseConfig(Fixture("full.cfg"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->MyCallsign, "K1OP");
  EXPECT_EQ(cfg->MyGridsquare, "FN31PR");
  EXPECT_EQ(cfg->ADIFile, R"(C:\logs\my.adi)");
  EXPECT_EQ(cfg->SpotterRadius, 500);
  EXPECT_EQ(cfg->Goals, (Strings{"C", "S", "T"}));
  EXPECT_EQ(cfg->Targets, (Strings{"C", "T"}));
  EXPECT_EQ(cfg->Bands, (std::vector<int>{40, 20, 15}));
  EXPECT_EQ(Sorted(cfg->Exclusions), (Strings{"W1AW", "k1abc"}));
  EXPECT_EQ(Sorted(cfg->Friends), (Strings{"N0FR"}));
  EXPECT_TRUE(cfg->Verbose);
  EXPECT_EQ(cfg->HighWPM.Action, "suppress");  // dictionary over three lines
  EXPECT_EQ(cfg->HighWPM.Threshold, 40);
  EXPECT_EQ(cfg->OffFrequency.Action, "warn");
  EXPECT_EQ(cfg->OffFrequency.Tolerance, 2);
  EXPECT_FALSE(cfg->Notification.Enabled);
  EXPECT_EQ(cfg->Notification.Condition, (Strings{"goals", "friends"}));
  EXPECT_EQ(cfg->Notification.RenotificationDelaySeconds, 120);
  EXPECT_TRUE(cfg->Sked.Enabled);
  EXPECT_EQ(cfg->Sked.CheckSeconds, 5);
  EXPECT_TRUE(cfg->SpotWindow.Enabled);
  EXPECT_EQ(cfg->SpotWindow.Seconds, 12);
  EXPECT_EQ(cfg->ProgressDots.DisplaySeconds, 0);
  EXPECT_EQ(cfg->ProgressDots.DotsPerLine, 0);
  EXPECT_EQ(cfg->DistanceUnits, "mi");  // no key for it in this format
  EXPECT_EQ(cfg->SpotPersistenceMinutes, 30);

  auto s = skimmerCfgToSettings(*cfg);
  // These keys were parsed, as the checks above show for each of them, but are not imported. The
  // comparison is exact, so the order of the list and the reason in brackets are part of what is
  // checked.
  EXPECT_EQ(s.skipped, (Strings{"VERBOSE", "ADI_FILE", "MY_CALLSIGN (main settings are authoritative)",
                                "MY_GRIDSQUARE (main settings are authoritative)"}));
  EXPECT_EQ(s.skimmer.sked.checkSeconds, 15);  // 5 is below the sked poller's floor
  // The parsed exclusions are an unordered set, yet this list is compared without sorting it
  // first, so the conversion itself has to put them in a fixed order.
  EXPECT_EQ(s.skimmer.exclusions, (Strings{"W1AW", "k1abc"}));
  EXPECT_EQ(s.skimmer.notification.condition, (Strings{"goals", "friends"}));
  EXPECT_TRUE(s.skimmer.importedFromCfg);
}

TEST(SkimmerCfg, TomlStyleFile) {
  auto cfg = parseConfig(Fixture("full.toml"));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->MyCallsign, "K1OP");
  EXPECT_EQ(cfg->ADIFile, R"(C:\logs\my.adi)");  // no raw prefix in this reading
  EXPECT_EQ(cfg->SpotterRadius, 500);
  EXPECT_EQ(cfg->Goals, (Strings{"C", "S", "T"}));
  EXPECT_EQ(cfg->Bands, (std::vector<int>{40, 20}));
  EXPECT_TRUE(cfg->Verbose);
  EXPECT_EQ(cfg->DistanceUnits, "km");
  EXPECT_EQ(cfg->HighWPM.Action, "warn");
  // Zero, and not the default of 15 that an absent threshold gets in the dictionary format.
  EXPECT_EQ(cfg->HighWPM.Threshold, 0);  // a text where a number belongs reads as zero
  EXPECT_EQ(cfg->OffFrequency.Action, "suppress");  // section absent: default
  EXPECT_FALSE(cfg->Notification.Enabled);
  EXPECT_EQ(cfg->Notification.Condition, (Strings{"goals", "friends"}));
  EXPECT_EQ(cfg->Notification.RenotificationDelaySeconds, 30);
  EXPECT_EQ(cfg->Sked.CheckSeconds, 5);
  EXPECT_FALSE(cfg->SpotWindow.Enabled);  // 1 is a number, not a boolean
  EXPECT_EQ(cfg->SpotWindow.Seconds, 12);

  // The same text under another name is read line by line.
  auto asCfg = parseConfigText("[SKED]\nCHECK_SECONDS = 5\n", "settings.TOML");
  ASSERT_TRUE(asCfg);
  // The ending is matched in either case, so .TOML selects the table reading and CHECK_SECONDS
  // belongs to SKED.
  EXPECT_EQ(asCfg->Sked.CheckSeconds, 5);
  auto asLines = parseConfigText("[SKED]\nCHECK_SECONDS = 5\n", "settings.cfg");
  ASSERT_TRUE(asLines);
  // Read line by line, the [SKED] heading does not tie the next line to SKED, so the interval
  // stays at its default of 60.
  EXPECT_EQ(asLines->Sked.CheckSeconds, 60);
}

TEST(SkimmerCfg, DictionaryReading) {
  struct Case {
    std::string text;
    // The action is found as a quoted allowed word anywhere in the dictionary, not under its key.
    // In the second case 'x': 'warn' wins over "ACTION" : "always-display" because warn is tried
    // first.
    std::string wpmAction;
    int threshold;
    std::string offAction;
    bool notifyEnabled;
    // The list may run over several lines and end in a comma without gaining an empty entry: [
    // 'targets' , ] gives one condition.
    Strings conditions;
  } cases[] = {
      // Defaults when the dictionaries say nothing usable.
      {"HIGH_WPM = {}\nOFF_FREQUENCY = {}\nNOTIFICATION = {}", "always-display", 15, "suppress",
       true, {"goals", "targets", "friends"}},
      // Double quotes, spaces before the colon, the first allowed action in the listed order.
      {"HIGH_WPM = {\"ACTION\" : \"always-display\", \"THRESHOLD\" :  22, 'x': 'warn'}", "warn", 22,
       "suppress", true, {"goals", "targets", "friends"}},
      // An action that is not a quoted allowed word leaves the default.
      {"HIGH_WPM = {'ACTION': loud}\nOFF_FREQUENCY = {'ACTION': 'warn'}", "always-display", 15,
       "warn", true, {"goals", "targets", "friends"}},
      // A key that does not match the number pattern is passed over for a later one.
      {"HIGH_WPM = {'THRESHOLD_NOTE': 'x', 'THRESHOLD': 9}", "always-display", 9, "suppress", true,
       {"goals", "targets", "friends"}},
      // An empty condition list keeps the default; ENABLED without True or true is false.
      {"NOTIFICATION = {'ENABLED': False, 'CONDITION': []}", "always-display", 15, "suppress", false,
       {"goals", "targets", "friends"}},
      {"NOTIFICATION = {\n'ENABLED': 'true', # on\n'CONDITION': [ 'targets' ,\n]\n}", "always-display",
       15, "suppress", true, {"targets"}},
  };
  for (const auto& c : cases) {
    auto cfg = parseConfigText(c.text, "velt_skimmer.cfg");
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error();
    EXPECT_EQ(cfg->HighWPM.Action, c.wpmAction) << c.text;
    EXPECT_EQ(cfg->HighWPM.Threshold, c.threshold) << c.text;
    EXPECT_EQ(cfg->OffFrequency.Action, c.offAction) << c.text;
    EXPECT_EQ(cfg->Notification.Enabled, c.notifyEnabled) << c.text;
    EXPECT_EQ(cfg->Notification.Condition, c.conditions) << c.text;
  }
}

TEST(SkimmerCfg, ParseErrors) {
  auto unterminated = parseConfig(Fixture("unterminated.cfg"));
  ASSERT_FALSE(unterminated);
  // The message names the file as it was passed in, the key whose value was still open at the end,
  // and the bracket that would have closed it.
  EXPECT_EQ(unterminated.error(), "malformed " + Fixture("unterminated.cfg") +
                                      ": unterminated multi-line value for \"HIGH_WPM\" (missing "
                                      "closing '}')");

  auto goals = parseConfigText("GOALS = C FOO", "x.cfg");
  ASSERT_FALSE(goals);
  EXPECT_EQ(goals.error(), "unrecognized goal(s): FOO");

  // A line up to 64 KiB is read; a longer one stops the reading.
  std::string fits = "FRIENDS = " + std::string(kMaxCfgLine - 10, 'A');
  // "FRIENDS = " takes 10 characters, so with the filler the line is exactly kMaxCfgLine bytes
  // long and still allowed. The one extra A below puts it over the limit.
  auto ok = parseConfigText(fits, "x.cfg");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Friends.size(), 1u);
  auto tooLong = parseConfigText(fits + "A\n", "x.cfg");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error(), "read x.cfg: line longer than 64 KiB");

  // A file that cannot be opened gives the defaults.
  auto missing = parseConfig(Fixture("no-such.cfg"));
  // A missing file is not an error at this level, so a caller that must tell it from an empty one
  // has to check for itself. readSkimmerCfgImport does so and answers 404.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->SpotterRadius, 750);
}

TEST(SkimmerCfg, TokenValidationMessages) {
  EXPECT_EQ(validateSkimmerCfgTokens(Fixture("bad_tokens.cfg")),
            "Unrecognized goal(s): FOO. Valid goals: C, T, S, WAS, WAS-C, WAS-T, WAS-S, P, VAUNT, Q7X, "
            "CJUM, QRP, DX, QVR, PV, TAMARACK (plus ALL, NONE, and '-TOKEN' negation). "
            "Unrecognized target(s): X. Valid targets: C, T, S (plus ALL, NONE, and '-TOKEN' "
            "negation).");
  // No message means nothing to object to. The quotes and the comment are taken off first, ALL and
  // NONE are known words, and a removal such as -FOO is not checked, just as in parseGoalsTargets.
  EXPECT_EQ(validateSkimmerCfgTokensText("GOALS = 'ALL -FOO NONE' # FOO is fine here\nTARGETS=C"),
            std::nullopt);
  // Only GOALS and TARGETS lines count, duplicates are kept, and echoed tokens are capped.
  std::string longTok(200, 'Z');
  auto msg = validateSkimmerCfgTokensText("FRIENDS = FOO\nTARGETS = Q Q " + longTok);
  ASSERT_TRUE(msg);
  // The 200 letters are cut to 32 and followed by three dots; the fourth dot ends the sentence.
  EXPECT_TRUE(msg->starts_with("Unrecognized target(s): Q, Q, " + std::string(32, 'Z') + "...."))
      << *msg;
  // Unlike parseConfig, the validator does report a file it cannot open: a value here is a
  // message.
  EXPECT_TRUE(validateSkimmerCfgTokens(Fixture("no-such.cfg")).has_value());
}

TEST(SkimmerCfg, ImportIntoStoredSettings) {
  config::Config stored;
  stored.skimmerGoals = Strings{"QRP"};
  stored.skimmerTargets = Strings{"S"};
  stored.skimmerConfig.mode = "standalone";
  stored.skimmerConfig.watchLogPath = "/home/op/log.adi";
  stored.skimmerConfig.hiddenColumns = Strings{"snr"};
  stored.skimmerConfig.monitorCurrentBand = true;
  // 60 seconds is also the interval a file gets when it sets none, so the first import below
  // leaves the sked settings as they were.
  stored.skimmerConfig.sked = {true, 60};

  auto cfg = parseConfig(Fixture("goals_only.cfg"));
  ASSERT_TRUE(cfg) << cfg.error();
  auto imported = skimmerCfgToSettings(*cfg);
  EXPECT_EQ(imported.skipped, Strings{"PROGRESS_DOTS"});
  auto effect = applySkimmerCfgImport(stored, imported, *cfg);
  EXPECT_FALSE(effect.skedChanged);
  EXPECT_EQ(stored.skimmerGoals, (Strings{"C", "S", "T", "WAS"}));
  EXPECT_EQ(stored.skimmerTargets, Strings{"S"});  // the file names no targets
  const auto& s = stored.skimmerConfig;
  EXPECT_EQ(s.offFrequency.tolerance, 0);
  EXPECT_EQ(s.highWPM.threshold, 15);
  EXPECT_FALSE(s.spotWindow.enabled);
  // Mode and watch path survive the import, while the hidden columns become unset and the
  // current-band switch goes back to false. The merge keeps only some of the stored skimmer
  // fields, so one that must outlive an import deserves a check here.
  EXPECT_EQ(s.mode, "standalone");
  EXPECT_EQ(s.watchLogPath, "/home/op/log.adi");
  EXPECT_FALSE(s.hiddenColumns.has_value());
  EXPECT_FALSE(s.monitorCurrentBand);
  EXPECT_TRUE(s.importedFromCfg);
  EXPECT_EQ(s.bands, (std::vector<int>{160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6}));

  // GOALS NONE leaves the stored goals; a changed sked interval asks for a poller restart.
  auto none = parseConfigText("GOALS = NONE\nSKED = {'ENABLED': True, 'CHECK_SECONDS': 5}", "x.cfg");
  ASSERT_TRUE(none);
  // The interval of 5 is raised to 15, which differs from the 60 still stored after the first
  // import, so a restart is asked for. The goals checked next are those the first import stored.
  auto effect2 = applySkimmerCfgImport(stored, skimmerCfgToSettings(*none), *none);
  EXPECT_TRUE(effect2.skedChanged);
  EXPECT_EQ(stored.skimmerGoals, (Strings{"C", "S", "T", "WAS"}));
  EXPECT_EQ(stored.skimmerConfig.sked.checkSeconds, 15);
}

TEST(SkimmerCfgImport, RequestBody) {
  struct Case {
    std::string body;
    std::string err;  // empty: accepted
    std::string path;
  } cases[] = {
      {"", "", ""},
      {"  \n", "", ""},
      {"{}", "", ""},
      {"null", "", ""},
      {R"({"path": " /home/op/velt_skimmer.cfg ", "filename": 5})", "", " /home/op/velt_skimmer.cfg "},
      {"{} {}", "trailing data after JSON body", ""},
      {R"({"path": "a"} x)", "trailing data after JSON body", ""},
      {"{\"path\":", "invalid JSON body: ", ""},
      {"[1]", "invalid JSON body: ", ""},
      {R"({"contents": 1e999})", "invalid JSON body: ", ""},
      {std::string(300, '[') + std::string(300, ']'), "invalid JSON body: JSON nested deeper than 256 levels", ""},
  };
  // An empty body, blanks, {} and null all count as a request without fields, and a number as
  // filename does not spoil the rest. 1e999 is refused because it does not fit a double, and 300
  // nested arrays exceed the limit of 256.
  for (const auto& c : cases) {
    auto r = decodeImportCfgBody(c.body);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().text;
      // The path comes back with its blanks. Trimming is left to readSkimmerCfgImport, as its
      // "offered path, trimmed" case shows.
      EXPECT_EQ(r->path, c.path);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().status, 400);
      // Only the start is compared, since the rest of an "invalid JSON body" message gives details
      // of the particular error.
      EXPECT_TRUE(r.error().text.starts_with(c.err)) << r.error().text;
    }
  }
}

TEST(SkimmerCfgImport, ChoosingAndReadingTheFile) {
  velt::testing::TempDir home, tmp;
  const std::string homeCfg = (home.Path() / "velt_skimmer.cfg").string();
  EXPECT_EQ(detectSkimmerCfg(home.Path().string()).found, false);
  velt::testing::WriteFile(homeCfg, "GOALS = 'ALL -QRP -PV'\nMY_CALLSIGN = k1op\n");
  auto detected = detectSkimmerCfg(home.Path().string());
  EXPECT_TRUE(detected.found);
  EXPECT_EQ(detected.path, homeCfg);
  EXPECT_EQ(detectSkimmerCfg("").path, "");

  // This file stays in the directory handed over for uploads, so the check after each case expects
  // one entry there and not none.
  const std::string outside = (tmp.Path() / "other.cfg").string();
  velt::testing::WriteFile(outside, "GOALS = C\n");
  // The callback says which paths were offered. The outside file is left out on purpose and gets
  // 403, while no-such.cfg is listed so that it passes this check and reaches the 404.
  CfgImportEnv env{home.Path().string(), tmp.Path().string(),
                   [&](const std::string& p) { return p == homeCfg || p == Fixture("bad_tokens.cfg") ||
                                                      p == Fixture("unterminated.cfg") ||
                                                      p == Fixture("no-such.cfg"); }};

  struct Case {
    std::string what;
    // Filled in the order path, contents, filename. Contents take precedence: "upload with a name"
    // succeeds although its path was not offered. With neither path nor contents, the file in the
    // home directory is read.
    CfgImportRequest req;
    int status;        // 0: imported
    std::string text;  // shown name, or the error text's start
  } cases[] = {
      {"home file", {}, 0, homeCfg},
      {"offered path, trimmed", {" " + homeCfg + "\t", "", ""}, 0, homeCfg},
      {"upload without a name", {"", "GOALS = ALL -QRP -PV\n", ""}, 0, "(uploaded file)"},
      {"upload with a name", {outside, "GOALS = ALL -QRP -PV\n", "mine.cfg"}, 0, "mine.cfg"},
      {"path not offered", {outside, "", ""}, 403, "path not offered"},
      {"missing", {Fixture("no-such.cfg"), "", ""}, 404, "file not found: " + Fixture("no-such.cfg")},
      {"bad tokens", {Fixture("bad_tokens.cfg"), "", ""}, 400, "Unrecognized goal(s): FOO. Valid goals: C, T,"},
      {"bad upload", {"", "GOALS = C FOO", ""}, 400, "Unrecognized goal(s): FOO."},
      {"unterminated", {Fixture("unterminated.cfg"), "", ""}, 400,
       "parse failed: malformed " + Fixture("unterminated.cfg") + ": unterminated"},
  };
  for (const auto& c : cases) {
    auto r = readSkimmerCfgImport(c.req, env);
    if (c.status == 0) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().text;
      EXPECT_EQ(r->shownName, c.text) << c.what;
      // The home file and both uploads use ALL without QRP and PV, so 16 less 2 codes fits every
      // accepted case.
      EXPECT_EQ(r->cfg.Goals.size(), 14u) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().status, c.status) << c.what;
      // The capital U in the token errors shows that the validator runs before the parser, whose
      // own message starts with a small u. Errors from the parser itself carry the prefix "parse
      // failed: ".
      EXPECT_TRUE(r.error().text.starts_with(c.text)) << c.what << ": " << r.error().text;
    }
    // An upload leaves nothing behind, whatever the outcome.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1) << c.what;
  }

  // An empty request needs the home directory, and without one it fails before the offered-path
  // callback is wanted, so none is given.
  auto noHome = readSkimmerCfgImport({}, CfgImportEnv{"", tmp.Path().string(), nullptr});
  ASSERT_FALSE(noHome);
  EXPECT_EQ(noHome.error().status, 500);
  EXPECT_TRUE(noHome.error().text.starts_with("cannot resolve home directory: "));
}

}  // namespace
}  // namespace velt::skimmer
