// The open log's QSOs in display order, and the read-only views of them.
//
// Each record is allocated once and never moves: the list keeps pointers in display order, so a
// sort or an insert in the middle moves 16-byte pointers, not whole records. Copying a list
// shares its records; a record still shared with another list (a snapshot taken by a reader) is
// cloned before it is changed (Mut), so a snapshot keeps reading the records as they were.
//
// Thread rules: a list is an ordinary value (one writer, or readers only). The open log's list is
// guarded by the log's lock; a snapshot is copied under the shared lock and then read with no
// lock at all. Changing a record through Mut() needs the exclusive lock (no new reference to
// a record can appear while it is held, so use_count() == 1 means nobody else can see it).
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "model/qso_record.h"

namespace velt::model {

class QSOList;
class QSOSnapshot;

// A random-access iterator over const QSOs stored either side by side (a vector, a span) or as
// pointers (a QSOList).
class QSOConstIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using iterator_concept = std::random_access_iterator_tag;
  using value_type = QSO;
  using difference_type = std::ptrdiff_t;
  using pointer = const QSO*;
  using reference = const QSO&;

  QSOConstIterator() = default;
  QSOConstIterator(const QSO* flat) : flat_(flat) {}
  QSOConstIterator(const std::shared_ptr<QSO>* ptrs) : ptrs_(ptrs) {}

  reference operator*() const { return flat_ ? *flat_ : **ptrs_; }
  pointer operator->() const { return &**this; }
  reference operator[](difference_type n) const { return flat_ ? flat_[n] : *ptrs_[n]; }

  QSOConstIterator& operator+=(difference_type n) {
    if (flat_) flat_ += n;
    else ptrs_ += n;
    return *this;
  }
  QSOConstIterator& operator-=(difference_type n) { return *this += -n; }
  QSOConstIterator& operator++() { return *this += 1; }
  QSOConstIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  QSOConstIterator& operator--() { return *this += -1; }
  QSOConstIterator operator--(int) {
    auto t = *this;
    --*this;
    return t;
  }
  friend QSOConstIterator operator+(QSOConstIterator it, difference_type n) { return it += n; }
  friend QSOConstIterator operator+(difference_type n, QSOConstIterator it) { return it += n; }
  friend QSOConstIterator operator-(QSOConstIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const QSOConstIterator& a, const QSOConstIterator& b) {
    return a.flat_ ? a.flat_ - b.flat_ : a.ptrs_ - b.ptrs_;
  }
  friend bool operator==(const QSOConstIterator& a, const QSOConstIterator& b) {
    return a.flat_ == b.flat_ && a.ptrs_ == b.ptrs_;
  }
  friend std::strong_ordering operator<=>(const QSOConstIterator& a, const QSOConstIterator& b) {
    return (a - b) <=> 0;
  }

 private:
  const QSO* flat_ = nullptr;
  const std::shared_ptr<QSO>* ptrs_ = nullptr;
};

static_assert(std::random_access_iterator<QSOConstIterator>);

// A read-only view of a run of QSOs: what the pure readers of the log take. Built from a vector
// or span (tests, scratch lists), a QSOList or a snapshot. Like a span it does not own the QSOs.
class QSORange {
 public:
  using value_type = QSO;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = QSOConstIterator;
  using const_iterator = QSOConstIterator;
  using reference = const QSO&;
  using const_reference = const QSO&;
  static constexpr size_type npos = static_cast<size_type>(-1);

  QSORange() = default;
  QSORange(std::span<const QSO> s) : flat_(s.data()), n_(s.size()) {}
  QSORange(std::span<QSO> s) : flat_(s.data()), n_(s.size()) {}
  QSORange(const std::vector<QSO>& v) : flat_(v.data()), n_(v.size()) {}
  template <std::size_t N>
  QSORange(const QSO (&a)[N]) : flat_(a), n_(N) {}
  QSORange(const QSOList& l);
  QSORange(const QSOSnapshot& s);

  size_type size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const QSO& operator[](size_type i) const { return flat_ ? flat_[i] : *ptrs_[i]; }
  const QSO& front() const { return (*this)[0]; }
  const QSO& back() const { return (*this)[n_ - 1]; }
  iterator begin() const { return flat_ ? iterator(flat_) : iterator(ptrs_); }
  iterator end() const { return begin() + static_cast<difference_type>(n_); }

  QSORange subspan(size_type offset, size_type count = npos) const {
    QSORange r = *this;
    if (count == npos) count = n_ - offset;
    if (flat_) r.flat_ += offset;
    else r.ptrs_ += offset;
    r.n_ = count;
    return r;
  }
  QSORange first(size_type count) const { return subspan(0, count); }
  QSORange last(size_type count) const { return subspan(n_ - count, count); }

  std::vector<QSO> ToVector() const { return std::vector<QSO>(begin(), end()); }

 private:
  const QSO* flat_ = nullptr;
  const std::shared_ptr<QSO>* ptrs_ = nullptr;
  size_type n_ = 0;
};

// The QSOs in display order, each record allocated once.
class QSOList {
 public:
  using value_type = QSO;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = QSOConstIterator;  // records change only through Mut()
  using const_iterator = QSOConstIterator;
  using reference = const QSO&;
  using const_reference = const QSO&;

  QSOList() = default;
  // Takes the QSOs of a freshly read log: one block holds them all, nothing is copied.
  QSOList(std::vector<QSO>&& v);
  QSOList(const std::vector<QSO>& v);
  QSOList(std::initializer_list<QSO> l) : QSOList(std::vector<QSO>(l)) {}
  QSOList(QSORange r);
  template <class It>
  QSOList(It first, It last) : QSOList(std::vector<QSO>(first, last)) {}

