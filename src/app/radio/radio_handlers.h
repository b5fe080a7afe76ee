// The /api/radio routes: the stored radio configurations, connect and
// disconnect, tuning, status and the CAT log.
#pragma once

#include "app/radio/radio_component.h"
#include "app/web/http.h"

namespace velt::app {

class App;

Handler handleGetRadioModels();
Handler handleGetRadioPorts();
Handler handleGetLocalSubnet();
Handler handleGetRadioStatus(RadioComponent& radio);
Handler handleRadioConnect(App& app, RadioComponent& radio);
Handler handleRadioDisconnect(App& app, RadioComponent& radio);
Handler handleRadioSetFreq(RadioComponent& radio);
Handler handleGetRadioLog(RadioComponent& radio);
Handler handleClearRadioLog(RadioComponent& radio);
Handler handleGetRadioConfigs(App& app);
Handler handleCreateRadioConfig(App& app);
Handler handleReorderRadioConfigs(App& app);
Handler handleSetActiveRadioConfig(App& app);
Handler handleUpdateRadioConfig(App& app);
Handler handleDeleteRadioConfig(App& app);

}  // namespace velt::app
