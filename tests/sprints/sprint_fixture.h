// Instants written as text and QSOs built in one line, for the sprint tests and benchmarks.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "model/fields.h"
#include "model/qso.h"
#include "sprints/calendar.h"

namespace velt::sprints::testing {

// "2026-03-14 12:00" or "2026-03-14 12:00:05", UTC.
inline Instant T(const std::string& s) {
  // sscanf leaves unmatched fields untouched, so a text without seconds keeps the 0 set here.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
  return model::ToSysDays(model::Date{y, mo, d}) + std::chrono::seconds{h * 3600 + mi * 60 + sec};
}

// Prints the zero instant as a word, so a failed comparison is easy to read.
inline std::string Text(Instant t) { return t == kZeroTime ? "zero" : FormatRFC3339(t); }
inline std::string Text(const std::optional<Instant>& t) { return t ? Text(*t) : "none"; }

// Designated initializers must follow the order of these fields. The default time lies inside the
// March ZAV sprint.
struct Q {
  std::string call{};
  std::string band = "20m";
  std::string when = "2026-03-14 12:30";  // empty: no date
  std::string spc{};
  std::string velt{};
  std::string comment{};
  std::string event{};
  std::string name{};
  std::string grid{};

  // Implicit, so a braced list of Q can fill a vector of QSOs.
  operator model::QSO() const {
    model::QSO q;
    q.Call = call;
    q.Band = band;
    if (!when.empty()) {
      const Instant t = T(when);
      // Splits the instant into a day and the seconds within it: 12:30 becomes 45000. Without a
      // text, both fields keep the QSO's defaults.
      const auto day = std::chrono::floor<std::chrono::days>(t);
      q.Date = model::DateFromSysDays(day);
      q.TimeOn = model::TimeOfDay{static_cast<int>((t - day).count())};
    }
    q.SPC = spc;
    q.VELT = velt;
    q.Comment = comment;
    q.VeltEvent = event;
    q.Name = name;
    q.Grid = grid;
    return q;
  }
};

}  // namespace velt::sprints::testing
