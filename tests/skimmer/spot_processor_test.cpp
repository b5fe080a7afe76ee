/*
 * Checks the path of a spot through the processor: a skimmer line is parsed, filtered by band,
 * frequency, speed and exclusions, kept or dropped by who was heard and where, and formatted for
 * display. Without a gathering window the result comes straight back from HandleSpot; with one,
 * HandleSpot returns nothing and the merged result reaches the flush callback later. The later
 * tests cover that delayed path, the limit on gathered skimmers and the promises of Close towards
 * pending results and running callbacks. Timing is handled with condition variables and an
 * adjustable clock rather than fixed sleeps.
 */
#include "skimmer/spot_processor.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "skimmer/fixtures.h"

namespace velt::skimmer {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Collects flushed results and lets a test wait for them.
struct Sink {
  // Guards got, which the callback may fill from another thread. Tests that read got directly take
  // this lock themselves.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SpotResult> got;

  // The callback keeps a pointer to this Sink, so the Sink has to be alive for every call of it.
  SpotProcessor::FlushCallback Fn() {
    return [this](const SpotResult& r) {
      std::lock_guard lock(mu);
      got.push_back(r);
      cv.notify_all();
    };
  }
  // Returns false if fewer than n results arrive in time. More than n also counts as success, so
  // tests that need an exact number check the size afterwards.
  bool WaitFor(size_t n, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
  size_t Size() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

// An empty result means either that the spot was dropped or that it is being held in a gathering
// window. A line that does not parse is reported here with its text, so it cannot pass for a
// filtered spot.
std::optional<SpotResult> Handle(SpotProcessor& p, const std::string& line) {
  auto spot = p.ParseSpot(line);
  EXPECT_TRUE(spot) << line;
  return p.HandleSpot(spot);
}

TEST(SpotProcessor, Filters) {
  // The friend passes the keep rule from any skimmer, so only the filters decide.
  struct Case {
    const char* name;
    // Changes the settings or award results before the processor is built from them.
    std::function<void(Config&, awardengine::AwardResults&)> setup;
    double kHz;
    int wpm;
    std::string call;
    bool kept;
    std::string wpmNote;
    bool offWarn;
  } cases[] = {
      {"no bands", [](Config& c, awardengine::AwardResults&) { c.Bands.clear(); }, 14025, 20, "F1END", false, "", false},
      {"current band only, 2 m", [](Config& c, awardengine::AwardResults&) { c.Bands.clear(); c.MonitorCurrentBand = true; }, 144050, 20, "F1END", true, "", false},
      {"band not monitored", [](Config& c, awardengine::AwardResults&) { c.Bands = {40}; }, 14025, 20, "F1END", false, "", false},
      {"band row without band", [](Config& c, awardengine::AwardResults&) { c.Bands = {40, 2}; }, 144050, 20, "F1END", true, "", false},
      {"excluded friend", [](Config& c, awardengine::AwardResults&) { c.Exclusions = {"F1END"}; }, 14025, 20, "F1END", false, "", false},
      {"excluded after normalising", [](Config& c, awardengine::AwardResults&) { c.Exclusions = {"F1END"}; }, 14025, 20, "VE3/F1END", false, "", false},
      {"ZAV blocks 30 m", [](Config&, awardengine::AwardResults& a) { a["SPRINT"] = awardengine::SprintContext{"ZAV", {}, {}, ""}; }, 10120, 20, "F1END", false, "", false},
      {"ZAV keeps 20 m", [](Config&, awardengine::AwardResults& a) { a["SPRINT"] = awardengine::SprintContext{"ZAV", {}, {}, ""}; }, 14050, 20, "F1END", true, "", false},
      {"MIV keeps 30 m", [](Config&, awardengine::AwardResults& a) { a["SPRINT"] = awardengine::SprintContext{"MIV", {}, {}, ""}; }, 10120, 20, "F1END", true, "", false},
      {"Q7X keeps 30 m", [](Config&, awardengine::AwardResults& a) { a["SPRINT"] = awardengine::SprintContext{" q7x ", {}, {}, ""}; }, 10120, 20, "F1END", true, "", false},
      {"CJUM keeps 30 m", [](Config&, awardengine::AwardResults& a) { a["SPRINT"] = awardengine::SprintContext{"CJUM", {}, {}, ""}; }, 10120, 20, "F1END", true, "", false},
      {"60 m window low edge", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"warn", 0}; c.MonitorCurrentBand = true; }, 5330.5, 20, "F1END", true, "", false},
      {"60 m window high edge", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"warn", 0}; c.MonitorCurrentBand = true; }, 5406.5, 20, "F1END", true, "", false},
      {"beyond 60 m window", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"warn", 0}; c.MonitorCurrentBand = true; }, 5406.6, 20, "F1END", true, "", true},
      {"exact club frequency", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"warn", 0}; }, 7055, 20, "F1END", true, "", false},
      {"0.1 kHz off at tolerance 0", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"warn", 0}; }, 7055.1, 20, "F1END", true, "", true},
      {"off frequency suppressed", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"suppress", 1}; }, 7057, 20, "F1END", false, "", false},
      {"within tolerance", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"suppress", 2}; }, 7057, 20, "F1END", true, "", false},
      {"Q7X is never off frequency", [](Config& c, awardengine::AwardResults&) { c.OffFrequency = {"suppress", 0}; c.Friends = {"Q7X"}; }, 7057, 20, "Q7X/3", true, "", false},
      {"warn at threshold", [](Config& c, awardengine::AwardResults&) { c.HighWPM = {"warn", 35}; }, 7055, 35, "F1END", true, "35 WPM!", false},
      {"warn below threshold", [](Config& c, awardengine::AwardResults&) { c.HighWPM = {"warn", 35}; }, 7055, 34, "F1END", true, "", false},
      {"always display", [](Config& c, awardengine::AwardResults&) { c.HighWPM = {"always-display", 35}; }, 7055, 12, "F1END", true, "12 WPM", false},
      {"suppress at threshold", [](Config& c, awardengine::AwardResults&) { c.HighWPM = {"suppress", 35}; }, 7055, 35, "F1END", false, "", false},
      {"suppress below threshold", [](Config& c, awardengine::AwardResults&) { c.HighWPM = {"suppress", 35}; }, 7055, 34, "F1END", true, "", false},
  };
  // The frequency cases turn on the distance to the club frequency: 7057 is 2 kHz from 7055, so a
  // tolerance of 1 suppresses it and 2 keeps it, and at tolerance 0 even 0.1 kHz warns. On 60 m a
  // whole range counts as on frequency, both edges included: 5406.5 passes and 5406.6 warns.
  for (auto& c : cases) {
    Config cfg = BaseConfig();
    // Set before the setup runs, so that a case can replace the friends, as the Q7X one does.
    cfg.Friends = {"F1END"};
    auto awards = EmptyAwards();
    c.setup(cfg, *awards);
    auto p = MakeProcessor(cfg, awards);
    // FAR1 is not among the nearby skimmers, so nothing but the friendship can keep these spots.
    auto r = Handle(*p, Line("FAR1", c.kHz, c.call, c.wpm));
    // Has to be an ASSERT: a kept spot that is missing would otherwise be read through an empty
    // result below.
    ASSERT_EQ(r.has_value(), c.kept) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->WPMAnnotation, c.wpmNote) << c.name;
    // The exclamation mark and the flag go together: "35 WPM!" is at the threshold, while "12 WPM"
    // is shown merely because the speed is always displayed.
    EXPECT_EQ(r->WPMOverThreshold, c.wpmNote.ends_with("!")) << c.name;
    EXPECT_EQ(r->OffFrequencyWarn, c.offWarn) << c.name;
    EXPECT_EQ(r->Output.find("OFF VELT FREQUENCY!") != std::string::npos, c.offWarn) << c.name;
    EXPECT_TRUE(r->IsFriend) << c.name;
  }
}

