#include "app/roster/member_aids.h"

#include "app/roster/roster.h"

namespace velt::app {

membership::PreviousQSOsResult MemberAids::GetPreviousQSOsForCall(const membership::PreviousQSOsQuery& q) {
  const auto sprint = runningSprint_();
  membership::PreviousQSOsResult result;
  log_.read([&](const model::QSOList& qsos, std::uint64_t gen, std::uint64_t edits) {
    auto db = roster_.GetMemberDB();
    util::MutexLock ik(indexMu_);
    if (!indexBuilt_ || indexGen_ != gen || indexEdits_ != edits || !index_.InStep(qsos)) {
      index_.Load(qsos);
      indexBuilt_ = true;
      indexGen_ = gen;
      indexEdits_ = edits;
    }
    result = membership::GetPreviousQSOsForCall(qsos, index_, db.get(), q, sprint);
  });
  return result;
}

membership::AddVELTNumbersResult MemberAids::AddVELTNumbersToLog(std::string_view scope) {
  membership::AddVELTNumbersResult result;
  log_.edit([&](model::QSOList& qsos, const MarkEdited& mark) {
    auto db = roster_.GetMemberDB();
    std::vector<membership::VELTFillChange> changes;
    result = membership::AddVELTNumbersToLog(qsos, db.get(), membership::ParseVELTFillScope(scope), &changes);
    for (const auto& c : changes) mark(c.Index, membership::QSOBeforeFill(qsos[static_cast<size_t>(c.Index)], c));
    return !changes.empty();
  });
  return result;
}

}  // namespace velt::app
