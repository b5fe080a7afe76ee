// The level arithmetic of the club's award ladders. Counts, levels and results are signed
// integers; inputs are never negative.
#pragma once

#include <cstdint>

namespace velt::awards {

// 0 below base; count / base up to 10; then 10, 15, 20 ... in steps of 5 × base.
int CalculateAwardLevel(int64_t count, int64_t base);
// level + 1 below 10, then the next multiple of five.
int NextAwardLevel(int level);
int64_t RequiredForLevel(int level, int64_t base);
// count / 200 from 200 on (no steps of five: 2,200 gives 11).
int CalculateFalconLevel(int64_t count);
int NextFalconLevel(int level);
// 0 up to 500,000 points; points / 500,000 up to 5,000,000; 10 up to 7,500,000; then 15, 20 ...
// per 2,500,000 more.
int GetPrefixLevel(int64_t points);
// CalculateAwardLevel(minutes, 300).
int GetPVLevel(int64_t minutes);
int NextPVLevel(int level);
int64_t RequiredForPV(int level);

}  // namespace velt::awards
