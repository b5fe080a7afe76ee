#include "lookup/grid_resolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_clock.h"
#include "qrz/qrz_stub.h"
#include "skimmer/sked_monitor.h"
#include "stubs/https_stub.h"

namespace velt::lookup {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using json = nlohmann::json;

std::pair<std::string, std::string> Src(std::string grid, std::string source) { return {grid, source}; }

std::string SkedReply(const std::string& call, const std::string& grid) {
  return json{{"callsign", call}, {"gridSquare", grid}}.dump();
}

// The resolver wired to the sked page and QRZ stand-ins, with the shared cached look-up in
// front of a real QRZ client, on a fake clock. Background tasks are real threads the rig joins.
struct Rig {
  FakeClock clock;
  velt::testing::HttpsStub sked;
  velt::testing::QrzStub qrzStub;
  std::shared_ptr<qrz::Client> client;
  std::unique_ptr<qrz::CachedLookup> cache;
  GridResolver::OwnStation own;
  std::mutex mu;
  std::vector<std::jthread> tasks;
  bool refuse = false;  // the look-up threads' queue is full
  std::vector<std::pair<std::string, std::string>> announced;
  std::unique_ptr<GridResolver> resolver;

  explicit Rig(bool qrzConfigured = true) {
    qrzStub.User("op", "pw");
    qrz::Endpoint e;
    e.baseURL = qrzStub.Base();
    e.caFile = velt::testing::TestCAFile();
    if (qrzConfigured) client = std::make_shared<qrz::Client>("op", "pw", "", e);
    cache = std::make_unique<qrz::CachedLookup>(qrz::CachedLookup::Options{
        [this](const qrz::Context& ctx, const std::string& call) { return qrz::QRZLookup(client.get(), ctx, call); },
        {},
        clock.Fn()});
    httpclient::Options ho;
    ho.caFile = velt::testing::TestCAFile();
    skimmer::SkedSite site{sked.Base(), std::make_shared<httpclient::Client>(ho)};
    sked.Route("/get-gridsquare.php", 200, SkedReply("", ""));

    GridResolver::Env env;
    env.now = clock.Fn();
    env.ownStation = [this] { return own; };
    env.fetchSked = [site](const std::string& call) { return skimmer::FetchGridsquare(site, call); };
    env.qrzLookup = [this](const qrz::Context& ctx, const std::string& call) {
      return cache->QRZLookupCached(ctx, call);
    };
    env.onGridResolved = [this](const std::string& call, const std::string& grid) {
      std::lock_guard lock(mu);
      announced.emplace_back(call, grid);
    };
    env.submit = [this](std::function<void()> body) {
      std::lock_guard lock(mu);
      if (refuse) return false;
      tasks.emplace_back(std::move(body));
      return true;
    };
    env.log = [](const std::string&) {};
    resolver = std::make_unique<GridResolver>(std::move(env));
  }

