// HTTP handlers of the QSO endpoints.
#pragma once

#include "app/app.h"
#include "app/http.h"

namespace velt::app {

Handler handleAddQSO(App& app);
Handler handleUpdateQSO(App& app);
Handler handleDeleteQSO(App& app);
Handler handleRevertQSO(App& app);
Handler handlePreviousQSOs(App& app);

// Saves the log after a change when the settings or a team log ask for it.
void immediateSave(App& app);

}  // namespace velt::app
