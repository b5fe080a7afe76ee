// What other areas ask of the callsign look-ups: the cached QRZ look-up, the grid of a call for
// the spot window, the warm-up of the grid cache from the sked page, the invalidation after a
// change of the QRZ credentials, and whether a bulk grid fill is running. NullLookupService
// answers until the look-up area is installed.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qrz/cached_lookup.h"

namespace velt::app {

class LookupService {
 public:
  virtual ~LookupService() = default;
  // The cached QRZ look-up (no callook fallback).
  virtual qrz::Answer QRZLookupCached(const qrz::Context& ctx, std::string_view call) = 0;
  // The grid known now (possibly empty); resolves the rest in the background and announces it.
  virtual std::string ResolveGridAsync(std::string_view call) = 0;
  // The grid and its source ("settings", "sked", "qrz", "callook"; both empty when unknown),
  // resolved on the caller's task; external skips the own grid and the cache.
  virtual std::pair<std::string, std::string> ResolveGridSourced(std::string_view call, bool external) = 0;
  // Fills the grid cache from one poll of the sked page's feed (call, grid); the entries written.
  virtual int PrimeGrids(std::span<const std::pair<std::string_view, std::string_view>> callAndGrid) = 0;
  // Drops the QRZ client and empties the answer and grid caches.
  virtual void invalidateQRZClient() = 0;
  // A bulk grid fill is running or stopping.
  virtual bool FillRunning() const = 0;
};

class NullLookupService final : public LookupService {
 public:
  qrz::Answer QRZLookupCached(const qrz::Context&, std::string_view) override {
    return std::unexpected(qrz::ErrNotConfigured());
  }
  std::string ResolveGridAsync(std::string_view) override { return {}; }
  std::pair<std::string, std::string> ResolveGridSourced(std::string_view, bool) override { return {}; }
  int PrimeGrids(std::span<const std::pair<std::string_view, std::string_view>>) override { return 0; }
  void invalidateQRZClient() override {}
  bool FillRunning() const override { return false; }
};

}  // namespace velt::app
