#include "model/qso_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/qso.h"
#include "model/sort_orders.h"

namespace velt::model {
namespace {

QSO Q(std::string call, int day = 1, int secs = 0) {
  QSO q;
  q.Call = std::move(call);
  q.Date = Date{2024, 5, day};
  q.TimeOn = TimeOfDay{secs};
  return q;
}

std::vector<std::string> Calls(QSORange r) {
  std::vector<std::string> out;
  for (const QSO& q : r) out.push_back(q.Call.str());
  return out;
}

// A log of n QSOs with many equal dates, in a scrambled order.
std::vector<QSO> Scrambled(int n) {
  std::vector<QSO> v;
  for (int i = 0; i < n; ++i) v.push_back(Q("K" + std::to_string((i * 7919) % n), 1 + (i * 31) % 5, (i * 13) % 7));
  return v;
}

TEST(QSOList, SortGivesTheVectorOrderAndMovesNoRecord) {
  for (std::string_view field : {"date", "call", "timeOn", "id"}) {
    for (int order : {kSortAscending, kSortDescending}) {
      std::vector<QSO> v = Scrambled(300);
      QSOList list(v);
      std::vector<const QSO*> before;
      for (const QSO& q : list) before.push_back(&q);
      const std::vector<int> wantMap = SortQSOsWithIndexMap(v, field, order);
      const std::vector<int> map = SortQSOsWithIndexMap(list, field, order);
      // Sorting the key-index pairs is deterministic, so both containers end in the same order.
      EXPECT_EQ(map, wantMap) << field << order;
      EXPECT_TRUE(list == v) << field << order;
      // The map names where each record went, and the record itself did not move.
      for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(&list[static_cast<size_t>(map[i])], before[i]);
    }
  }
}

TEST(QSOList, StableSortKeepsEqualRowsInOrder) {
  QSOList list{Q("B", 2), Q("A", 1), Q("C", 2), Q("D", 1), Q("E", 2)};
  list.stable_sort([](const QSO& a, const QSO& b) { return a.Date < b.Date; });
  EXPECT_EQ(Calls(list), (std::vector<std::string>{"A", "D", "B", "C", "E"}));
}

TEST(QSOList, RowOperationsMatchAVector) {
  struct Case {
    const char* name;
    void (*onList)(QSOList&);
    void (*onVector)(std::vector<QSO>&);
  };
  const Case cases[] = {
      {"insert middle", [](QSOList& l) { l.insert(l.begin() + 2, Q("X")); },
       [](std::vector<QSO>& v) { v.insert(v.begin() + 2, Q("X")); }},
      {"insert end", [](QSOList& l) { l.insert(l.end(), Q("X")); }, [](std::vector<QSO>& v) { v.push_back(Q("X")); }},
      {"erase first", [](QSOList& l) { l.erase(l.begin()); }, [](std::vector<QSO>& v) { v.erase(v.begin()); }},
      {"erase range", [](QSOList& l) { l.erase(l.begin() + 1, l.begin() + 4); },
       [](std::vector<QSO>& v) { v.erase(v.begin() + 1, v.begin() + 4); }},
      {"move down", [](QSOList& l) { l.MoveRow(4, 1); },
       [](std::vector<QSO>& v) { std::rotate(v.begin() + 1, v.begin() + 4, v.begin() + 5); }},
      {"move up", [](QSOList& l) { l.MoveRow(0, 5); },
       [](std::vector<QSO>& v) { std::rotate(v.begin(), v.begin() + 1, v.begin() + 6); }},
      {"move to last", [](QSOList& l) { l.MoveRow(2, 5); },
       [](std::vector<QSO>& v) { std::rotate(v.begin() + 2, v.begin() + 3, v.end()); }},
      {"take", [](QSOList& l) { EXPECT_EQ(l.Take(3).Call, "D"); }, [](std::vector<QSO>& v) { v.erase(v.begin() + 3); }},
      {"erase rows", [](QSOList& l) { l.EraseRows({true, false, false, true, false, true}); },
       [](std::vector<QSO>& v) { v = {v[1], v[2], v[4]}; }},
      {"set", [](QSOList& l) { l.Set(2, Q("Z")); }, [](std::vector<QSO>& v) { v[2] = Q("Z"); }},
  };
  const std::vector<QSO> start{Q("A"), Q("B"), Q("C"), Q("D"), Q("E"), Q("F")};
  for (const Case& c : cases) {
    QSOList list(start);
    std::vector<QSO> v = start;
    c.onList(list);
    c.onVector(v);
    EXPECT_EQ(Calls(list), Calls(v)) << c.name;
  }
}

// A snapshot taken before a change keeps reading the log as it was, whether the record came from
// a loaded block or was added one by one.
TEST(QSOList, SnapshotKeepsTheOldRecordsAcrossEveryChange) {
  QSOList list(std::vector<QSO>{Q("A", 3), Q("B", 1), Q("C", 2)});  // one block, as a load gives
  list.push_back(Q("D", 4));                                        // a record of its own
  const QSOSnapshot snap = list.Snapshot();

  list.Mut(0).Call = "A2";
  list.Mut(3).Call = "D2";
  list.Set(1, Q("B2"));
  list.push_back(Q("E", 5));
  SortQSOs(list, "date", kSortDescending);
  EXPECT_EQ(list.Take(0).Call, "E");

  EXPECT_EQ(Calls(snap), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(Calls(list), (std::vector<std::string>{"D2", "A2", "C", "B2"}));
}

TEST(QSOList, AnUnsharedRecordIsChangedInPlace) {
  QSOList list;
  list.push_back(Q("A"));
  const QSO* at = &list[0];
  list.Mut(0).Call = "B";
  EXPECT_EQ(&list[0], at);
  {
    QSOSnapshot snap = list.Snapshot();
    list.Mut(0).Call = "C";  // shared: cloned
    EXPECT_NE(&list[0], at);
    EXPECT_EQ(snap[0].Call, "B");
  }
  at = &list[0];
  list.Mut(0).Call = "D";  // the snapshot is gone: in place again
  EXPECT_EQ(&list[0], at);
}

TEST(QSOList, CopiesShareRecordsAndCompareByValue) {
  QSOList a{Q("A"), Q("B")};
  QSOList b = a;
  EXPECT_EQ(&a[1], &b[1]);
  EXPECT_TRUE(a == b);
  b.Mut(1).Call = "X";
  EXPECT_EQ(a[1].Call, "B");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(b == std::vector<QSO>({Q("A"), Q("X")}));
}

TEST(QSOList, TakeVectorMovesAFreshBlockAndCopiesSharedRecords) {
  QSOList fresh(std::vector<QSO>{Q("A"), Q("B")});
  EXPECT_EQ(Calls(fresh.TakeVector()), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(fresh.empty());

  QSOList shared(std::vector<QSO>{Q("A"), Q("B")});
  const QSOSnapshot snap = shared.Snapshot();
  EXPECT_EQ(Calls(shared.TakeVector()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Calls(snap), (std::vector<std::string>{"A", "B"}));  // nothing moved out of it
}

TEST(QSORange, ViewsEveryContainerAlike) {
  const std::vector<QSO> v{Q("A"), Q("B"), Q("C"), Q("D")};
  const QSOList list(v);
  const QSOSnapshot snap = list.Snapshot();
  const std::vector<std::string> all{"A", "B", "C", "D"};
  for (QSORange r : {QSORange(v), QSORange(std::span<const QSO>(v)), QSORange(list), QSORange(snap)}) {
    EXPECT_EQ(Calls(r), all);
    EXPECT_EQ(r.size(), 4u);
    EXPECT_EQ(r.back().Call, "D");
    EXPECT_EQ(r.end() - r.begin(), 4);
    EXPECT_EQ(Calls(r.subspan(1, 2)), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(Calls(r.last(1)), (std::vector<std::string>{"D"}));
    EXPECT_EQ((r.begin() + 2)->Call, "C");
  }
  EXPECT_TRUE(QSORange(QSOList{}).empty());
  EXPECT_TRUE(QSORange(std::vector<QSO>{}).empty());
}

// A window names a row by its id and where it last saw it; the row may have moved or be gone.
TEST(FindRow, ByIdWhereverTheRowStands) {
  QSOList list{Q("A"), Q("B"), Q("C"), Q("D")};
  for (std::size_t i = 0; i < list.size(); ++i) list.SetRowID(i, RowID{static_cast<std::uint32_t>(40 + i)});
  const struct {
    std::uint32_t id;
    std::size_t hint;
    std::optional<std::size_t> at;
  } cases[] = {
      {42, 2, 2}, {42, 0, 2}, {42, QSORange::npos, 2}, {42, 99, 2}, {43, 1, 3}, {44, 0, std::nullopt}, {0, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FindRow(list, c.id, c.hint), c.at) << c.id << " near " << c.hint;
  // Many at once: in the rows' order, each once, the ids no row holds left out.
  const std::uint32_t ids[] = {43, 0, 41, 99, 43};
  EXPECT_EQ(FindRows(list, ids), (std::vector<std::size_t>{1, 3}));
  EXPECT_TRUE(FindRows(list, {}).empty());
}

}  // namespace
}  // namespace velt::model