  size_type size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  size_type capacity() const { return rows_.capacity(); }
  const QSO& operator[](size_type i) const { return *rows_[i]; }
  const QSO& at(size_type i) const { return *rows_.at(i); }
  const QSO& front() const { return *rows_.front(); }
  const QSO& back() const { return *rows_.back(); }
  const_iterator begin() const { return const_iterator(rows_.data()); }
  const_iterator end() const { return const_iterator(rows_.data() + rows_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // The record at i for changing: cloned first when another list still shares it.
  QSO& Mut(size_type i);
  QSO& MutBack() { return Mut(rows_.size() - 1); }
  // Gives the record at row i its row id where it stands, even in a block shared with other
  // rows: the id is no part of the QSO's value. Only for a record that just came into the list,
  // which no other list or reader can see yet.
  void SetRowID(size_type i, RowID id) { rows_[i]->Row = id; }
  // Puts a new record at row i (the old one stays with whoever still shares it).
  void Set(size_type i, QSO q) { rows_[i] = std::make_shared<QSO>(std::move(q)); }

  void reserve(size_type n) { rows_.reserve(n); }
  void clear() { rows_.clear(); }
  void push_back(QSO q) { Grow(); rows_.push_back(std::make_shared<QSO>(std::move(q))); }
  template <class... Args>
  QSO& emplace_back(Args&&... args) {
    Grow();
    rows_.push_back(std::make_shared<QSO>(std::forward<Args>(args)...));
    return *rows_.back();
  }
  void pop_back() { rows_.pop_back(); }
  // Adds the QSOs at the end, all in one block.
  void Append(std::vector<QSO>&& v);
  void resize(size_type n) {
    if (n < rows_.size()) rows_.resize(n);
    while (rows_.size() < n) push_back(QSO{});
  }
  const_iterator insert(const_iterator pos, QSO q);
  template <class It>
  const_iterator insert(const_iterator pos, It first, It last) {
    const auto at = pos - begin();
    std::vector<std::shared_ptr<QSO>> add;
    for (; first != last; ++first) add.push_back(std::make_shared<QSO>(*first));
    rows_.insert(rows_.begin() + at, add.begin(), add.end());
    return begin() + at;
  }
  const_iterator erase(const_iterator pos);
  const_iterator erase(const_iterator first, const_iterator last);
  // Removes the rows whose entry in gone is true.
  void EraseRows(const std::vector<bool>& gone);
  // Removes the row at i and hands back its record (a copy when a snapshot shares it).
  QSO Take(size_type i);

  // Moves the row at `from` to `to`; the rows between shift by one.
  void MoveRow(size_type from, size_type to);
  // Puts the rows in the order src: src[p] is the old position of the row that goes to p.
  void Permute(std::span<const uint32_t> src);
  template <class Cmp>
  void sort(Cmp cmp) {
    std::sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) { return cmp(*a, *b); });
  }
  template <class Cmp>
  void stable_sort(Cmp cmp) {
    std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) { return cmp(*a, *b); });
  }
  // Keeps the rows for which keep(q) is true, in order.
  template <class Pred>
  void KeepIf(Pred keep) {
    std::erase_if(rows_, [&](const auto& p) { return !keep(*p); });
  }

  std::vector<QSO> ToVector() const { return std::vector<QSO>(begin(), end()); }
  // Empties the list into a vector: records nobody else shares move, the others are copied.
  std::vector<QSO> TakeVector();
  // A view that shares every record; read it with no lock.
  QSOSnapshot Snapshot() const;

  friend bool operator==(const QSOList& a, const QSOList& b);
  friend bool operator==(const QSOList& a, const std::vector<QSO>& b);

 private:
  friend class QSORange;
  // Spare room ahead of need, so an add never regrows the whole list at once.
  void Grow() {
    if (rows_.size() == rows_.capacity()) rows_.reserve(std::max<size_type>(64, rows_.size() + rows_.size() / 2));
  }
  std::vector<std::shared_ptr<QSO>> rows_;
};

// A consistent, read-only view of the log at one moment. Taken under the log's shared lock
// (a copy of the pointers), then read without any lock while the log changes.
class QSOSnapshot {
 public:
  using value_type = QSO;
  using size_type = std::size_t;
  using const_iterator = QSOConstIterator;
  using iterator = QSOConstIterator;

  QSOSnapshot() = default;
  explicit QSOSnapshot(const QSOList& l) : list_(l) {}

  size_type size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const QSO& operator[](size_type i) const { return list_[i]; }
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  const QSOList& List() const { return list_; }

 private:
  QSOList list_;
};

// Rows by their ids (QSO::Row): the one look-up of a row a window named. Where the rows with the
// given ids stand, in the rows' order, each id once; an id no row holds (0 holds none) is left out.
std::vector<std::size_t> FindRows(QSORange rows, std::span<const std::uint32_t> ids);
// Where the row with the id stands: at hint when it is there (where a window last saw it), else
// wherever it is now; none when no row holds the id.
std::optional<std::size_t> FindRow(QSORange rows, std::uint32_t id, std::size_t hint = QSORange::npos);

// The record at i for changing, in a plain vector or a list (cloned there when shared), for
// writers that take either.
inline QSO& MutableAt(std::vector<QSO>& v, std::size_t i) { return v[i]; }
inline QSO& MutableAt(QSOList& l, std::size_t i) { return l.Mut(i); }
inline QSO& MutableAt(std::span<QSO> s, std::size_t i) { return s[i]; }

inline QSORange::QSORange(const QSOList& l) : ptrs_(l.rows_.data()), n_(l.rows_.size()) {}
inline QSORange::QSORange(const QSOSnapshot& s) : QSORange(s.List()) {}
inline QSOSnapshot QSOList::Snapshot() const { return QSOSnapshot(*this); }

}  // namespace velt::model
