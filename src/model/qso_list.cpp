/*
 * Keeps the rows as shared pointers to QSO records, so reordering and erasing move pointers, not
 * records. A record may have several holders; Mut clones it before handing out a writable
 * reference, and TakeVector and Take move a record out only when no one else holds it. Append puts
 * a whole batch into one block whose rows share a single use count, which is why TakeVector has a
 * separate test for it.
 */
#include "model/qso_list.h"

#include <atomic>

namespace velt::model {

QSOList::QSOList(std::vector<QSO>&& v) { Append(std::move(v)); }

void QSOList::Append(std::vector<QSO>&& v) {
  if (v.empty()) return;
  // One block for every record; each row points into it and keeps it alive. A row of the block
  // always reads as shared, so its first change clones it: one record, once.
  auto block = std::make_shared<std::vector<QSO>>(std::move(v));
  const size_type want = rows_.size() + block->size();
  // Leaves headroom of an eighth plus 64 rows, so 800 wanted rows reserve 964 and the next
  // additions need no reallocation.
  if (want > rows_.capacity()) rows_.reserve(want + want / 8 + 64);
  // Each pointer shares ownership of the block but points at one record, so the block must not be
  // resized once rows refer to it.
  for (QSO& q : *block) rows_.emplace_back(block, &q);
}

QSOList::QSOList(const std::vector<QSO>& v) : QSOList(std::vector<QSO>(v)) {}

QSOList::QSOList(QSORange r) : QSOList(r.ToVector()) {}

// The index must be in range. Don't keep the reference once another holder may have taken the row:
// writes through it would then show there too.
QSO& QSOList::Mut(size_type i) {
  std::shared_ptr<QSO>& p = rows_[i];
  if (p.use_count() != 1) {
    p = std::make_shared<QSO>(*p);
  } else {
    // The last other holder may have just let go on another thread: its reads come before the
    // changes made through the returned reference.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *p;
}

QSOList::const_iterator QSOList::insert(const_iterator pos, QSO q) {
  // Taken as an offset first, because an insertion can reallocate rows_ and invalidate positions.
  const auto at = pos - begin();
  Grow();
  rows_.insert(rows_.begin() + at, std::make_shared<QSO>(std::move(q)));
  return begin() + at;
}

QSOList::const_iterator QSOList::erase(const_iterator pos) { return erase(pos, pos + 1); }

QSOList::const_iterator QSOList::erase(const_iterator first, const_iterator last) {
  const auto a = first - begin(), b = last - begin();
  rows_.erase(rows_.begin() + a, rows_.begin() + b);
  return begin() + a;
}

std::vector<QSO> QSOList::TakeVector() {
  std::vector<QSO> out;
  // A block of 3 with all 3 rows here has a use count of 3, so its records can move. An extra
  // holder raises the count, and a row cloned by Mut lowers it; either way the shared records are
  // copied instead.
  out.reserve(rows_.size());
  // A freshly read list is one block held by its rows only: every record can move.
  bool oneBlock = !rows_.empty() && rows_.front().use_count() == static_cast<long>(rows_.size());
  // owner_before compares ownership rather than addresses, which differ between the rows of one
  // block.
  for (size_type i = 1; oneBlock && i < rows_.size(); ++i)
    oneBlock = !rows_[i].owner_before(rows_.front()) && !rows_.front().owner_before(rows_[i]);
  for (auto& p : rows_) {
    if (oneBlock || p.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);  // as in Mut
      out.push_back(std::move(*p));
    } else {
      out.push_back(*p);
    }
  }
  rows_.clear();
  return out;
}

void QSOList::EraseRows(const std::vector<bool>& gone) {
  size_type kept = 0;
  // Closes the gaps in order; rows beyond the end of gone are kept. Before the first gap a row is
  // moved onto itself, which shared_ptr leaves intact.
  for (size_type i = 0; i < rows_.size(); ++i)
    if (i >= gone.size() || !gone[i]) rows_[kept++] = std::move(rows_[i]);
  rows_.resize(kept);
}

QSO QSOList::Take(size_type i) {
  // Moved out before the erase, so the list no longer counts as a holder in the test below.
  std::shared_ptr<QSO> p = std::move(rows_[i]);
  rows_.erase(rows_.begin() + static_cast<difference_type>(i));
  if (p.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);  // as in Mut
    return std::move(*p);
  }
  return *p;
}

void QSOList::MoveRow(size_type from, size_type to) {
  if (from == to) return;
  auto b = rows_.begin();
  // Moving row 1 to 3 in A B C D E gives A C D B E: the rows between shift by one.
  if (to < from) std::rotate(b + to, b + from, b + from + 1);
  else std::rotate(b + from, b + from + 1, b + to + 1);
}

void QSOList::Permute(std::span<const uint32_t> src) {
  std::vector<std::shared_ptr<QSO>> out;
  out.reserve(rows_.capacity());
  // src names the old index for each new place: {2, 0, 1} turns A B C into C A B. Each index must
  // appear exactly once, since a repeated one would yield a null row and a left-out one would drop
  // its row.
  for (uint32_t s : src) out.push_back(std::move(rows_[s]));
  rows_.swap(out);
}

bool operator==(const QSOList& a, const QSOList& b) {
  if (a.size() != b.size()) return false;
  // Rows sharing a record are equal by pointer, which skips the full comparison.
  for (size_t i = 0; i < a.size(); ++i)
    if (a.rows_[i] != b.rows_[i] && *a.rows_[i] != *b.rows_[i]) return false;
  return true;
}

bool operator==(const QSOList& a, const std::vector<QSO>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::vector<std::size_t> FindRows(QSORange rows, std::span<const std::uint32_t> ids) {
  std::vector<std::uint32_t> want(ids.begin(), ids.end());
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  // 0 is not a row id. After sorting and removing duplicates it can only stand in front, once: {7,
  // 0, 3, 7} ends as {3, 7}.
  if (!want.empty() && want.front() == 0) want.erase(want.begin());
  std::vector<std::size_t> at;
  if (want.empty()) return at;
  at.reserve(want.size());
  // Stops once as many rows as ids are found, which relies on ids being unique in the list.
  // Results come in row order, and unknown ids are left out.
  for (std::size_t i = 0; i < rows.size() && at.size() < want.size(); ++i)
    if (std::binary_search(want.begin(), want.end(), rows[i].Row.value)) at.push_back(i);
  return at;
}

std::optional<std::size_t> FindRow(QSORange rows, std::uint32_t id, std::size_t hint) {
  if (id == 0) return std::nullopt;
  // The hint only saves the scan: a stale or out-of-range one falls through to the full search.
  if (hint < rows.size() && rows[hint].Row.value == id) return hint;
  const std::uint32_t one[] = {id};
  auto at = FindRows(rows, one);
  if (at.empty()) return std::nullopt;
  return at.front();
}

}  // namespace velt::model
