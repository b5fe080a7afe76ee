// HTTP handlers of the QSO endpoints.
#pragma once

#include "app/desktop/desktop.h"
#include "app/logbook/log_book.h"
#include "app/roster/member_aids.h"
#include "app/web/http.h"

namespace velt::app {

// Adding a QSO also records the last-used frequency and band.
Handler handleAddQSO(LogBook& book, Desktop& desktop);
Handler handleUpdateQSO(LogBook& book);
Handler handleDeleteQSO(LogBook& book);
Handler handleRevertQSO(LogBook& book);
Handler handlePreviousQSOs(MemberAids& aids);

}  // namespace velt::app