  // Waits for every background resolution started so far.
  size_t Drain() {
    std::vector<std::jthread> done;
    {
      std::lock_guard lock(mu);
      done.swap(tasks);
    }
    size_t n = done.size();
    done.clear();
    return n;
  }
  // The stand-in reports a request before answering it; a command's reply comes after every
  // report written before it, so the count is complete once that reply is in.
  std::vector<json> SkedRequestList() {
    sked.Stall("/sync", 0);
    return sked.Requests();
  }
  size_t SkedRequests() { return SkedRequestList().size(); }
  size_t QRZLookups() { return qrzStub.Count("lookup"); }
};

// A spot of one of the user's own calls is answered from the settings, with no request and no
// entry; the endpoint says so unless it is told to ask outside.
TEST(GridResolver, OwnCallsAnswerFromTheSettings) {
  Rig rig;
  rig.own = {" fn42ab ", "W1ABC", "", " k1op "};
  for (const char* call : {"W1ABC", " w1abc", "K1OP"}) {
    EXPECT_EQ(rig.resolver->ResolveGridAsync(call), "FN42AB") << call;
    EXPECT_EQ(rig.resolver->ResolveGridSourced(call, false), Src("FN42AB", "settings"));
  }
  EXPECT_EQ(rig.Drain(), 0u);
  EXPECT_EQ(rig.resolver->Size(), 0u);
  EXPECT_EQ(rig.SkedRequests(), 0u);

  // An empty operator call matches nothing; a grid that is no locator gives no own grid.
  rig.sked.Route("/get-gridsquare.php", 200, SkedReply("W1ABC", "FN31"));
  rig.qrzStub.Record("W1ABC", {{"grid", "FN31pr"}});
  EXPECT_EQ(rig.resolver->ResolveGridSourced("W1ABC", true), Src("FN31PR", "qrz"));
  rig.own.myGridsquare = "nonsense";
  EXPECT_EQ(rig.resolver->ResolveGridAsync("K1OP"), "");
  rig.Drain();
}

// The main road: a sked feed grid is answered at once, one background QRZ check upgrades it to
// the 6-character grid and announces it; later feed polls only extend the better entry.
TEST(GridResolver, SkedGridAnsweredAtOnceThenUpgradedByQRZ) {
  Rig rig;
  rig.qrzStub.Record("W1ABC", {{"grid", "FN42ab"}});
  std::vector<skimmer::SkedLogin> feed = {{"w1abc", "7.055 cq", "FN42"}, {"N2XYZ", "QRT", ""}, {"", "x", "FN31"}};
  EXPECT_EQ(rig.resolver->primeGridsFromSked(feed), 1);
  ASSERT_TRUE(rig.resolver->Peek("W1ABC"));
  EXPECT_EQ(rig.resolver->Peek("W1ABC")->source, "sked");

  // The QRZ stand-in holds the look-up: the answer must not wait for it.
  rig.qrzStub.Fault("lookup", {{"hold", true}});
  EXPECT_EQ(rig.resolver->ResolveGridAsync("W1ABC"), "FN42");
  ASSERT_TRUE(rig.qrzStub.WaitRequest("lookup"));
  EXPECT_EQ(rig.resolver->ResolveGridAsync("W1ABC"), "FN42");  // in flight: no second task
  EXPECT_EQ(rig.resolver->InFlight(), 1u);
  {
    std::lock_guard lock(rig.mu);
    EXPECT_TRUE(rig.announced.empty());
  }
  rig.qrzStub.Release();
  EXPECT_EQ(rig.Drain(), 1u);
  EXPECT_EQ(rig.SkedRequests(), 0u);  // the feed's grid stood in for the profile look-up
  auto e = rig.resolver->Peek("W1ABC");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->grid, "FN42AB");
  EXPECT_EQ(e->source, "qrz");
  EXPECT_TRUE(e->qrzChecked);
  EXPECT_EQ(rig.announced, (std::vector<std::pair<std::string, std::string>>{{"W1ABC", "FN42AB"}}));

  // A later poll with the 4-character grid keeps the better entry and extends its life.
  rig.clock.Advance(50min);
  EXPECT_EQ(rig.resolver->primeGridsFromSked(feed), 0);
  rig.clock.Advance(50min);
  EXPECT_EQ(rig.resolver->ResolveGridAsync("W1ABC"), "FN42AB");
  EXPECT_EQ(rig.resolver->ResolveGridSourced("W1ABC", false), Src("FN42AB", "qrz"));
  EXPECT_EQ(rig.Drain(), 0u);
  EXPECT_EQ(rig.QRZLookups(), 1u);
}

// QRZ's 4-character grid does not replace the sked page's one: the entry stays "sked" and
// becomes checked, and a poll repeating it keeps source and flag.
TEST(GridResolver, QRZFourCharacterGridConfirmsTheSkedGrid) {
  Rig rig;
  rig.qrzStub.Record("K2AB", {{"grid", "FN31"}});
  std::vector<skimmer::SkedLogin> feed = {{"K2AB", "", "FN30"}};
  rig.resolver->primeGridsFromSked(feed);
  EXPECT_EQ(rig.resolver->ResolveGridAsync("K2AB"), "FN30");
  rig.Drain();
  auto e = rig.resolver->Peek("K2AB");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::tie(e->grid, e->source, e->qrzChecked), std::make_tuple("FN30", "sked", true));
  EXPECT_EQ(rig.resolver->primeGridsFromSked(feed), 0);
  EXPECT_TRUE(rig.resolver->Peek("K2AB")->qrzChecked);
  EXPECT_EQ(rig.resolver->ResolveGridAsync("K2AB"), "FN30");
  EXPECT_EQ(rig.Drain(), 0u);  // checked: no further look-up
  {
    std::lock_guard lock(rig.mu);
    EXPECT_EQ(rig.announced.size(), 1u);
  }
  EXPECT_EQ(rig.resolver->ResolveGridSourced("K2AB", false), Src("FN30", "sked"));
}

