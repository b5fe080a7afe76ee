/*
 * Turns RBN spots and sked logins into live slots and pushes their changes to the jum window. Both
 * note functions pick a slot and pass it to updateJUMLiveSlot, which merges the sighting into the
 * map and decides whether to send. Sked logins also leave claims by area, which later Q7X spots
 * read to show the claimant's call. Messages are built under jumLiveMu_ and sent after it is
 * released.
 */
#include "app/spots/jum_live_slots.h"

#include <charconv>
#include <cmath>

#include "app/roster/roster.h"
#include "app/web/ws_hub.h"
#include "dxcc/entities.h"
#include "jum/areas.h"
#include "jum/season.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/text.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// Also the lifetime of a claim. jumLiveSnapshot writes the same 900 as ttlSec, so the two must
// change together.
constexpr auto kSlotTTL = std::chrono::seconds(900);
constexpr auto kResend = std::chrono::seconds(15);

ojson SlotJSON(const std::string& event, const std::string& area, const std::string& band, double kHz,
               const std::string& call, bool realCall, const std::string& source, long long ageSec) {
  ojson j{{"event", event}, {"area", area}, {"band", band}};
  // Zero means that no frequency is known yet, and the key is left out.
  if (kHz != 0) j["freqKHz"] = kHz;
  j["call"] = call;
  j["realCall"] = realCall;
  j["source"] = source;
  j["ageSec"] = ageSec;
  return j;
}

struct SlotOf {
  std::string event, area;
};

// The slot a member fills now: a DX member's continent in the Q7X season, a
// CJUM section in September.
std::optional<SlotOf> MemberSlot(const membership::Member& m, const std::string& call, Instant t) {
  // Tried first, so a member with a matching continent takes the Q7X slot even if both seasons
  // should run.
  if (jum::Q7XSeasonYear(t).ok) {
    int code = 0;
    const std::string dx = model::AsciiTrim(m.DXCode);
    auto r = std::from_chars(dx.data(), dx.data() + dx.size(), code);
    // The whole trimmed code must be a number: "12a" stops at the "a" and is refused, as is an
    // empty code. The four listed codes get no continent slot.
    if (r.ec == std::errc() && r.ptr == dx.data() + dx.size() && code != 291 && code != 6 && code != 110 &&
        code != 202) {
      if (const auto* e = dxcc::GetEntity(code)) {
        for (auto c : jum::kDXContinents) {
          if (e->Continent == c) return SlotOf{"q7x", std::string(c)};
        }
      }
    }
  }
  if (jum::CJUMSeasonYear(t).ok) {
    std::string section = jum::CJUMSection(call, m.SPC);
    if (!section.empty()) return SlotOf{"cjum", section};
  }
  return std::nullopt;
}

}  // namespace

void JUMLiveSlots::updateJUMLiveSlot(const std::string& event, const std::string& area, const std::string& band,
                                       const std::string& call, bool realCall, const std::string& source,
                                       double kHz) {
  const Instant t = deps_.clock.now();
  std::optional<ojson> send;
  {
    util::MutexLock lk(jumLiveMu_);
    auto& e = jumLiveSlots_[{event, area, band}];
    // The lookup above creates a missing entry, recognised by its default lastSeen. An expired one
    // starts afresh, so that its old real call cannot block a new placeholder.
    if (e.lastSeen == Instant{} || t - e.lastSeen > kSlotTTL) e = JumSlot{};
    bool changed = false;
    // A placeholder call does not displace a real one while the slot lives, but the source,
    // frequency and lastSeen below are still updated.
    if (realCall || !e.realCall) {
      changed = e.call != call || e.realCall != realCall;
      e.call = call;
      e.realCall = realCall;
    }
    if (e.source != source) {
      e.source = source;
      changed = true;
    }
    if (kHz > 0) {
      // Measured against the last sighting, not the last message: 14050.0, 14050.4, 14050.8 counts
      // as no change, and the new value waits for the next send.
      if (std::abs(kHz - e.freqKHz) > 0.5) changed = true;
      e.freqKHz = kHz;
    }
    e.lastSeen = t;
    if (changed || t - e.lastSent >= kResend) {
      e.lastSent = t;
      send = SlotJSON(event, area, band, e.freqKHz, e.call, e.realCall, e.source, 0);
    }
  }
  if (send) deps_.hub.SendToWindow("jum", "jum-live", *send);
}

void JUMLiveSlots::noteJUMSpot(const skimmer::Spot& spot) {
  const Instant t = deps_.clock.now();
  if (!jum::jumSeasonActive(t)) return;
  const std::string band = model::NormalizeBand(jum::rbnBandOf(spot.FrequencyKHz));
  if (band.empty()) return;
  if (jum::Q7XSeasonYear(t).ok && model::AsciiUpper(spot.CallSign) == "Q7X") {
    auto m = jum::FindArea("Q7X/" + spot.CallSignSuffix);
    // A Q7X spot without a known area ends here and is not tried as a member.
    if (!m) return;
    std::string call = "Q7X/" + m->area;
    bool real = false;
    {
      util::MutexLock lk(jumLiveMu_);
      // A claim at most 900 s old supplies the real call. Otherwise the area call goes in with
      // realCall false, so it cannot overwrite a real one.
      if (auto c = jumLiveClaims_.find(m->area); c != jumLiveClaims_.end() && t - c->second.lastSeen <= kSlotTTL) {
        call = c->second.call;
        real = true;
      }
    }
    updateJUMLiveSlot("q7x", m->area, band, call, real, "rbn", spot.FrequencyKHz);
    return;
  }
  auto db = deps_.roster.GetMemberDB();
  if (!db) return;
  const std::string full = spot.CallSignSuffix.empty() ? spot.CallSign : spot.CallSign + "/" + spot.CallSignSuffix;
  const membership::Member* m = nullptr;
  // The first match wins, from the most specific form to the suffix alone. The slot shows the full
  // call whichever form matched.
  for (const std::string& c : {full, spot.CallSign, spot.CallSignSuffix}) {
    if (c.empty()) continue;
    if ((m = db->LookupCall(c))) break;
  }
  if (!m) return;
  auto slot = MemberSlot(*m, full, t);
  if (!slot) return;
  updateJUMLiveSlot(slot->event, slot->area, band, full, true, "rbn", spot.FrequencyKHz);
}

