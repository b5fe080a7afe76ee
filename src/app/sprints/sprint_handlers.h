// The sprint and event handlers, defined with the area (sprints_area.cpp);
// their rows are in sprints_routes.cpp.
#pragma once

#include "app/web/http.h"

namespace velt::app {

class App;

Handler handleGetSprintSettings(App& app);
Handler handleSaveSprintSettings(App& app);
Handler handleGetActiveSprint(App& app);
Handler handleSprintState(App& app);
Handler handleSprintJoin(App& app);
Handler handleSprintLeave(App& app);
Handler handleSprintQSOs(App& app);
Handler handleGetSprintViewState(App& app);
Handler handleSetSprintViewState(App& app);
Handler handleSprintDismissNotice(App& app);
Handler handleListDismissedNotices(App& app);
Handler handleSprintRestoreNotice(App& app);
Handler handleSprintForgetExpired(App& app);
Handler handleSprintExport(App& app);
Handler handleSprintSubmitList(App& app);
Handler handleSprintBonusStation(App& app);
Handler handleOpenSprintFolder(App& app);
Handler handleSprintBackfill(App& app);
Handler handleSprintHistory(App& app);
Handler handleGetEventPreferences(App& app);
Handler handlePutEventPreferences(App& app);
Handler handleGetUpcomingEvents(App& app);
Handler handleGetAllUpcomingEvents(App& app);
Handler handleDismissEventReminder(App& app);

}  // namespace velt::app
