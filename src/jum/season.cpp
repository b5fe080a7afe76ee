/*
 * Maps an instant to the event year whose window holds it, and finds the next moment a window
 * opens or closes. Both paths take the window function as a parameter, so the two months share one
 * set of rules, applied to the UTC year of the instant.
 */
#include "jum/season.h"

namespace velt::jum {
namespace {

using namespace std::chrono;

Time Midnight(int y, unsigned m, unsigned d) {
  return sys_days{year{y} / month{m} / day{d}};
}

int YearOf(Time t) { return static_cast<int>(year_month_day{floor<days>(t)}.year()); }

SeasonYear SeasonOf(Time t, Window (*window)(int)) {
  if (t.time_since_epoch().count() == 0) return {};
  int y = YearOf(t);
  Window w = window(y);
  if (t >= w.start && t < w.end) return {y, true};
  return {};
}

}  // namespace

Window Q7XWindow(int y) { return {Midnight(y, 1, 2), Midnight(y, 2, 1)}; }
Window CJUMWindow(int y) { return {Midnight(y, 9, 1), Midnight(y, 10, 1)}; }

SeasonYear Q7XSeasonYear(Time t) { return SeasonOf(t, &Q7XWindow); }
SeasonYear CJUMSeasonYear(Time t) { return SeasonOf(t, &CJUMWindow); }

bool jumSeasonActive(Time t) { return Q7XSeasonYear(t).ok || CJUMSeasonYear(t).ok; }

// The result is strictly later than t: exactly at a start it is the end, exactly at an end it is
// next year's start.
Time nextWindowEdge(Time t, Window (*window)(int)) {
  int y = YearOf(t);
  Window w = window(y);
  if (t < w.start) return w.start;
  if (t < w.end) return w.end;
  return window(y + 1).start;
}

Time NextEventBoundary(Time t) {
  Time q = nextWindowEdge(t, &Q7XWindow);
  Time c = nextWindowEdge(t, &CJUMWindow);
  return c < q ? c : q;
}

}  // namespace velt::jum
