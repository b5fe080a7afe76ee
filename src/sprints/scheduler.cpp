/*
 * Loops over plan, wait and wake: plan stores the edge it aims at, and wake checks the clock
 * against it to choose how strictly to compare banners. The first plan records the starting banner
 * and season flags without a callback, so it comes before any wake. The lock is released around
 * both, so callbacks do not run under it.
 */
#include "sprints/scheduler.h"

#include "jum/season.h"

namespace velt::sprints {

using namespace std::chrono;

namespace {

void seasonFlags(Now now, bool& q7x, bool& cjum) {
  const system_clock::time_point t{now};
  q7x = jum::Q7XSeasonYear(t).ok;
  cjum = jum::CJUMSeasonYear(t).ok;
}

}  // namespace

SprintScheduler::SprintScheduler(Env env) : env_(std::move(env)) {}

bool SprintScheduler::sameShape(const ActiveSprintResult& a, const ActiveSprintResult& b) {
  return a.Active == b.Active && a.SprintType == b.SprintType && a.EndTime == b.EndTime &&
         a.PreWindow == b.PreWindow && a.StartTime == b.StartTime && a.ThemeName == b.ThemeName;
}

milliseconds SprintScheduler::plan(Now now) {
  if (!started_) {
    started_ = true;
    last_ = env_.activeSprint(now);
    seasonFlags(now, q7x_, cjum_);
  }
  edge_ = nextSchedulerEdge(floor<seconds>(now));
  milliseconds d = duration_cast<milliseconds>(edge_ - now);
  // With the edge 400 ms away the sleep becomes 1 s and ends 600 ms past it, so wake still sees
  // the edge as reached.
  if (d < kMinSleep) d = kMinSleep;
  if (d > kMaxSleep) d = kMaxSleep;
  return d;
}

void SprintScheduler::wake(Now now, bool forced) {
  bool q = false, c = false;
  seasonFlags(now, q, c);
  if (q != q7x_ || c != cjum_) {
    q7x_ = q;
    cjum_ = c;
    if (env_.seasonChanged) env_.seasonChanged();
  }
  const bool atEdge = forced || now >= edge_;
  ActiveSprintResult cur = env_.activeSprint(now);
  if (atEdge ? cur == last_ : sameShape(cur, last_)) return;
  last_ = std::move(cur);
  if (env_.bannerChanged) env_.bannerChanged(last_);
}

void SprintScheduler::Run(std::stop_token stop, bool testMode) {
  if (testMode) return;
  std::unique_lock lock(mu_);
  unsigned seen = anchorMoves_;
  while (!stop.stop_requested()) {
    lock.unlock();
    const milliseconds d = plan(env_.now());
    lock.lock();
    // A counter keeps a move that arrives during plan or wake: it differs from seen, and this wait
    // ends at once.
    const bool moved = cv_.wait_for(lock, stop, d, [&] { return anchorMoves_ != seen; });
    if (stop.stop_requested()) return;
    seen = anchorMoves_;
    lock.unlock();
    wake(env_.now(), moved);
    lock.lock();
  }
}

void SprintScheduler::AnchorMoved() {
  {
    std::lock_guard lock(mu_);
    ++anchorMoves_;
  }
  cv_.notify_all();
}

}  // namespace velt::sprints
