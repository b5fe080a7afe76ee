// libFuzzer target for the RBN spot parser. Any bytes give a spot or none; a spot holds what
// the line format promises, and a spot the operator always wants (here: a friend) goes through
// the processor to one formatted line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "skimmer/spot_processor.h"

using namespace velt::skimmer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto spot = ParseSpot(line);
  if (!spot) return 0;
  if (!matchesZulu(spot->Zulu) || !std::isfinite(spot->FrequencyKHz) ||
      spot->CallSign.find('/') != std::string::npos ||
      spot->CallSign.find_first_of(" \t\r\n") != std::string::npos)
    std::abort();

  std::string call = extractCallsign(spot->CallSign);
  if (call != "Q7X" && !spot->CallSignSuffix.empty())
    call = extractCallsign(spot->CallSign + "/" + spot->CallSignSuffix);
  Config cfg;
  cfg.MyCallsign = "K1OP";
  cfg.MonitorCurrentBand = true;
  cfg.Friends = {call};
  cfg.HighWPM = {"warn", 35};
  cfg.OffFrequency = {"warn", 2};
  cfg.Goals = {"Q7X", "C"};
  auto awards = std::make_shared<velt::awardengine::AwardResults>();
  (*awards)["Q7X_WORKED"] = velt::awardengine::BandSets{};
  auto p = NewSpotProcessor(cfg, nullptr, nullptr, awards, nullptr, {}, {}, {}, "291");
  auto r = p->HandleSpot(spot);
  if (!call.empty() && (!r || r->Output.empty() || !r->IsFriend)) std::abort();
  p->Close();
  return 0;
}
