/*
 * Turns counts, points and minutes into award levels by integer division, which drops any
 * remainder, and gives the next level with the amount it needs.
 */
#include "awards/levels.h"

namespace velt::awards {

int CalculateAwardLevel(int64_t count, int64_t base) {
  if (base <= 0 || count < base) return 0;
  const int64_t l = count / base;
  if (l <= 10) return static_cast<int>(l);
  // With base 300, 4,499 gives 10 + 5 * (1,499 / 1,500) = 10 and 4,500 gives 15.
  return static_cast<int>(10 + 5 * ((count - 10 * base) / (5 * base)));
}

int NextAwardLevel(int level) { return level < 10 ? level + 1 : 5 * (level / 5) + 5; }

int64_t RequiredForLevel(int level, int64_t base) { return level * base; }

int CalculateFalconLevel(int64_t count) { return count >= 200 ? static_cast<int>(count / 200) : 0; }

int NextFalconLevel(int level) { return level + 1; }

int GetPrefixLevel(int64_t points) {
  if (points <= 500'000) return 0;
  if (points <= 5'000'000) return static_cast<int>(points / 500'000);
  if (points <= 7'500'000) return 10;
  // Subtracting 7,500,001 puts each step just past its boundary: 10,000,000 still gives 15, and
  // 10,000,001 gives 20.
  return static_cast<int>(15 + 5 * ((points - 7'500'001) / 2'500'000));
}

int GetPVLevel(int64_t minutes) { return CalculateAwardLevel(minutes, 300); }

int NextPVLevel(int level) { return NextAwardLevel(level); }

int64_t RequiredForPV(int level) { return int64_t{level} * 300; }

}  // namespace velt::awards
