// The /api route table and the built-in frontend handler.
//
// Every route is one row {method, pattern, area, handler factory, body}. Each
// area defines its rows in its own folder (<area>/<area>_routes.cpp); the table
// is their concatenation (RouteTable), registration loops over it, and a row
// whose area's component is not installed answers 501. Nothing is
// registered that is not a row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/web/access_token.h"
#include "app/web/router.h"

namespace velt::app {

class App;
class Awards;
class AwardRosters;
class CallLookups;
class Clock;
class Desktop;
class Journal;
class LastUsed;
class LogBook;
class LogFiles;
class MemberAids;
class OneShot;
class RadioComponent;
class Roster;
class Settings;
class SpotsComponent;
class SprintComponent;
class Stats;
class TaskGroup;
class TeamControl;
class WebFrontier;

// The body limits a route may take besides the 64 KiB default.
struct RouteLimits {
  BodyLimit file;  // a whole file: the settings' upload limit
  BodyLimit list;  // a list of items: 1 MiB
};

// What a row's handler factory is given: the components the rows serve, the
// signal that ends the program (the exit route) and the body limits. Each row
// takes the component(s) it serves; the composition root fills this in
// (RouteContextOf). The components of the first group are always there; an
// area component of the second is null where a test leaves it out.
struct RouteContext {
  LogBook* logBook;
  Settings* settings;
  Clock* clock;
  Journal* journal;
  LogFiles* logFiles;
  Stats* stats;
  Roster* roster;
  WebFrontier* web;
  Desktop* desktop;
  TaskGroup* tasks;
  LastUsed* lastUsed;

  MemberAids* memberAids;
  AwardRosters* awardRosters;
  CallLookups* lookups;
  SprintComponent* sprints;
  TeamControl* teams;
  Awards* awards;
  SpotsComponent* spots;
  RadioComponent* radio;

  OneShot& shutdown;
  RouteLimits limits;
};

// The route context of the program's components (app.cpp).
RouteContext RouteContextOf(App& app, OneShot& shutdown, RouteLimits limits = {});

// The body a route reads: the router's default, a list, a whole file, or a
// fixed number of bytes.
struct RouteBody {
  enum class Kind { standard, list, file, fixed };
  Kind kind = Kind::standard;
  std::uint64_t bytes = 0;
};
inline constexpr RouteBody kListBody{RouteBody::Kind::list};
inline constexpr RouteBody kFileBody{RouteBody::Kind::file};
constexpr RouteBody FixedBody(std::uint64_t bytes) { return {RouteBody::Kind::fixed, bytes}; }

// Builds a row's handler; an empty one while the area's component is not
// installed (the route then answers 501).
using HandlerFactory = Handler (*)(const RouteContext&);

struct RouteRow {
  std::string_view method;
  std::string_view pattern;
  std::string_view area;  // the area that serves it, in plain words
  HandlerFactory make;
  RouteBody body = {};
};

// Factories for the common shapes of a handler maker: one that takes nothing,
// one that takes a part the program holds, and one that takes an area's
// component (none while it is not installed).
template <Handler (*Make)()>
Handler Plain(const RouteContext&) {
  return Make();
}
// One that takes a component that is always there: OnPart<&RouteContext::settings, handleGetSettings>.
template <auto Member, auto Make>
Handler OnPart(const RouteContext& c) {
  return Make(*(c.*Member));
}
// One that takes an area's component: OnComponent<&RouteContext::teams, handleTeamsState>.
template <auto Member, auto Make>
Handler OnComponent(const RouteContext& c) {
  auto* component = c.*Member;
  return component ? Make(*component) : Handler{};
}

// The rows of each area, defined in its folder, in the order they register.
std::span<const RouteRow> LogBookRouteRows();
std::span<const RouteRow> StatsRouteRows();
std::span<const RouteRow> SettingsRouteRows();
std::span<const RouteRow> LogFileRouteRows();
std::span<const RouteRow> NotesRouteRows();
std::span<const RouteRow> WebRouteRows();
std::span<const RouteRow> JournalRouteRows();
std::span<const RouteRow> LookupRouteRows();
std::span<const RouteRow> ClockRouteRows();
std::span<const RouteRow> DesktopRouteRows();
std::span<const RouteRow> RadioRouteRows();

// Every row of every area, in registration order.
const std::vector<RouteRow>& RouteTable();

// Registers the rows whose factory builds a handler; returns the others.
std::vector<RouteRow> AddRouteRows(Router& r, const RouteContext& c, std::span<const RouteRow> rows);

// Registers a plain-text 501 "not implemented" handler for each row.
void registerNotImplementedRoutes(Router& r, std::span<const RouteRow> rows);

// The rows of the table the router has no handler for.
std::vector<RouteRow> MissingRoutes(const Router& r);

// Registers the group middleware and every row of the table on the /api
// router, with the body limits of the settings. The token outlives the router;
// the run a window must name is the hub's boot id.
void setupAPIRoutes(Router& r, const RouteContext& c, const AccessToken& token);

// Serves the built-in pages with no-cache headers; each HTML page carries the
// run's boot id in <meta name="velt-run">, and its ETag changes with it.
Handler frontendHandler(std::string bootID);

struct RootRoutes {
  Handler handler;        // every request
  BodyLimitFn bodyLimit;  // the body limit of the route a request goes to
};

// The whole router: /api with its guard, the frontend (which hands a window
// the token cookie), recovery and (when logging is on) the request logger.
RootRoutes BuildRouter(const RouteContext& c, const AccessToken& token);

}  // namespace velt::app