// A call known nowhere is cached blank for an hour; failures at both services cache nothing.
TEST(GridResolver, BlanksAreCachedFailuresAreNot) {
  Rig rig;
  EXPECT_EQ(rig.resolver->ResolveGridAsync("N0NE"), "");
  EXPECT_EQ(rig.Drain(), 1u);
  ASSERT_TRUE(rig.resolver->Peek("N0NE"));
  EXPECT_TRUE(rig.resolver->Peek("N0NE")->qrzChecked);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.resolver->ResolveGridAsync("N0NE"), "");
  EXPECT_EQ(rig.Drain(), 0u);
  EXPECT_EQ(rig.SkedRequests(), 1u);
  EXPECT_EQ(rig.QRZLookups(), 1u);
  rig.clock.Advance(61min);
  rig.resolver->ResolveGridAsync("N0NE");
  EXPECT_EQ(rig.Drain(), 1u);
  EXPECT_EQ(rig.SkedRequests(), 2u);

  rig.sked.Route("/get-gridsquare.php", 500, "{}");
  rig.qrzStub.Fault("lookup", {{"status", 503}});
  EXPECT_EQ(rig.resolver->ResolveGridAsync("K9FAIL"), "");
  EXPECT_EQ(rig.Drain(), 1u);
  EXPECT_FALSE(rig.resolver->Peek("K9FAIL"));
  rig.resolver->ResolveGridAsync("K9FAIL");
  EXPECT_EQ(rig.Drain(), 1u);  // tried again
  EXPECT_EQ(rig.SkedRequests(), 4u);
  std::lock_guard lock(rig.mu);
  EXPECT_TRUE(rig.announced.empty());
}

// A resolution the look-up threads cannot take leaves nothing behind, so a later request queues
// it again; a request that may not wait gets what is known now and queues the rest.
TEST(GridResolver, RefusedResolutionsAreAskedAgainAndKnownGridsAnswerAtOnce) {
  Rig rig;
  rig.own = {"FN42", "W1ME", "", ""};
  rig.qrzStub.Record("K1REF", {{"grid", "FN31pr"}});
  rig.refuse = true;
  EXPECT_EQ(rig.resolver->ResolveGridAsync("K1REF"), "");
  EXPECT_EQ(rig.resolver->InFlight(), 0u);
  rig.refuse = false;

  EXPECT_EQ(rig.resolver->KnownGridSourced("K1REF", false), Src("", ""));
  EXPECT_EQ(rig.Drain(), 1u);
  EXPECT_EQ(rig.resolver->KnownGridSourced("k1ref", false), Src("FN31PR", "qrz"));
  EXPECT_EQ(rig.Drain(), 0u);
  // A stale entry is still the best known; its refresh is queued.
  rig.clock.Advance(61min);
  EXPECT_EQ(rig.resolver->KnownGridSourced("K1REF", true), Src("FN31PR", "qrz"));
  EXPECT_EQ(rig.Drain(), 1u);

  EXPECT_EQ(rig.resolver->KnownGridSourced("W1ME", false), Src("FN42", "settings"));
  EXPECT_EQ(rig.Drain(), 0u);
  EXPECT_EQ(rig.QRZLookups(), 2u);
}

// QRZ not configured counts as checked: the sked profile alone answers, and a blank is cached.
TEST(GridResolver, WithoutQRZTheSkedProfileAnswers) {
  Rig rig(false);
  rig.sked.Route("/get-gridsquare.php", 200, SkedReply("VE3/W1ABC", " fn03 "));
  EXPECT_EQ(rig.resolver->ResolveGridSourced("ve3/w1abc", false), Src("FN03", "sked"));
  auto reqs = rig.SkedRequestList();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["query"], "callsign=VE3%2FW1ABC");
  EXPECT_TRUE(rig.resolver->Peek("VE3/W1ABC")->qrzChecked);
  EXPECT_EQ(rig.QRZLookups(), 0u);
}

