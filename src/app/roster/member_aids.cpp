#include "app/roster/member_aids.h"

#include "app/logbook/qso_rows.h"
#include "app/roster/roster.h"

namespace velt::app {

membership::PreviousQSOsResult MemberAids::GetPreviousQSOsForCall(const membership::PreviousQSOsQuery& q) {
  const auto sprint = runningSprint_();
  // A snapshot of the rows is taken under the log's read lock; the index is brought up to date and
  // read outside it, so an add never waits behind a look-up.
  model::QSOSnapshot qsos;
  std::uint64_t gen = 0, edits = 0;
  log_.read([&](const model::QSOList& list, std::uint64_t g, std::uint64_t e) {
    qsos = list.Snapshot();
    gen = g;
    edits = e;
  });
  auto db = roster_.GetMemberDB();
  util::MutexLock ik(indexMu_);
  if (!indexBuilt_ || indexGen_ != gen) {
    index_.Load(qsos);
  } else if (indexEdits_ != edits || !index_.InStep(qsos)) {
    // The snapshot the index was built from keeps its records: the rows changed since are
    // followed one by one (an add, a delete, an edit), a sort or a larger change reloads.
    index_.Follow(indexRows_, qsos);
  }
  if (!indexBuilt_ || indexGen_ != gen || indexEdits_ != edits) {
    indexRows_ = qsos;
    indexBuilt_ = true;
    indexGen_ = gen;
    indexEdits_ = edits;
  }
  if (q.ExcludeRowID == 0) return membership::GetPreviousQSOsForCall(qsos, index_, db.get(), q, sprint);
  // The row being edited is left out by its id: its position is read from the same snapshot, so
  // a QSO that came in before it since the window opened moves nothing. A row gone is no row.
  membership::PreviousQSOsQuery byID = q;
  const auto at = model::FindRow(qsos, q.ExcludeRowID);
  byID.Exclude = at ? static_cast<int>(*at) : -1;
  return membership::GetPreviousQSOsForCall(qsos, index_, db.get(), byID, sprint);
}

membership::AddVELTNumbersResult MemberAids::AddVELTNumbersToLog(std::string_view scope) {
  membership::AddVELTNumbersResult result;
  model::Kept kept = log_.edit([&](model::QSOList& qsos, const MarkEdited& mark) {
    auto db = roster_.GetMemberDB();
    std::vector<membership::VELTFillChange> changes;
    result = membership::AddVELTNumbersToLog(qsos, db.get(), membership::ParseVELTFillScope(scope), &changes);
    for (const auto& c : changes) mark(c.Index, membership::QSOBeforeFill(qsos[static_cast<size_t>(c.Index)], c));
  });
  result.kept = std::move(kept);
  return result;
}

}  // namespace velt::app