TEST(SpotProcessor, KeepRuleAndLine) {
  Config cfg = BaseConfig();
  cfg.Friends = {"F1END"};
  auto p = MakeProcessor(cfg);

  EXPECT_FALSE(Handle(*p, Line("FAR1", 7055, "W1ABC")));    // needed, but heard far away
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 7055, "G4NOT")));   // near, not a member
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 7055, "K7OLD")));   // near, inactive member

  // The same station that was dropped from FAR1 is kept once a nearby skimmer hears it and a goal
  // applies.
  auto needed = Handle(*p, Line("NEAR1", 7055, "W1ABC"));
  ASSERT_TRUE(needed);
  EXPECT_EQ(needed->GoalList, std::vector<std::string>{"C"});
  EXPECT_EQ(needed->MemberNumber, "1234");
  // The time is the one in the spot line, not the clock's. The plus sign marks a spot to be
  // notified, and call and frequency are padded so that lines align.
  EXPECT_EQ(needed->Output,
            "1234Z+W1ABC  ( 1234      Alexandri  MA) on   7055.0 by NEAR1(12dB); YOU need them for C");

  // The operator's own signal is kept from any skimmer, since knowing who hears it is the point;
  // that is why the skimmer is named and no goals are listed.
  auto own = Handle(*p, Line("FAR1", 14050, "K1OP"));
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->IsYou);
  EXPECT_TRUE(own->ShowSpotter);
  EXPECT_TRUE(own->GoalList.empty());
  EXPECT_EQ(own->Output, "1234Z+K1OP   ( 1000 C    Olive      CT) on  14050.0 by FAR1(12dB); (you)");

  // For a friend heard far away the skimmer is left out of the line, and "friend" takes the place
  // of a reason.
  auto fr = Handle(*p, Line("FAR1", 14050, "F1END"));
  ASSERT_TRUE(fr);
  EXPECT_FALSE(fr->ShowSpotter);
  EXPECT_EQ(fr->Output, "1234Z+F1END   on  14050.0 friend");

  // With the spotter list unavailable every skimmer counts as near.
  cfg.AcceptAllSpotters = true;
  // MakeProcessor takes the settings by value, so this change reaches the new processor only.
  auto all = MakeProcessor(cfg);
  auto far = Handle(*all, Line("FAR1", 7055, "W1ABC"));
  ASSERT_TRUE(far);
  EXPECT_TRUE(all->RelevantToOperator(far->Spot));
}

