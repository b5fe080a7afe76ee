// The status replies are written straight into the reply text. Each must give the bytes the
// replies had when they were built as trees: nlohmann::json objects (keys in byte order), then
// "success" and "message" moved first, dumped without spaces and with U+FFFD for text that is
// not UTF-8. The tree builders below are those replies' builders, kept here as the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "award_data.h"
#include "awards/dx.h"
#include "awards/kof.h"
#include "awards/palaver.h"
#include "awards/prefix_award.h"
#include "awards/qrp.h"
#include "awards/qvr.h"
#include "awards/tamarack.h"
#include "awards/was.h"
#include "util/json_writer.h"

namespace velt::awards {

// ---- the tree builders (found through the records' namespace) ----

void to_json(nlohmann::json& j, const AwardQSOData& d) {
  j = nlohmann::json{{"date", d.Date}, {"timeOn", d.TimeOn}, {"call", d.Call},   {"name", d.Name},
                     {"velt", d.VELT}, {"band", d.Band},     {"state", d.State}, {"qth", d.QTH}};
}
void to_json(nlohmann::json& j, const AwardBand& b) {
  j = nlohmann::json{{"progress", b.Progress}, {"target", b.Target}, {"achieved", b.Achieved}};
  if (b.QSOs.empty()) j["qsos"] = nullptr;
  else j["qsos"] = b.QSOs;
}
void to_json(nlohmann::json& j, const KOFAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}, {"kestrel", r.Kestrel},
                     {"osprey", r.Osprey},   {"falcon", r.Falcon}};
}
void to_json(nlohmann::json& j, const WASAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}, {"was", r.WAS},
                     {"wasc", r.WASC},       {"wast", r.WAST},       {"wass", r.WASS}};
}
void to_json(nlohmann::json& j, const PrefixAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}, {"prefix", nlohmann::json::object()}};
  for (const auto& [k, b] : r.Prefix) j["prefix"][k] = b;
}
void to_json(nlohmann::json& j, const PalaverAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success},   {"message", r.Message}, {"totalMinutes", r.TotalMinutes},
                     {"qsoCount", r.QSOCount}, {"level", r.Level},     {"qsos", nlohmann::json::array()},
                     {"bandTotals", nullptr},  {"bandLevels", nullptr}, {"longQsoCount", r.LongQSOCount}};
  for (const auto& q : r.QSOs)
    j["qsos"].push_back({{"date", q.Date},       {"timeOn", q.TimeOn},   {"timeOff", q.TimeOff},
                         {"call", q.Call},       {"name", q.Name},       {"velt", q.VELT},
                         {"state", q.State},     {"band", q.Band},       {"minutes", q.Minutes},
                         {"totalMinutes", q.TotalMinutes}, {"longQso", q.LongQSO}});
  if (r.BandTotals) j["bandTotals"] = *r.BandTotals;
  if (r.BandLevels) j["bandLevels"] = *r.BandLevels;
}
void to_json(nlohmann::json& j, const QRPBandResult& b) {
  j = nlohmann::json{{"band", b.Band}, {"qsoCount", b.QSOCount}, {"points", b.Points}, {"achieved", b.Achieved}};
}
void to_json(nlohmann::json& j, const QRPAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success},         {"message", r.Message},
                     {"qrpx1", nlohmann::json::object()}, {"qrpx2", nlohmann::json::object()},
                     {"x1TotalQSOs", r.X1TotalQSOs}, {"x1TotalPts", r.X1TotalPts},
                     {"x2TotalQSOs", r.X2TotalQSOs}, {"x2TotalPts", r.X2TotalPts}};
  for (const auto& [k, b] : r.QRPx1) j["qrpx1"][k] = b;
  for (const auto& [k, b] : r.QRPx2) j["qrpx2"][k] = b;
}
void to_json(nlohmann::json& j, const QVRAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success},
                     {"message", r.Message},
                     {"uniqueMembersLogged", r.UniqueMembersLogged},
                     {"uniqueBugMembers", r.UniqueBugMembers},
                     {"uniqueSKMembers", r.UniqueSKMembers},
                     {"uniqueSSMembers", r.UniqueSSMembers},
                     {"qvrBugCount", r.QVRBugCount},
                     {"qvrSKCount", r.QVRSKCount},
                     {"qvrSSCount", r.QVRSSCount},
                     {"qvrCount", r.QVRCount},
                     {"qvrMembers", nlohmann::json::array()}};
  for (const auto& m : r.QVRMembers)
    j["qvrMembers"].push_back({{"velt", m.VELT},   {"call", m.Call},         {"name", m.Name},
                               {"state", m.State}, {"keyTypes", m.KeyTypes}, {"assignedKey", m.AssignedKey}});
}
void to_json(nlohmann::json& j, const TamarackTierStatus& t) {
  j = nlohmann::json{{"achieved", t.Achieved}, {"progress", t.Progress}, {"target", t.Target}, {"toGo", t.ToGo}};
}
void to_json(nlohmann::json& j, const TamarackAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success},
                     {"message", r.Message},
                     {"bands", nlohmann::json::object()},
                     {"qrpBands", nlohmann::json::object()},
                     {"yellow", r.Yellow},
                     {"orange", r.Orange},
                     {"red", r.Red},
                     {"gold", r.Gold}};
  for (const auto& [k, b] : r.Bands) j["bands"][k] = b;
  for (const auto& [k, b] : r.QRPBands) j["qrpBands"][k] = b;
}
void to_json(nlohmann::json& j, const DXQSOData& d) {
  j = nlohmann::json{{"date", d.Date},       {"timeOn", d.TimeOn},     {"call", d.Call},
                     {"name", d.Name},       {"velt", d.VELT},         {"state", d.State},
                     {"country", d.Country}, {"dxccCode", d.DXCCCode}, {"dxccName", d.DXCCName},
                     {"band", d.Band}};
}
void to_json(nlohmann::json& j, const DXBandStatus& b) {
  j = nlohmann::json{{"band", b.Band}, {"memberCount", b.MemberCount}, {"achieved", b.Achieved},
                     {"qsos", nlohmann::json::array()}};
  for (const auto& q : b.QSOs) j["qsos"].push_back(q);
}
void to_json(nlohmann::json& j, const DXAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}, {"dxq", nlohmann::json::object()},
                     {"dxc", nlohmann::json::object()}};
  for (const auto& [k, b] : r.DXQ) j["dxq"][k] = b;
  for (const auto& [k, b] : r.DXC) j["dxc"][k] = b;
}

