// HTTP handlers of the member roster: status, loading a roster file, the cache file's status and
// the download asked for by the user.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleMembershipStatus(App& app);
Handler handleMembershipLoad(App& app);
Handler handleMembershipFileStatus(App& app);
Handler handleMembershipDownload(App& app);

}  // namespace velt::app
