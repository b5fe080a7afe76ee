// HTTP handlers of the QSO endpoints.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleAddQSO(App& app);
Handler handleUpdateQSO(LogBook& book);
Handler handleDeleteQSO(LogBook& book);
Handler handleRevertQSO(LogBook& book);
Handler handlePreviousQSOs(App& app);

}  // namespace velt::app