namespace {

// The reply of the tree: "success" and "message" first, the award's keys after them.
template <class Result>
std::string TreeReply(const Result& r) {
  nlohmann::json j;
  to_json(j, r);
  nlohmann::ordered_json o;
  for (const char* k : {"success", "message"})
    if (auto it = j.find(k); it != j.end()) o[k] = *it;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "success" && it.key() != "message") o[it.key()] = *it;
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Where two replies part, with some text around it (the replies run to hundreds of KB).
std::string Difference(const std::string& got, const std::string& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  const size_t from = i < 80 ? 0 : i - 80;
  return "they part at byte " + std::to_string(i) + "\n  streamed: " + got.substr(from, 160) +
         "\n  tree:     " + want.substr(from, 160);
}

template <class Result>
std::string StreamedReply(const Result& r) {
  std::string out;
  util::JSONWriter w(out);
  WriteJSON(w, r);
  return out;
}

// Texts that need every kind of care: escapes, control characters, non-ASCII text and bytes
// that are not UTF-8 (an old logger's ISO-8859-1 name, a cut sequence, a surrogate).
const std::vector<std::string> kOddTexts = {
    "", "Jürgen Müller", "東京", "73 \xF0\x9F\x93\xBB", "say \"hi\"\\", "tab\there\nline\r\x08\x0C",
    std::string("nul\0x", 5), "\x01\x1F\x7F", "M\xFCller", "cut \xC3", "\xED\xA0\x80 \xC0\xAF", "ok",
};
const std::string& Odd(size_t i) { return kOddTexts[i % kOddTexts.size()]; }

// Numbers as nlohmann prints them: whole doubles with ".0", the shortest round trip, exponents.
const std::vector<double> kOddDoubles = {94.0, 0.5, 1e-7, 0.1 + 0.2, 1e21, -0.0, 123456.789, 5.0, 2.5e-300};

// Spreads the odd texts over the records of a band map, clears one band's list and leaves the
// others as computed.
void Season(BandMap& bands, size_t& n) {
  for (auto& [key, b] : bands) {
    for (auto& q : b.QSOs) {
      q.Name = Odd(n++);
      q.QTH = Odd(n++);
    }
  }
  if (!bands.empty()) bands.begin()->second.QSOs.clear();
}

class StatusReplies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A club log of a few thousand QSOs: every status has lists, levels and empty bands.
    w_ = new bench::AwardWorkload(bench::GenerateAwardWorkload(5, 600, 4000));
    me_ = w_->roster.LookupCall(w_->operatorCall)->VELT;
  }
  static void TearDownTestSuite() {
    delete w_;
    w_ = nullptr;
  }
  static std::span<const model::QSO> Log() { return w_->log; }
  static const membership::MemberDB* DB() { return &w_->roster; }
  static inline bench::AwardWorkload* w_ = nullptr;
  static inline std::string me_;
};

