/*
 * Carries out the manager's frequency, probe and CI-V safety requests as protocol exchanges over
 * one shared transport, and packs the outcome, raw bytes and error together, into result structs.
 * Connect has to come first, because it opens the transport that the protocol object then borrows
 * for each exchange. Nothing here takes a lock, so the caller must keep exchanges from
 * overlapping.
 */
#include "radio/serial_backend.h"

#include <fmt/format.h>

#include "radio/icom.h"
#include "radio/kenwood.h"
#include "util/background.h"

namespace velt::radio {

SerialBackend::SerialBackend(RadioModel model, std::shared_ptr<Transport> transport,
                             std::shared_ptr<Protocol> protocol, std::chrono::milliseconds drainLimit)
    : model_(std::move(model)),
      transport_(std::move(transport)),
      protocol_(std::move(protocol)),
      drainLimit_(drainLimit) {}

SerialBackend::~SerialBackend() = default;

Result<void> SerialBackend::Connect(std::stop_token) {
  if (auto r = transport_->Open(); !r) return std::unexpected(Wrap("failed to open transport: ", r.error()));
  return {};
}

BackendRead SerialBackend::ReadFrequency() {
  auto r = protocol_->ReadFrequency(*transport_);
  return {r.hz, HexSpaced(r.raw), r.error};
}

BackendWrite SerialBackend::WriteFrequency(std::int64_t hz) {
  auto w = protocol_->WriteFrequency(*transport_, hz);
  return {HexSpaced(w.raw), w.error};
}

Result<void> SerialBackend::Close() {
  // The cast gives null for a transport that is no Drainer, such as TCPTransport, which is then
  // closed at once. The task's lambda holds its own reference to the transport.
  if (auto drainer = std::dynamic_pointer_cast<Drainer>(transport_)) {
    // Output stuck behind flow control would hold the drain for ever: wait a little, then wake
    // the drain and close anyway.
    util::InterruptibleTask drain("serial-drain", [drainer](std::stop_token) { (void)drainer->Drain(); });
    if (!drain.WaitFor(drainLimit_)) drain.StopAndJoin();
  }
  return transport_->Close();
}

std::string SerialBackend::vfoLabel() const {
  if (auto* k = dynamic_cast<const KenwoodProtocol*>(protocol_.get())) return "VFO " + k->vfoLetter();
  return "VFO A";
}

std::vector<CatStep> SerialBackend::IcomSafety() {
  auto* icom = dynamic_cast<IcomProtocol*>(protocol_.get());
  if (!icom) return {};
  std::vector<CatStep> steps;
  // The two commands are independent: scope data off is sent even when PTT off failed, and each
  // step carries its own error.
  auto ptt = icom->SendPTTOff(*transport_);
  steps.push_back({ptt.raw, "PTT Off (safety)", ptt.error});
  auto scope = icom->SendScopeDataOff(*transport_);
  steps.push_back({scope.raw, "Scope data OFF", scope.error});
  drainPendingAggressive(*transport_, 200, 20);
  return steps;
}

ProbeResult SerialBackend::Probe() {
  auto r = protocol_->ReadFrequency(*transport_);
  ProbeResult p{r.hz, r.raw, {}, r.error};
  if (r.error)
    p.decoded = "Probe (no response — radio may be off)";
  else
    p.decoded = fmt::format("Probe OK: {} {}", vfoLabel(), FormatMHz(r.hz));
  return p;
}

}  // namespace velt::radio
