// The windows that consume the RBN feed: the skimmer window, and the jum window during a
// special-event season. Whether any of them wants the feed is decided here and nowhere else.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/clock/clock.h"

namespace velt::app {

class WSHub;

struct FeedWants {
  bool skimmer = false;      // a skimmer window is registered
  bool jumInSeason = false;  // a jum window is registered and a special-event season runs
  bool Any() const { return skimmer || jumInSeason; }
};

// A skimmer or jum window: one whose coming and going can change who wants the feed.
bool IsFeedWindow(std::string_view windowType);

// Who wants the feed at that moment.
FeedWants WhoWantsFeed(const WSHub& hub, Instant now);

// The feed's status and the set-up's progress go to both kinds of window.
void SendToFeedWindows(WSHub& hub, std::string_view type, const nlohmann::ordered_json& data);

}  // namespace velt::app