TEST(SpotProcessor, NoAwardStateMeansNoNeededFor) {
  // Without award results nothing can be called needed, so even a nearby member is dropped. The
  // operator's own call does not depend on them and is still shown, and a look-up still finds the
  // member, with empty lists.
  auto p = MakeProcessor(BaseConfig(), nullptr);
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 7055, "W1ABC")));
  EXPECT_TRUE(Handle(*p, Line("NEAR1", 7055, "K1OP")));
  auto look = p->Lookup("W1ABC");
  EXPECT_TRUE(look.Found);
  EXPECT_TRUE(look.YouNeed.empty());
  EXPECT_TRUE(look.TheyNeed.empty());
}

TEST(SpotProcessor, Q7XStation) {
  Config cfg = BaseConfig();
  cfg.Goals = {"Q7X"};
  auto awards = EmptyAwards();
  (*awards)["Q7X_WORKED"] = awardengine::BandSets{{"3", {"40M"}}};
  auto p = MakeProcessor(cfg, awards);
  // The area after the slash is split off, and the need is judged by area and band: area 3 is
  // worked on 40 m, so 20 m is still wanted. The label carries the band for that reason.
  auto r = Handle(*p, Line("NEAR1", 14050, "q7x/3"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->IsQ7X);
  EXPECT_EQ(r->Callsign, "Q7X");
  EXPECT_EQ(r->Q7XSuffix, "3");
  EXPECT_EQ(r->Output, "1234Z+Q7X/3 on  14050.0 by NEAR1(12dB); YOU need them for Q7X/3 20M");
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 7055, "Q7X/3")));  // 40 m already worked there
  // Without an area there is nothing to check against the worked list, so the spot is dropped even
  // on a new band.
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 14050, "Q7X")));   // no area
}

TEST(SpotProcessor, NotificationFlag) {
  Config cfg = BaseConfig();
  cfg.Notification.RenotificationDelaySeconds = 30;
  auto p = MakeProcessor(cfg);
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  auto t = now;
  // The clock reads t by reference, so the loop below moves time by assigning to it.
  p->SetClock([&] { return t; });
  // Each call has its own wait, and it has to be exceeded: at 30 seconds W1ABC is not flagged, at
  // 31 it is. The unflagged report at 30 did not restart the wait, but the flagged one at 31 did,
  // so 40 is only 9 seconds in and stays unflagged. Every spot is still shown; only the flag
  // differs.
  struct Step {
    int second;
    const char* call;
    const char* flag;
  } steps[] = {{0, "W1ABC", "+"}, {0, "N2XYZ", "+"}, {30, "W1ABC", " "}, {31, "W1ABC", "+"},
               {31, "N2XYZ", "+"}, {40, "W1ABC", " "}, {200, "W1ABC", "+"}};
  for (auto& s : steps) {
    t = now + std::chrono::seconds(s.second);
    auto r = Handle(*p, Line("NEAR1", 7055, s.call));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->NotificationFlag, s.flag) << s.call << " at " << s.second;
    EXPECT_TRUE(r->Output.starts_with(std::string("1234Z") + s.flag)) << r->Output;
  }
}

