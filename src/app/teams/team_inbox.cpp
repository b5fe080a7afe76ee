/*
 * Feeds the callbacks of a relay session into one inbox under a mutex and pushes the results to
 * the web clients. A callback brings the session it came from, and what it would store is dropped
 * unless the inbox is open for that session. The inbox changes under the lock; broadcasts and the
 * dirty mark follow once it is released. Open hands back what it displaced, so that Restore can
 * undo it.
 */
#include "app/teams/team_inbox.h"

#include "app/clock/clock.h"
#include "app/web/web_frontier.h"
#include "model/text.h"

namespace velt::app {

bool TeamInbox::isOpenFor(const std::shared_ptr<teams::Session>& s) const {
  // Compares control blocks, which the weak pointer keeps alive: a later session at the same
  // address never passes for the one the inbox was opened for.
  return !session_.owner_before(s) && !s.owner_before(session_);
}

TeamInbox::Kept TeamInbox::Open(const std::shared_ptr<teams::Session>& s) {
  util::MutexLock lk(mu_);
  // Copied before ClearSession runs, as the copy is all that Restore has to work with.
  Kept kept{inbox_, session_};
  inbox_.ClearSession();
  session_ = s;
  return kept;
}

void TeamInbox::Restore(Kept kept) {
  util::MutexLock lk(mu_);
  inbox_ = std::move(kept.inbox);
  session_ = std::move(kept.session);
}

void TeamInbox::Close() {
  util::MutexLock lk(mu_);
  inbox_.ClearSession();
  session_.reset();
}

void TeamInbox::noteUnread(const std::shared_ptr<teams::Session>& s, teams::TeamsUnreadItem item) {
  const bool teamsWindow = web_.wsHub.HasWindowType("teams");
  {
    util::MutexLock lk(mu_);
    if (!isOpenFor(s)) return;
    // The flag is false only when the inbox is marked front and a Teams window is connected; a
    // front mark without a window is not enough.
    inbox_.NoteUnread(std::move(item), !(inbox_.Front() && teamsWindow));
  }
  markDirty_();
}

void TeamInbox::OnChat(const std::shared_ptr<teams::Session>& s, const teams::ChatLine& line) {
  if (auto item = teams::teamsChatItem(line, s->Identity().Call)) noteUnread(s, std::move(*item));
  markDirty_();
}

void TeamInbox::OnDM(const std::shared_ptr<teams::Session>& s, const teams::DM& m) {
  teams::TeamsDMPayload p;
  {
    util::MutexLock lk(mu_);
    if (!isOpenFor(s)) return;
    p = inbox_.AddDM(m, s->Identity().Call);
  }
  web_.wsHub.Broadcast("teams-dm", teams::ToJSON(p));
  // Outside the block above because noteUnread takes mu_ itself. It checks the session again,
  // which may have changed since.
  if (!p.Own && m.Live) noteUnread(s, {"dm", m.From.Call, m.Text, m.Ts});
  markDirty_();
}

void TeamInbox::OnDMFailed(const std::shared_ptr<teams::Session>& s, const std::string& call,
                           const std::string& msg) {
  const auto now = clock_.now();
  teams::TeamsDMPayload p;
  {
    util::MutexLock lk(mu_);
    if (!isOpenFor(s)) return;
    p = inbox_.AddFailed(call, msg, now);
  }
  web_.wsHub.Broadcast("teams-dm-failed", teams::ToJSON(p));
  if (!web_.wsHub.HasWindowType("teams")) {
    web_.wsHub.Broadcast("teams-notice", {{"message", "Message not delivered"}, {"level", "warning"}});
  }
  markDirty_();
}

void TeamInbox::Focus(bool front) {
  {
    util::MutexLock lk(mu_);
    inbox_.Focus(front);
  }
  markDirty_();
}

void TeamInbox::Seen(const std::string& call, std::int64_t id) {
  util::MutexLock lk(mu_);
  inbox_.Seen(model::AsciiNormalize(call), id);
}

teams::TeamsInbox TeamInbox::For(const std::shared_ptr<teams::Session>& s) const {
  util::MutexLock lk(mu_);
  teams::TeamsInbox copy = inbox_;
  if (!isOpenFor(s)) copy.ClearSession();
  return copy;
}

}  // namespace velt::app
