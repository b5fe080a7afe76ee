// HTTP handlers of the member roster: status, loading a roster file, the cache file's status and
// the download asked for by the user.
#pragma once

#include "app/roster/roster.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleMembershipStatus(Roster& roster);
Handler handleMembershipLoad(Roster& roster);
Handler handleMembershipFileStatus(Roster& roster);
Handler handleMembershipDownload(Roster& roster);

}  // namespace velt::app
