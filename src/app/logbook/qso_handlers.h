// HTTP handlers of the QSO endpoints.
#pragma once

#include "app/logbook/last_used.h"
#include "app/logbook/log_book.h"
#include "app/web/http.h"

namespace velt::app {

// Adding a QSO also records the last-used frequency and band.
Handler handleAddQSO(LogBook& book, LastUsed& lastUsed);
Handler handleUpdateQSO(LogBook& book);
Handler handleDeleteQSO(LogBook& book);
Handler handleRevertQSO(LogBook& book);

}  // namespace velt::app
