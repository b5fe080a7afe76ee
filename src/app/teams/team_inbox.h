// The chat and direct-message inbox of the current team session: the kept messages, the seen
// marks, the unread item and whether the Teams window is in front. Only the session the inbox
// is open for is heard; a start, a replacement or the end of a session moves it.
//
// Locks: mu_ guards the inbox and the session it is open for. Session control takes it under its
// own lock when the session changes (TeamSessions::mu_ -> TeamInbox::mu_); nothing is called
// while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "teams/session.h"
#include "teams/team_state.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Clock;
class WebFrontier;

class TeamInbox {
 public:
  TeamInbox(Clock& clock, WebFrontier& web, std::function<void()> markDirty)
      : clock_(clock), web_(web), markDirty_(std::move(markDirty)) {}

  // ---- session control, as the current session changes ----
  // What a start sets aside, put back when the start fails.
  struct Kept {
    teams::TeamsInbox inbox;
    std::weak_ptr<teams::Session> session;
  };
  // Opens the inbox for s: the previous session's messages, marks and unread go.
  Kept Open(const std::shared_ptr<teams::Session>& s);
  void Restore(Kept kept);
  // No session: the messages, marks and unread go.
  void Close();

  // ---- the session's callbacks ----
  void OnChat(const std::shared_ptr<teams::Session>& s, const teams::ChatLine& line);
  void OnDM(const std::shared_ptr<teams::Session>& s, const teams::DM& m);
  void OnDMFailed(const std::shared_ptr<teams::Session>& s, const std::string& call, const std::string& msg);

  // ---- the Teams window ----
  void Focus(bool front);
  void Seen(const std::string& call, std::int64_t id);
  // The inbox as the state of session s shows it: without messages when it is open for another.
  teams::TeamsInbox For(const std::shared_ptr<teams::Session>& s) const;

 private:
  bool isOpenFor(const std::shared_ptr<teams::Session>& s) const REQUIRES(mu_);
  void noteUnread(const std::shared_ptr<teams::Session>& s, teams::TeamsUnreadItem item);

  Clock& clock_;
  WebFrontier& web_;
  const std::function<void()> markDirty_;

  mutable util::Mutex mu_;
  teams::TeamsInbox inbox_ GUARDED_BY(mu_);
  std::weak_ptr<teams::Session> session_ GUARDED_BY(mu_);
};

}  // namespace velt::app
