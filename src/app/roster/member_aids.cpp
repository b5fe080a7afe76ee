#include "app/roster/member_aids.h"

#include <shared_mutex>

#include "app/app.h"

namespace velt::app {

namespace {

std::optional<membership::SprintWindow> RunningSprint(const App& app) {
  auto p = app.sprints->activeSprintInfo();
  if (!p) return std::nullopt;
  return membership::SprintWindow{p->SprintType, p->ContestID,
                                  std::chrono::system_clock::time_point(p->StartUTC.time_since_epoch()),
                                  std::chrono::system_clock::time_point(p->EndUTC.time_since_epoch())};
}

}  // namespace

membership::PreviousQSOsResult MemberAids::GetPreviousQSOsForCall(const membership::PreviousQSOsQuery& q) {
  const auto sprint = RunningSprint(app_);
  util::ReaderLock lk(app_.logBook.logMu);
  auto db = app_.GetMemberDB();
  const auto& qsos = app_.logBook.logFile.QSOs;
  util::MutexLock ik(indexMu_);
  const std::uint64_t gen = app_.logBook.logGen.load();
  if (!indexBuilt_ || indexGen_ != gen || indexEdits_ != app_.logBook.logEdits || !index_.InStep(qsos)) {
    index_.Load(qsos);
    indexBuilt_ = true;
    indexGen_ = gen;
    indexEdits_ = app_.logBook.logEdits;
  }
  return membership::GetPreviousQSOsForCall(qsos, index_, db.get(), q, sprint);
}

membership::AddVELTNumbersResult MemberAids::AddVELTNumbersToLog(std::string_view scope) {
  util::WriterLock lk(app_.logBook.logMu);
  auto db = app_.GetMemberDB();
  std::vector<membership::VELTFillChange> changes;
  auto r = membership::AddVELTNumbersToLog(app_.logBook.logFile.QSOs, db.get(), membership::ParseVELTFillScope(scope), &changes);
  if (!changes.empty()) {
    {
      util::MutexLock ck(app_.logBook.changesMu);
      for (const auto& c : changes)
        app_.logBook.changes.MarkEdited(c.Index, membership::QSOBeforeFill(app_.logBook.logFile.QSOs[static_cast<size_t>(c.Index)], c));
    }
    app_.logBook.logFile.Modified = true;
    ++app_.logBook.logEdits;
  }
  return r;
}

}  // namespace velt::app