TEST_F(StatusReplies, StreamedBytesEqualTheTreeDump) {
  size_t n = 0;
  auto same = [](const auto& r, const char* what) {
    const std::string want = TreeReply(r), got = StreamedReply(r);
    EXPECT_TRUE(got == want) << what << ": " << Difference(got, want);
  };

  auto kof = GetKOFAwardStatus(Log(), DB(), me_);
  ASSERT_GT(kof.Kestrel["ALL"].QSOs.size(), 10u);
  same(kof, "KOF as computed");
  kof.Message = Odd(n++);
  Season(kof.Kestrel, n);
  Season(kof.Falcon, n);
  same(kof, "KOF");

  auto was = GetWASAwardStatus(Log(), DB(), me_);
  same(was, "WAS as computed");
  Season(was.WAS, n);
  Season(was.WASS, n);
  same(was, "WAS");

  auto prefix = GetPrefixAwardStatus(Log(), DB(), me_);
  prefix.Prefix["ALL"].Progress = std::numeric_limits<int>::max();
  prefix.Prefix["20m"].Progress = std::numeric_limits<int>::min();
  same(prefix, "Prefix");

  auto palaver = GetPalaverAwardStatus(Log(), DB(), me_);
  ASSERT_FALSE(palaver.QSOs.empty());
  same(palaver, "Palaver as computed");
  for (auto& q : palaver.QSOs) q.Name = Odd(n++);
  palaver.BandLevels.reset();
  same(palaver, "Palaver");

  auto qrp = GetQRPAwardStatus(Log(), DB(), me_);
  same(qrp, "QRP as computed");
  size_t d = 0;
  for (auto* bands : {&qrp.QRPx1, &qrp.QRPx2})
    for (auto& [k, b] : *bands) b.Points = kOddDoubles[d++ % kOddDoubles.size()];
  qrp.X1TotalPts = 1e-7;
  qrp.X2TotalPts = 94.0;
  same(qrp, "QRP");
  qrp.X2TotalPts = std::numeric_limits<double>::quiet_NaN();  // null, as the tree gives
  same(qrp, "QRP with a NaN");

  auto qvr = GetQVRAwardStatus(Log(), DB(), me_);
  ASSERT_FALSE(qvr.QVRMembers.empty());
  same(qvr, "QVR as computed");
  qvr.QVRMembers.front().KeyTypes.clear();
  qvr.QVRMembers.back().Name = Odd(n++);
  same(qvr, "QVR");
  qvr.QVRMembers.clear();
  same(qvr, "QVR without members");

  auto tamarack = GetTamarackAwardStatus(Log(), DB(), me_);
  same(tamarack, "Tamarack as computed");
  Season(tamarack.QRPBands, n);
  same(tamarack, "Tamarack");

  auto dx = GetDXAwardStatus(Log(), DB(), me_, 291);
  same(dx, "DX as computed");
  for (auto& [k, b] : dx.DXC)
    for (auto& q : b.QSOs) q.DXCCName = Odd(n++);
  dx.DXQ.begin()->second.QSOs.clear();
  same(dx, "DX");

  // The replies of an empty log.
  same(GetKOFAwardStatus({}, DB(), me_), "KOF of no QSOs");
  same(GetDXAwardStatus({}, DB(), me_, 291), "DX of no QSOs");
  same(GetPalaverAwardStatus({}, DB(), me_), "Palaver of no QSOs");
  same(GetQVRAwardStatus({}, nullptr, ""), "QVR of no QSOs");
}

// The KOF reply written from a run, its rows read in place from the log and joined in slices,
// against the tree of the status result: over a log whose names and QTHs need every kind of
// care and long enough for lists of several slices, for operators with every level, without
// one, unknown, without a roster, and for no QSOs. One member look-up of the log serves every
// operator in turn, as a kept one does.
TEST(KOFStatusRun, WritesTheBytesOfItsResult) {
  const bench::AwardWorkload w = bench::GenerateAwardWorkload(9, 2500, 12000);
  std::vector<model::QSO> log = w.log;
  size_t n = 0;
  for (size_t i = 0; i < log.size(); i += 3) {
    log[i].Name = Odd(n++);
    log[i].QTH = Odd(n++);
  }
  std::vector<std::string> operators = {w.roster.LookupCall(w.operatorCall)->VELT, "", "99999999"};
  for (const auto& m : w.roster.Members)
    if (m.KestDate && !m.Tx8Date) {
      operators.push_back(m.VELTNr);
      break;
    }
  auto streamed = [](std::span<const model::QSO> qsos, const membership::MemberDB* db, const std::string& velt) {
    std::string out;
    util::JSONWriter jw(out);
    RunKOFAwardStatus(qsos, db, velt).Write(jw);
    return out;
  };
  bool severalSlices = false;
  auto check = [&](const membership::MemberDB* db, const std::string& velt) {
    const KOFAwardStatusResult r = GetKOFAwardStatus(log, db, velt);
    severalSlices = severalSlices || r.Kestrel.at("ALL").QSOs.size() > 1024;
    const std::string want = TreeReply(r), got = streamed(log, db, velt);
    EXPECT_TRUE(got == want) << "operator " << velt << (db ? "" : " without a roster") << ": "
                             << Difference(got, want);
  };
  for (const std::string& velt : operators) check(&w.roster, velt);
  check(nullptr, operators[0]);
  const auto kept = std::make_shared<const KOFMemberLookup>(log, &w.roster);
  for (const std::string& velt : operators) {
    std::string got;
    util::JSONWriter jw(got);
    RunKOFAwardStatus(kept, velt).Write(jw);
    EXPECT_TRUE(got == streamed(log, &w.roster, velt)) << "operator " << velt << " over the kept look-up";
  }
  EXPECT_TRUE(severalSlices);
  EXPECT_EQ(streamed({}, &w.roster, operators[0]), TreeReply(GetKOFAwardStatus({}, &w.roster, operators[0])));
}

}  // namespace
}  // namespace velt::awards
