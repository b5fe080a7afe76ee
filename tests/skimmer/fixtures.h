// Small rosters, award results and settings for the spot pipeline's tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "skimmer/spot_processor.h"

namespace velt::skimmer::testing {

inline awardengine::Date D(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}};
}

inline awardengine::Member M(std::string number, std::string call, std::string name, std::string spc,
                std::string dx = "291") {
  awardengine::Member m;
  m.PlainNumber = std::move(number);
  m.Callsign = std::move(call);
  m.Name = std::move(name);
  m.SPC = std::move(spc);
  m.DXCode = std::move(dx);
  m.JoinDate = D(2015, 1, 1);
  m.Status = "A";
  return m;
}

inline awardengine::ProcessedQSO Q(std::string number) {
  awardengine::ProcessedQSO q;
  q.VELTNr = std::move(number);
  return q;
}

// The operator and a few members:
//   K1OP   1000, the operator (Kestrel since 2018)
//   W1ABC  1234, Massachusetts, no levels
//   N2XYZ  2345, New York, Kestrel and Osprey
//   VE3ZZ  3456, Ontario (DX, Canada 1)
//   K7OLD  4567, inactive
inline std::shared_ptr<awardengine::Members> SmallRoster() {
  auto m = std::make_shared<awardengine::Members>();
  awardengine::Member op = M("1000", "K1OP", "Olive", "CT");
  op.CDate = D(2018, 5, 1);
  (*m)["K1OP"] = op;
  (*m)["W1ABC"] = M("1234", "W1ABC", "Alexandria", "MA");
  awardengine::Member n2 = M("2345", "N2XYZ", "Nina", "NY");
  n2.CDate = D(2016, 1, 1);
  n2.TDate = D(2019, 1, 1);
  (*m)["N2XYZ"] = n2;
  (*m)["VE3ZZ"] = M("3456", "VE3ZZ", "Zed", "ON", "1");
  awardengine::Member old = M("4567", "K7OLD", "Oscar", "WA");
  old.Status = "X";
  (*m)["K7OLD"] = old;
  return m;
}

// Award results in which nobody has been worked yet (every list present and empty).
inline std::shared_ptr<awardengine::AwardResults> EmptyAwards() {
  auto a = std::make_shared<awardengine::AwardResults>();
  for (const char* k : {"C", "T", "S", "DXQ", "QVR_SK", "QVR_BUG", "QVR_SS", "WAS", "WAS-C",
                        "WAS-T", "WAS-S", "TAMARACK", "TAMARACK_QRP", "DXC", "P"})
    (*a)[k] = std::vector<awardengine::ProcessedQSO>{};
  return a;
}

inline Config BaseConfig() {
  Config c;
  c.MyCallsign = "K1OP";
  c.Goals = {"C"};
  c.Targets = {};
  c.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
  c.SpottersNearby = {"NEAR1", "NEAR2"};
  c.OffFrequency = {"", 10};
  c.HighWPM = {"", 35};
  return c;
}

inline std::shared_ptr<SpotProcessor> MakeProcessor(Config cfg,
                                                    std::shared_ptr<awardengine::AwardResults> awards = EmptyAwards(),
                                                    std::shared_ptr<awardengine::Members> members = SmallRoster()) {
  awardengine::Date myC;
  if (auto it = members->find(cfg.MyCallsign); it != members->end()) myC = it->second.CDate;
  return NewSpotProcessor(std::move(cfg), std::move(members), std::make_shared<awardengine::Rosters>(),
                          std::move(awards), std::make_shared<awardengine::QSODatesByMember>(), myC, awardengine::Date{},
                          awardengine::Date{}, "291");
}

// "DX de SPOTTER-#: kHz CALL CW dB dB wpm WPM CQ 1234Z"
inline std::string Line(const std::string& spotter, double kHz, const std::string& call,
                        int wpm = 22, int db = 12) {
  return fmt::format("DX de {}-#: {:>9}  {:<12} CW {:>3} dB {:>2} WPM CQ 1234Z", spotter, kHz,
                     call, db, wpm);
}

}  // namespace velt::skimmer::testing
