// The sprint and event handlers; their rows are in sprints_routes.cpp.
#pragma once

#include "app/web/http.h"

namespace velt::app {

// Builds the handlers that turn web requests into calls on the sprint component and the settings,
// and their results into JSON replies. Each function returns a handler that keeps references to
// its arguments, so these objects must outlive it. Those that take both need the settings for the
// config and the component for its clock.
class SprintComponent;
class Settings;

Handler handleGetSprintSettings(SprintComponent& component);
Handler handleSaveSprintSettings(SprintComponent& component);
Handler handleGetActiveSprint(SprintComponent& component);
Handler handleSprintState(SprintComponent& component);
Handler handleSprintJoin(SprintComponent& component);
Handler handleSprintLeave(SprintComponent& component);
Handler handleSprintQSOs(SprintComponent& component);
Handler handleGetSprintViewState(SprintComponent& component);
Handler handleSetSprintViewState(SprintComponent& component);
Handler handleSprintDismissNotice(Settings& settings);
Handler handleListDismissedNotices(SprintComponent& component, Settings& settings);
Handler handleSprintRestoreNotice(SprintComponent& component, Settings& settings);
Handler handleSprintForgetExpired(SprintComponent& component, Settings& settings);
Handler handleSprintExport(SprintComponent& component);
Handler handleSprintSubmitList(SprintComponent& component);
Handler handleSprintBonusStation(SprintComponent& component);
Handler handleOpenSprintFolder(SprintComponent& component);
Handler handleSprintBackfill(SprintComponent& component);
Handler handleSprintHistory(SprintComponent& component);
Handler handleGetEventPreferences(Settings& settings);
// Takes the component, unlike its reading counterpart, because saving through SaveEventPreferences
// also asks for a spot refresh; a direct settings update would skip that.
Handler handlePutEventPreferences(SprintComponent& component);
Handler handleGetUpcomingEvents(SprintComponent& component, Settings& settings);
Handler handleGetAllUpcomingEvents(SprintComponent& component, Settings& settings);
Handler handleDismissEventReminder(Settings& settings);

}  // namespace velt::app
