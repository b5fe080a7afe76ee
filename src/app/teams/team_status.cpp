/*
 * Keeps the chosen operating mode and, on Publish, builds a status from the open log's rows, the
 * radio and that mode for the current session. Publish does nothing without a session,
 * participation in the event and a Session in the snapshot.
 */
#include "app/teams/team_status.h"

#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/teams/team_sessions.h"
#include "teams/event_control.h"
#include "teams/team_state.h"

namespace velt::app {

void OwnStatus::SetOpMode(const std::string& op) {
  util::MutexLock lk(mu_);
  opMode_ = teams::teamsOpModeOf(op);
}

std::optional<std::string> OwnStatus::OpMode() const {
  util::MutexLock lk(mu_);
  return opMode_;
}

void OwnStatus::Publish() {
  auto s = sessions_.Current();
  // A copy, so mu_ is already released when the radio and the log are read.
  std::optional<std::string> op = OpMode();
  if (!s || !event_.Participating()) return;
  auto snap = s->Snapshot();
  if (!snap.Session) return;
  // The radio's frequency while it is connected and has reported one.
  std::optional<double> freqHz;
  if (radioStatus_) {
    radio::RadioStatus rs = radioStatus_();
    if (rs.Connected && rs.FreqHz > 0) freqHz = static_cast<double>(rs.FreqHz);
  }
  const std::string call = s->Identity().Call;
  const auto now = clock_.now();
  teams::Status st = logBook_.Read([&](const OpenLogView& v) {
    return teams::teamsOwnStatus(v.rows(), snap.Station, call, snap.Session->Event, now, freqHz, op);
  });
  s->SetStatus(st);
}

}  // namespace velt::app