void JUMLiveSlots::noteJUMSkedActivity(const std::vector<skimmer::SkedLogin>& logins) {
  const Instant t = deps_.clock.now();
  if (!jum::jumSeasonActive(t)) return;
  const bool q7x = jum::Q7XSeasonYear(t).ok;
  auto db = deps_.roster.GetMemberDB();
  for (const auto& l : logins) {
    // Without this an area call used as a login would be stored as a real claimant.
    if (jum::FindArea(l.Callsign)) continue;
    const std::string call = model::AsciiNormalize(l.Callsign);
    if (call.empty()) continue;
    const double kHz = skimmer::ExportedStatusFreqKHz(l.Status);
    const std::string band = kHz > 0 ? model::NormalizeBand(jum::rbnBandOf(kHz)) : std::string();
    if (auto area = q7x ? jum::FindArea(l.Status) : std::nullopt) {
      std::vector<ojson> relabelled;
      {
        util::MutexLock lk(jumLiveMu_);
        // Recorded even when the status gives no frequency, so that a later spot of the area can
        // still show this call.
        jumLiveClaims_[area->area] = JumClaim{call, t};
        for (auto& [key, e] : jumLiveSlots_) {
          if (std::get<0>(key) != "q7x" || std::get<1>(key) != area->area) continue;
          // Relabelling leaves lastSeen alone: a claim changes who is shown but does not prolong a
          // slot that nobody has heard again.
          if (e.call == call || t - e.lastSeen > kSlotTTL) continue;
          e.call = call;
          e.realCall = true;
          e.lastSent = t;
          relabelled.push_back(SlotJSON("q7x", area->area, std::get<2>(key), e.freqKHz, e.call, true, e.source, 0));
        }
      }
      for (const auto& s : relabelled) deps_.hub.SendToWindow("jum", "jum-live", s);
      if (!band.empty()) updateJUMLiveSlot("q7x", area->area, band, call, true, "sked", kHz);
      continue;
    }
    if (band.empty() || !db) continue;
    const auto* m = db->LookupCall(call);
    if (!m) continue;
    auto slot = MemberSlot(*m, call, t);
    if (!slot) continue;
    updateJUMLiveSlot(slot->event, slot->area, band, call, true, "sked", kHz);
    // The member moved: the slots of other bands go.
    std::vector<ojson> retired;
    {
      util::MutexLock lk(jumLiveMu_);
      for (auto it = jumLiveSlots_.begin(); it != jumLiveSlots_.end();) {
        const auto& [ev, ar, bd] = it->first;
        // Only slots of the same event holding this call go. A member held on 20m who now logs in
        // on 40m has the 40m slot written above and the 20m slot retired here.
        if (ev == slot->event && bd != band && model::AsciiNormalize(it->second.call) == call) {
          // Built before the erase, because ev, ar and bd refer to the key inside the erased node.
          retired.push_back(SlotJSON(ev, ar, bd, it->second.freqKHz, it->second.call, it->second.realCall,
                                     it->second.source, 0));
          it = jumLiveSlots_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& s : retired) deps_.hub.SendToWindow("jum", "jum-live-retired", s);
  }
}

void JUMLiveSlots::ClearJUMLiveSlots() {
  {
    util::MutexLock lk(jumLiveMu_);
    jumLiveSlots_.clear();
  }
  deps_.hub.SendToWindow("jum", "jum-live-cleared");
}

std::optional<ojson> JUMLiveSlots::jumLiveSnapshot(bool feedConnected) {
  const Instant t = deps_.clock.now();
  const auto q7x = jum::Q7XSeasonYear(t);
  const auto cjum = jum::CJUMSeasonYear(t);
  if (!q7x.ok && !cjum.ok) return std::nullopt;
  ojson j;
  j["connected"] = feedConnected;
  j["ttlSec"] = 900;
  if (q7x.ok) j["q7xYear"] = q7x.year;
  if (cjum.ok) j["cjumYear"] = cjum.year;
  ojson slots = ojson::array();
  {
    util::MutexLock lk(jumLiveMu_);
    for (auto it = jumLiveSlots_.begin(); it != jumLiveSlots_.end();) {
      // Expired slots are removed here, when a window asks; until then they stay in the map and
      // updateJUMLiveSlot resets them if heard again.
      if (t - it->second.lastSeen > kSlotTTL) {
        it = jumLiveSlots_.erase(it);
        continue;
      }
      const auto& [ev, ar, bd] = it->first;
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(t - it->second.lastSeen).count();
      slots.push_back(SlotJSON(ev, ar, bd, it->second.freqKHz, it->second.call, it->second.realCall,
                               it->second.source, age));
      ++it;
    }
    // Claims age by their own lastSeen, independently of the slots they labelled.
    std::erase_if(jumLiveClaims_, [&](const auto& c) { return t - c.second.lastSeen > kSlotTTL; });
  }
  j["slots"] = std::move(slots);
  return j;
}

}  // namespace velt::app
