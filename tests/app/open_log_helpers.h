// The open log read and set up through the log book's doors, for tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/logbook/log_book.h"

namespace velt::app {

inline model::LogFile OpenLogCopy(const LogBook& book) { return book.Snapshot().log; }

inline std::vector<std::string> OpenLogCalls(const LogBook& book) {
  return book.Read([](const OpenLogView& v) {
    std::vector<std::string> calls;
    for (const auto& q : v.rows()) calls.push_back(q.Call.str());
    return calls;
  });
}

// A copy of the change tracker, taken by an edit that changes nothing.
inline model::ChangeTracker TrackerCopy(LogBook& book) {
  model::ChangeTracker t;
  EXPECT_FALSE(book.Edit([&](LogEdit& e) { t = e.tracker(); }).changed());
  return t;
}

// Appends rows as a file would hold them: unmarked, untracked, not sorted.
inline void AppendRows(LogBook& book, std::vector<model::QSO> rows) {
  EXPECT_TRUE(book.Edit([&](LogEdit& e) {
                for (auto& q : rows) e.whole().QSOs.push_back(std::move(q));
                e.Rewrote();
              }).kept());
}

inline void AppendRow(LogBook& book, model::QSO q) { AppendRows(book, {std::move(q)}); }

// Changes the header (the log is then modified).
inline void EditHeader(LogBook& book, const std::function<void(model::LogFile&)>& f) {
  EXPECT_TRUE(book.Edit([&](LogEdit& e) { f(e.header()); }).kept());
}

// Any change of the whole log and its tracker, counted as one the row lists cannot tell.
inline void RewriteLog(LogBook& book, const std::function<void(model::LogFile&, model::ChangeTracker&)>& f) {
  EXPECT_TRUE(book.Edit([&](LogEdit& e) {
                f(e.whole(), e.tracker());
                e.Rewrote();
              }).kept());
}

}  // namespace velt::app
