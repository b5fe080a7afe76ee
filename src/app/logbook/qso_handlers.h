// HTTP handlers of the QSO endpoints.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleAddQSO(App& app);
Handler handleUpdateQSO(App& app);
Handler handleDeleteQSO(App& app);
Handler handleRevertQSO(App& app);
Handler handlePreviousQSOs(App& app);

}  // namespace velt::app
