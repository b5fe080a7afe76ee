// What the statistics and the windows ask of the awards: the monthly VAUNT
// counts and the award progress. NullAwardService answers until the awards
// area is built; that area replaces it in the composition root.
#pragma once

#include <utility>

#include <nlohmann/json.hpp>

namespace velt::app {

class AwardService {
 public:
  virtual ~AwardService() = default;
  // The month's VAUNT count of the award log, or of the open log when none is loaded.
  virtual int calculateVauntCountForMonth(int year, int month) const = 0;
  virtual nlohmann::ordered_json GetVauntCounts() const = 0;
  virtual nlohmann::ordered_json GetFullAwardProgress() const = 0;
  // Progress toward the second and the third membership level.
  virtual std::pair<int, int> GetAwardProgress() const = 0;
};

class NullAwardService final : public AwardService {
 public:
  int calculateVauntCountForMonth(int, int) const override { return 0; }
  nlohmann::ordered_json GetVauntCounts() const override {
    return nlohmann::ordered_json{{"success", true}, {"counts", nlohmann::ordered_json::array()}};
  }
  nlohmann::ordered_json GetFullAwardProgress() const override { return nlohmann::ordered_json::object(); }
  std::pair<int, int> GetAwardProgress() const override { return {0, 0}; }
};

}  // namespace velt::app