TEST(SpotProcessor, LastSpotAndRelevance) {
  Config cfg = BaseConfig();
  cfg.OffFrequency = {"suppress", 1};
  cfg.HighWPM = {"suppress", 35};
  auto p = MakeProcessor(cfg);
  ASSERT_TRUE(Handle(*p, Line("NEAR1", 7055.3, "W1ABC")));
  // The query is trimmed and matched in any case, and the frequency comes back as it was reported,
  // not rounded.
  EXPECT_EQ(p->LastSpotKHz(" w1abc "), 7055.3);
  EXPECT_FALSE(p->LastSpotKHz("N2XYZ"));
  EXPECT_FALSE(p->LastSpotKHz(""));

  // ANY is neither a member nor a friend, so relevance depends on skimmer, band, frequency and
  // speed, not on whether the station is needed. Q7X is exempt from the frequency rule: 7070
  // passes for it but not for ANY.
  struct Case {
    std::string line;
    bool relevant;
  } cases[] = {
      {Line("NEAR1", 7055, "ANY"), true},
      {Line("FAR1", 7055, "ANY"), false},
      {Line("NEAR1", 7070, "ANY"), false},
      {Line("NEAR1", 7070, "q7X/3"), true},
      {Line("NEAR1", 7055, "ANY", 35), false},
      {Line("NEAR1", 145000, "ANY"), false},
  };
  for (auto& c : cases) EXPECT_EQ(p->RelevantToOperator(*ParseSpot(c.line)), c.relevant) << c.line;
}

TEST(SpotProcessor, GatheringWindow) {
  Config cfg = BaseConfig();
  cfg.SpotWindow = {true, 1};
  auto p = MakeProcessor(cfg);
  Sink sink;
  p->SetFlushCallback(sink.Fn());
  // Both 7055.04 and 7054.96 round to 7055.0 and are merged into one result, while 7055.2 opens
  // one of its own. HandleSpot returns nothing for any of them, because they are held until the
  // window ends.
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 7055.04, "W1ABC")));
  EXPECT_FALSE(Handle(*p, Line("NEAR2", 7054.96, "W1ABC", 22, 7)));
  EXPECT_FALSE(Handle(*p, Line("NEAR1", 7055.2, "W1ABC")));
  ASSERT_TRUE(sink.WaitFor(2));
  std::lock_guard lock(sink.mu);
  ASSERT_EQ(sink.got.size(), 2u);
  // The two results may arrive in either order, so they are told apart by their number of
  // skimmers.
  for (const auto& r : sink.got) {
    if (r.Spotters.size() == 2) {
      EXPECT_EQ(r.Spotters[0].Callsign, "NEAR1");
      EXPECT_EQ(r.Spotters[1].Callsign, "NEAR2");
      EXPECT_EQ(r.Spotters[1].DB, 7);
      // The merged result keeps the frequency of the first report, not an average or the latest
      // one.
      EXPECT_DOUBLE_EQ(r.Spot.FrequencyKHz, 7055.04);
      EXPECT_NE(r.Output.find("on   7055.0 by MULTIPLE(2); YOU need them for C"), std::string::npos) << r.Output;
    } else {
      EXPECT_DOUBLE_EQ(r.Spot.FrequencyKHz, 7055.2);
      EXPECT_NE(r.Output.find("by NEAR1(12dB)"), std::string::npos) << r.Output;
    }
  }
}

