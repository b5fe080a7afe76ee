// The club's two special-event months: the Q7X stations in January (from the 2nd) and the
// Canadian chapter's CJUM month in September. Windows are UTC, start included, end excluded.
#pragma once

#include <chrono>

namespace velt::jum {

using Time = std::chrono::system_clock::time_point;

struct Window {
  Time start;
  Time end;  // excluded
};

// 2 January 00:00 UTC to 1 February 00:00 UTC of the year.
Window Q7XWindow(int year);
// 1 September 00:00 UTC to 1 October 00:00 UTC of the year.
Window CJUMWindow(int year);

struct SeasonYear {
  int year = 0;
  bool ok = false;
};
// The event year when t lies in that year's window; {0, false} otherwise and for the zero
// instant.
SeasonYear Q7XSeasonYear(Time t);
SeasonYear CJUMSeasonYear(Time t);

// t lies in the Q7X or the CJUM window of its year.
bool jumSeasonActive(Time t);

// The next edge of one kind of window after t: this year's start when t is before it, this
// year's end when t is inside, else next year's start.
Time nextWindowEdge(Time t, Window (*window)(int year));

// The next start or end of either window after t (the sprint scheduler wakes there).
Time NextEventBoundary(Time t);

}  // namespace velt::jum
