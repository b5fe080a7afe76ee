/*
 * Reads the hub's registered window types to tell whether the feed has a consumer, and sends one
 * message to both kinds.
 */
#include "app/spots/feed_windows.h"

#include "app/web/ws_hub.h"
#include "jum/season.h"

namespace velt::app {

bool IsFeedWindow(std::string_view windowType) { return windowType == "skimmer" || windowType == "jum"; }

FeedWants WhoWantsFeed(const WSHub& hub, Instant now) {
  // Outside a season a registered jum window does not count.
  return FeedWants{
      .skimmer = hub.HasWindowType("skimmer"),
      .jumInSeason = hub.HasWindowType("jum") && jum::jumSeasonActive(now),
  };
}

void SendToFeedWindows(WSHub& hub, std::string_view type, const nlohmann::ordered_json& data) {
  hub.SendToWindow("skimmer", type, data);
  hub.SendToWindow("jum", type, data);
}

}  // namespace velt::app
