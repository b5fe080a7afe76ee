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

constexpr std::string_view kArea = "Awards";

// Every award route needs the award component; under another one they answer 501.
template <Handler (*Make)(Awards&)>
constexpr HandlerFactory OnAwards = OnComponent<&RouteContext::awards, Make>;
// Routes served from another part, answered only while the award component is installed.
template <auto Member, auto Make>
Handler WithAwards(const RouteContext& c) {
  return c.awards ? OnPart<Member, Make>(c) : Handler{};
}
Handler gridSquaresRoute(const RouteContext& c) {
  if (!c.awards) return {};
  return handleGetGridSquares(*c.logBook, [sprints = c.sprints] { return sprints->GetSprintViewActive(); });
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/stats/progress", kArea, OnPart<&RouteContext::awards, handleGetAwardProgress>},
  {"GET", "/api/awards/kof", kArea, OnAwards<handleGetKOFAwardStatus>},
  {"GET", "/api/awards/was", kArea, OnAwards<handleAwardStatus<&Awards::GetWASAwardStatus>>},
  {"GET", "/api/awards/prefix", kArea, OnAwards<handleAwardStatus<&Awards::GetPrefixAwardStatus>>},
  {"GET", "/api/awards/palaver", kArea, OnAwards<handleAwardStatus<&Awards::GetPalaverAwardStatus>>},
  {"GET", "/api/awards/qrp", kArea, OnAwards<handleAwardStatus<&Awards::GetQRPAwardStatus>>},
  {"GET", "/api/awards/qvr", kArea, OnAwards<handleAwardStatus<&Awards::GetQVRAwardStatus>>},
  {"GET", "/api/awards/tamarack", kArea, OnAwards<handleAwardStatus<&Awards::GetTamarackAwardStatus>>},
  {"GET", "/api/awards/dx", kArea, OnAwards<handleGetDXAwardStatus>},
  {"POST", "/api/awards/kof/application", kArea, OnAwards<handleGenerateKOFApplication>},
  {"POST", "/api/awards/was/application", kArea, OnAwards<handleGenerateWASApplication>},
  {"POST", "/api/awards/prefix/application", kArea, OnAwards<handleGeneratePrefixApplication>},
  {"POST", "/api/awards/palaver/application", kArea, OnAwards<handleGeneratePalaverApplication>},
  {"POST", "/api/awards/qrp/application", kArea, OnAwards<handleGenerateQRPApplication>},
  {"POST", "/api/awards/qvr/application", kArea, OnAwards<handleGenerateQVRApplication>},
  {"POST", "/api/awards/tamarack/application", kArea, OnAwards<handleGenerateTamarackApplication>},
  {"POST", "/api/awards/dx/application", kArea, OnAwards<handleGenerateDXApplication>},
  {"POST", "/api/awards/folder/open", kArea, OnAwards<handleOpenAwardFolder>},
  {"POST", "/api/awards/load-log", kArea, OnAwards<handleLoadAwardLog>},
  {"POST", "/api/awards/validate-log", kArea, OnAwards<handleValidateAwardLog>},
  {"POST", "/api/awards/clear-log", kArea, OnAwards<handleClearAwardLog>},
  {"GET", "/api/awards/log-info", kArea, OnAwards<handleGetAwardLogInfo>},
  {"GET", "/api/awards/full-progress", kArea, OnAwards<handleGetFullAwardProgress>},
  {"GET", "/api/tools/vaunt-report/dates", kArea, WithAwards<&RouteContext::clock, handleGetVauntReportDates>},
  {"POST", "/api/tools/vaunt-report/generate", kArea, OnAwards<handleGenerateVauntReport>},
  {"GET", "/api/tools/vaunt-report/counts", kArea, OnAwards<handleGetVauntCounts>},
  {"GET", "/api/tools/gridsquares", kArea, gridSquaresRoute},
};

}  // namespace

std::span<const RouteRow> AwardsRouteRows() { return kRows; }

}  // namespace velt::app