// Calls and grids that are not what they claim ask nothing and store nothing.
TEST(GridResolver, BadCallsAndGridsAreRefused) {
  Rig rig;
  for (std::string call : std::vector<std::string>{"", "   ", std::string(21, 'K'), "W1ABC%2F", "W1 ABC", "W1ABC\"<", "W1A\tBC"}) {
    EXPECT_EQ(rig.resolver->ResolveGridAsync(call), "") << call;
    EXPECT_EQ(rig.resolver->ResolveGridSourced(call, true), Src("", "")) << call;
  }
  EXPECT_EQ(rig.Drain(), 0u);
  EXPECT_EQ(rig.SkedRequests(), 0u);

  // Service answers that are no grid square count as none: an empty, an invalid and an
  // over-long grid from the sked page and from QRZ.
  struct Case {
    std::string sked, qrz;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{"", ""}, {"ZZ99", "FN4"}, {"FN42AB" + std::string(200, 'X'), "12AB34"}}) {
    std::string call = "K" + std::to_string(++n) + "XX";
    rig.sked.Route("/get-gridsquare.php", 200, SkedReply(call, c.sked));
    rig.qrzStub.Record(call, {{"grid", c.qrz}});
    EXPECT_EQ(rig.resolver->ResolveGridSourced(call, false), Src("", "")) << call;
    EXPECT_EQ(rig.resolver->Peek(call)->grid, "") << call;
  }
  EXPECT_EQ(ServiceGrid("fn42ab12"), "FN42AB");  // an extended locator is cut to six
  EXPECT_EQ(ServiceGrid("FN42AB12345"), "");
}

TEST(GridResolver, SourceLabelsAndResponse) {
  for (auto [source, label] : std::vector<std::pair<std::string, std::string>>{{"qrz", "QRZ"},
                                                                               {"sked", "VELT sked page profile"},
                                                                               {"callook", "callook.example"},
                                                                               {"settings", "your Settings"},
                                                                               {"", ""},
                                                                               {"other", ""}})
    EXPECT_EQ(SourceLabel(source, "callook.example"), label) << source;
  EXPECT_EQ(ToJSON(GridResolveResponse{"FN42", "sked", "VELT sked page profile"}).dump(),
            R"({"grid":"FN42","source":"sked","sourceLabel":"VELT sked page profile"})");
}

// The distance and bearing message needs the user's grid and a valid grid for the call.
TEST(GridResolver, SpotGridResolvedMessage) {
  // Newington to London: about 3,370 miles, a little north of north-east.
  auto m = spotGridResolved(" fn31pr ", "W1AW", "IO91wm");
  ASSERT_TRUE(m);
  EXPECT_EQ(ToJSON(*m).dump(), R"({"callsign":"W1AW","miles":3365,"bearing":52})");
  EXPECT_FALSE(spotGridResolved("", "W1AW", "IO91wm"));
  EXPECT_FALSE(spotGridResolved("FN31pr", "", "IO91wm"));
  EXPECT_FALSE(spotGridResolved("FN31pr", "W1AW", "ZZ99"));
  EXPECT_FALSE(spotGridResolved("garbage", "W1AW", "IO91"));
}

// The cache stays within its bound, and an invalidation empties cache and in-flight set.
TEST(GridResolver, BoundedAndInvalidated) {
  FakeClock clock;
  GridResolver::Env env;
  env.now = clock.Fn();
  env.maxEntries = 100;
  env.log = [](const std::string&) {};
  GridResolver r(env);
  std::vector<skimmer::SkedLogin> feed;
  for (int i = 0; i < 1000; ++i) feed.push_back({"K" + std::to_string(i), "", "FN42"});
  r.primeGridsFromSked(feed);
  EXPECT_LE(r.Size(), 100u);
  EXPECT_TRUE(r.Peek("K999"));  // the newest stay
  r.Invalidate();
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_EQ(r.InFlight(), 0u);
}

}  // namespace
}  // namespace velt::lookup
