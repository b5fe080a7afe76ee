// The /api/radio routes: the stored radio configurations, connect and
// disconnect, tuning, status and the CAT log.
#pragma once

#include "app/radio/radio_component.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetRadioModels();
Handler handleGetRadioPorts();
Handler handleGetLocalSubnet();
Handler handleGetRadioStatus(RadioComponent& radio);
Handler handleRadioConnect(Settings& settings, RadioComponent& radio);
Handler handleRadioDisconnect(Settings& settings, RadioComponent& radio);
Handler handleRadioSetFreq(RadioComponent& radio);
Handler handleGetRadioLog(RadioComponent& radio);
Handler handleClearRadioLog(RadioComponent& radio);
Handler handleGetRadioConfigs(Settings& settings);
Handler handleCreateRadioConfig(Settings& settings);
Handler handleReorderRadioConfigs(Settings& settings);
Handler handleSetActiveRadioConfig(Settings& settings);
Handler handleUpdateRadioConfig(Settings& settings);
Handler handleDeleteRadioConfig(Settings& settings);

}  // namespace velt::app
