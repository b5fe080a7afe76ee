// The award routes.
#include "app/routes.h"

#include "app/areas.h"
#include "app/awards/award_handlers.h"
#include "app/awards/awards.h"
#include "app/awards/progress_handlers.h"
#include "app/logbook/log_book.h"
#include "app/sprints/sprint_component.h"

namespace velt::app {

namespace {

// Shared by the rows of the table below, so the whole group carries one area name.
constexpr std::string_view kAwardsArea = "Awards";

// Every award route needs the award component; under another one they answer 501.
template <Handler (*Make)(Awards&)>
constexpr HandlerFactory OnAwards = OnComponent<&RouteContext::awards, Make>;
// Routes served from another part, answered only while the award component is installed.
template <auto Member, auto Make>
Handler WithAwards(const RouteContext& c) {
  // The award component is the condition, while the part named by Member is what the handler is
  // made from. With no award component the result is an empty Handler, even when that other part
  // is there.
  return c.awards ? OnPart<Member, Make>(c) : Handler{};
}
// Written by hand because the handler draws on two parts, the log book and the sprints, while a
// third, the award component, decides whether there is a handler.
Handler gridSquaresRoute(const RouteContext& c) {
  if (!c.awards) return {};
  // The callback copies c.sprints instead of holding on to c, so it does not need the context to
  // outlive this call. It asks for the sprint view when it is run, not when the route is built.
  // Both logBook and sprints are used without a null test, so they must be set wherever awards is.
  return handleGetGridSquares(*c.logBook, [sprints = c.sprints] { return sprints->GetSprintViewActive(); });
}

// Each row names a function that makes a Handler from a RouteContext, so the table holds no
// component and can be a compile-time constant. The six plain status routes share one template
// that takes the Awards method as its argument; DX has a handler of its own, as its status method
// also needs a dxcc number.
constexpr RouteRow kAwardsRows[] = {
  {"GET", "/api/stats/progress", kAwardsArea, OnPart<&RouteContext::awards, handleGetAwardProgress>},
  {"GET", "/api/awards/kof", kAwardsArea, OnAwards<handleGetKOFAwardStatus>},
  {"GET", "/api/awards/was", kAwardsArea, OnAwards<handleAwardStatus<&Awards::GetWASAwardStatus>>},
  {"GET", "/api/awards/prefix", kAwardsArea, OnAwards<handleAwardStatus<&Awards::GetPrefixAwardStatus>>},
  {"GET", "/api/awards/palaver", kAwardsArea, OnAwards<handleAwardStatus<&Awards::GetPalaverAwardStatus>>},
  {"GET", "/api/awards/qrp", kAwardsArea, OnAwards<handleAwardStatus<&Awards::GetQRPAwardStatus>>},
  {"GET", "/api/awards/qvr", kAwardsArea, OnAwards<handleAwardStatus<&Awards::GetQVRAwardStatus>>},
  {"GET", "/api/awards/tamarack", kAwardsArea, OnAwards<handleAwardStatus<&Awards::GetTamarackAwardStatus>>},
  {"GET", "/api/awards/dx", kAwardsArea, OnAwards<handleGetDXAwardStatus>},
  {"POST", "/api/awards/kof/application", kAwardsArea, OnAwards<handleGenerateKOFApplication>},
  {"POST", "/api/awards/was/application", kAwardsArea, OnAwards<handleGenerateWASApplication>},
  {"POST", "/api/awards/prefix/application", kAwardsArea, OnAwards<handleGeneratePrefixApplication>},
  {"POST", "/api/awards/palaver/application", kAwardsArea, OnAwards<handleGeneratePalaverApplication>},
  {"POST", "/api/awards/qrp/application", kAwardsArea, OnAwards<handleGenerateQRPApplication>},
  {"POST", "/api/awards/qvr/application", kAwardsArea, OnAwards<handleGenerateQVRApplication>},
  {"POST", "/api/awards/tamarack/application", kAwardsArea, OnAwards<handleGenerateTamarackApplication>},
  {"POST", "/api/awards/dx/application", kAwardsArea, OnAwards<handleGenerateDXApplication>},
  {"POST", "/api/awards/folder/open", kAwardsArea, OnAwards<handleOpenAwardFolder>},
  {"POST", "/api/awards/load-log", kAwardsArea, OnAwards<handleLoadAwardLog>},
  {"POST", "/api/awards/validate-log", kAwardsArea, OnAwards<handleValidateAwardLog>},
  {"POST", "/api/awards/clear-log", kAwardsArea, OnAwards<handleClearAwardLog>},
  {"GET", "/api/awards/log-info", kAwardsArea, OnAwards<handleGetAwardLogInfo>},
  {"GET", "/api/awards/full-progress", kAwardsArea, OnAwards<handleGetFullAwardProgress>},
  {"GET", "/api/tools/vaunt-report/dates", kAwardsArea, WithAwards<&RouteContext::clock, handleGetVauntReportDates>},
  {"POST", "/api/tools/vaunt-report/generate", kAwardsArea, OnAwards<handleGenerateVauntReport>},
  {"GET", "/api/tools/vaunt-report/counts", kAwardsArea, OnAwards<handleGetVauntCounts>},
  {"GET", "/api/tools/gridsquares", kAwardsArea, gridSquaresRoute},
};

}  // namespace

// The span points into an array with static storage, so it stays valid for the whole run.
std::span<const RouteRow> AwardsRouteRows() { return kAwardsRows; }

}  // namespace velt::app