TEST(SpotProcessor, GatheringKeepsABoundedSpotterList) {
  // A feed that invents a new skimmer for every report of one station, with every skimmer
  // accepted (the spotter list could not be had).
  Config cfg = BaseConfig();
  cfg.AcceptAllSpotters = true;
  // Two seconds instead of one, to give all the reports below time to fall into the same window.
  cfg.SpotWindow = {true, 2};
  auto p = MakeProcessor(cfg);
  Sink sink;
  p->SetFlushCallback(sink.Fn());
  // Goes 100 past the limit, so the result shows what happens to the surplus.
  const size_t reports = kMaxSpottersPerSpot + 100;
  for (size_t i = 0; i < reports; ++i) EXPECT_FALSE(Handle(*p, Line(fmt::format("SK{}", i), 7055, "W1ABC")));
  ASSERT_TRUE(sink.WaitFor(1));
  std::lock_guard lock(sink.mu);
  ASSERT_EQ(sink.got.size(), 1u);
  const auto& r = sink.got.front();
  ASSERT_EQ(r.Spotters.size(), kMaxSpottersPerSpot);
  EXPECT_EQ(r.Spotters.front().Callsign, "SK0");
  // The earliest skimmers are kept and later ones are left out, so the last one listed is the one
  // that filled the list. The count in the output is that of the list, not of the reports.
  EXPECT_EQ(r.Spotters.back().Callsign, fmt::format("SK{}", kMaxSpottersPerSpot - 1));
  EXPECT_NE(r.Output.find(fmt::format("by MULTIPLE({})", kMaxSpottersPerSpot)), std::string::npos) << r.Output;
}

TEST(SpotProcessor, CloseDropsPendingResults) {
  Config cfg = BaseConfig();
  cfg.SpotWindow = {true, 1};
  auto closed = MakeProcessor(cfg);
  Sink dropped;
  closed->SetFlushCallback(dropped.Fn());
  EXPECT_FALSE(Handle(*closed, Line("NEAR1", 7055, "W1ABC")));
  closed->Close();
  // After Close a spot for a windowed processor is not held any more and yields nothing.
  EXPECT_FALSE(Handle(*closed, Line("NEAR1", 7055, "N2XYZ")));

  // A second processor's window, opened later, ends after the closed one's would have.
  auto open = MakeProcessor(cfg);
  Sink later;
  open->SetFlushCallback(later.Fn());
  EXPECT_FALSE(Handle(*open, Line("NEAR1", 7055, "W1ABC")));
  // This wait gives the check below its meaning: once the later window has ended, the earlier one
  // would have ended too, so an empty sink shows that its result was dropped and is not just late.
  ASSERT_TRUE(later.WaitFor(1));
  EXPECT_EQ(dropped.Size(), 0u);

  // Direct results after Close are not dispatched either.
  cfg.SpotWindow = {false, 0};
  auto direct = MakeProcessor(cfg);
  Sink none;
  direct->SetFlushCallback(none.Fn());
  direct->Close();
  // The caller still gets the result after Close; only the callback stays silent.
  EXPECT_TRUE(Handle(*direct, Line("NEAR1", 7055, "W1ABC")));
  EXPECT_EQ(none.Size(), 0u);
}

TEST(SpotProcessor, CloseWaitsForRunningCallback) {
  auto p = MakeProcessor(BaseConfig());
  std::mutex mu;
  std::condition_variable cv;
  // All four flags are guarded by mu, and each change is announced through cv.
  bool entered = false, release = false, finished = false, closing = false;
  p->SetFlushCallback([&](const SpotResult&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    // Waiting gives up mu, so the other threads can set their flags while the callback is still
    // running.
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  // Runs on its own thread because the callback blocks until release is set, and that is done
  // further down by the test's main thread.
  std::jthread feed([&] { Handle(*p, Line("NEAR1", 7055, "W1ABC")); });
  {
    std::unique_lock lock(mu);
    // Close may be called only once the callback is known to be running, or there would be nothing
    // for it to wait for.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  bool finishedAtClose = false;
  std::jthread closer([&] {
    {
      std::lock_guard lock(mu);
      closing = true;
      cv.notify_all();
    }
    // The lock above has to be released before this call. The callback needs mu to wake up and
    // finish, so a Close made while holding it would wait forever.
    p->Close();
    std::lock_guard lock(mu);
    // Taken right after Close returns: it is true only if the callback had finished by then.
    finishedAtClose = finished;
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return closing; }));
    release = true;
    cv.notify_all();
  }
  // Joining first makes the plain bool readable without the lock, as the thread that writes it has
  // ended.
  closer.join();
  EXPECT_TRUE(finishedAtClose);
}

}  // namespace
}  // namespace velt::skimmer
