// What the QSO road shares with the journal and the log files: the journal
// identity of a QSO and the outcome of saving the open log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "app/logbook/sprint_port.h"
#include "app/logbook/team_port.h"
#include "model/qso.h"

namespace velt::app {

class App;

// ---- journal ----
// The journal identity of a QSO: call|YYYYMMDD|HHMMSS|band.
std::string qsoKey(const model::QSO& q);


}  // namespace velt::app
