#include "model/sort_orders.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "model/text.h"

namespace velt::model {

namespace {

// Sort keys are computed once per QSO before sorting, so the comparator never case-folds or
// parses. An absent date is below every date; an absent time of day above every time.
int64_t DateKey(const std::optional<Date>& d) {
  if (!d) return std::numeric_limits<int64_t>::min();
  return (static_cast<int64_t>(d->year) * 16 + d->month) * 32 + d->day;
}

int64_t TimeKey(const std::optional<TimeOfDay>& t) {
  return t ? t->seconds : std::numeric_limits<int64_t>::max();
}

struct TwoInts {
  int64_t a, b;
  friend bool operator<(const TwoInts& x, const TwoInts& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  }
};

// A number where not-a-number sorts before every number and compares equal to itself.
struct NumKey {
  int rank;  // 0 for NaN, 1 for a number
  double v;
  friend bool operator<(const NumKey& x, const NumKey& y) {
    return x.rank != y.rank ? x.rank < y.rank : x.v < y.v;
  }
};

NumKey Num(double v) { return std::isnan(v) ? NumKey{0, 0} : NumKey{1, v}; }

// Freq read as a decimal floating-point number; unreadable text counts as 0.
NumKey FreqKey(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || p != s.data() + s.size()) return NumKey{1, 0};
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double: infinity of the right sign (tiny values read as 0).
    const bool tiny = s.find_first_of("eE") != std::string_view::npos &&
                      s.find('-', s.find_first_of("eE")) != std::string_view::npos;
    const bool neg = s.front() == '-';
    return NumKey{1, tiny ? 0.0 : (neg ? -HUGE_VAL : HUGE_VAL)};
  }
  if (ec != std::errc{}) return NumKey{1, 0};
  return Num(v);
}

struct ViewAndInts {
  std::string_view s;
  TwoInts t;
  friend bool operator<(const ViewAndInts& x, const ViewAndInts& y) {
    if (int c = x.s.compare(y.s); c != 0) return c < 0;
    return x.t < y.t;
  }
};

// A text with its first eight bytes packed big-endian, so most comparisons are one integer
// compare; equal prefixes fall back to the whole text (byte order either way).
struct TextKey {
  uint64_t prefix;
  std::string_view text;
  friend bool operator<(const TextKey& x, const TextKey& y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    return x.text.compare(y.text) < 0;
  }
};

TextKey Text(std::string_view s) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return TextKey{p, s};
}

// An order: the old position of the QSO that goes to each place.
using SortFn = std::vector<uint32_t> (*)(QSORange, bool descending);

// Asks for every cache line of a QSO ahead of its move: the moves jump across the whole log,
// so fetching a few QSOs ahead keeps several of those misses in flight at once.
void PrefetchQSO(const QSO& q) {
  const char* p = reinterpret_cast<const char*>(&q);
  for (size_t off = 0; off < sizeof(QSO); off += 64) __builtin_prefetch(p + off, 1, 3);
}

// Moves the QSOs into the order src (src[p] = old position of the QSO that goes to p), in
// place by following the permutation's cycles, and returns the old-to-new map.
std::vector<int> IndexMap(const std::vector<uint32_t>& src, bool wantMap) {
  std::vector<int> map;
  if (wantMap) {
    map.resize(src.size());
    for (size_t p = 0; p < src.size(); ++p) map[src[p]] = static_cast<int>(p);
  }
  return map;
}

std::vector<int> ApplyOrder(QSOList& qsos, const std::vector<uint32_t>& src, bool wantMap) {
  qsos.Permute(src);
  return IndexMap(src, wantMap);
}

std::vector<int> ApplyOrder(std::vector<QSO>& qsos, const std::vector<uint32_t>& src, bool wantMap) {
  constexpr int kAhead = 16;
  const size_t n = qsos.size();
  std::vector<bool> done(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (done[start] || src[start] == start) {
      done[start] = true;
      continue;
    }
    size_t ahead = start;
    for (int d = 0; d < kAhead && (ahead = src[ahead]) != start; ++d) PrefetchQSO(qsos[ahead]);
    QSO tmp = std::move(qsos[start]);
    size_t j = start;
    while (true) {
      done[j] = true;
      const size_t k = src[j];
      if (k == start) {
        qsos[j] = std::move(tmp);
        break;
      }
      if (ahead != start && (ahead = src[ahead]) != start) PrefetchQSO(qsos[ahead]);
      qsos[j] = std::move(qsos[k]);
      j = k;
    }
  }
  return IndexMap(src, wantMap);
}

template <class Key, class MakeKey>
std::vector<uint32_t> SortByKey(QSORange qsos, bool descending, MakeKey make) {
  struct Item {
    Key key;
    uint32_t old;
  };
  std::vector<Item> items;
  items.reserve(qsos.size());
  uint32_t i = 0;
  for (const QSO& q : qsos) {
    items.push_back(Item{make(q, i), i});
    ++i;
  }
  if (descending) {
    std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return y.key < x.key; });
  } else {
    std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.key < y.key; });
  }
  std::vector<uint32_t> src(items.size());
  for (size_t p = 0; p < items.size(); ++p) src[p] = items[p].old;
  return src;  // the keys, which may view into the QSOs, go before anything moves
}

#define VELT_ORDER(KeyType, expr)                                                           \
  [](QSORange q, bool d) {                                                                  \
    return SortByKey<KeyType>(q, d, [](const QSO& x, size_t) -> KeyType { return expr; });    \
  }

// Case-folded text: every text is folded once, before sorting, into one shared buffer.
template <FieldText QSO::*Field>
std::vector<uint32_t> SortFolded(QSORange qsos, bool descending) {
  std::string folded;
  size_t total = 0;
  for (const QSO& x : qsos) total += (x.*Field).size();
  folded.reserve(total);
  std::vector<uint32_t> ends;
  ends.reserve(qsos.size());
  for (const QSO& x : qsos) {
    const std::string_view text = x.*Field;
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (char c : text) folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    } else {
      folded += ToUpper(text);
    }
    ends.push_back(static_cast<uint32_t>(folded.size()));
  }
  return SortByKey<TextKey>(qsos, descending, [&](const QSO&, size_t i) {
    const uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return Text(std::string_view(folded).substr(begin, ends[i] - begin));
  });
}

struct NamedOrder {
  std::string_view name;
  SortFn fn;
};

int QslRank(const QSO& x) { return (x.QSLSent == "Y" ? 2 : 0) + (x.QSLRcvd == "Y" ? 1 : 0); }

const std::array<NamedOrder, 28> kOrders = {{
    {"date", VELT_ORDER(TwoInts, (TwoInts{DateKey(x.Date), TimeKey(x.TimeOn)}))},
    {"timeOn", VELT_ORDER(TwoInts, (TwoInts{TimeKey(x.TimeOn), DateKey(x.Date)}))},
    {"timeOff", VELT_ORDER(TwoInts, (TwoInts{TimeKey(x.TimeOff), DateKey(x.Date)}))},
    {"call", SortFolded<&QSO::Call>},
    {"freq", VELT_ORDER(NumKey, FreqKey(x.Freq))},
    {"band", VELT_ORDER(int64_t, getBandNum(x.Band))},
    {"mode", VELT_ORDER(TextKey, Text(x.Mode))},
    {"name", SortFolded<&QSO::Name>},
    {"rstTx", VELT_ORDER(TextKey, Text(x.RSTSent))},
    {"rstRx", VELT_ORDER(TextKey, Text(x.RSTRcvd))},
    {"velt", VELT_ORDER(int64_t, veltToNum(x.VELT))},
    {"city", SortFolded<&QSO::QTH>},
    {"state", VELT_ORDER(TextKey, Text(x.State))},
    {"country", VELT_ORDER(TextKey, Text(x.Country))},
    {"spc", VELT_ORDER(TextKey, Text(x.SPC))},
    {"dxcc", VELT_ORDER(int64_t, x.DXCC)},
    {"qsl", VELT_ORDER(int64_t, QslRank(x))},
    {"grid", VELT_ORDER(TextKey, Text(x.Grid))},
    {"txPwr", VELT_ORDER(NumKey, Num(x.TXPower))},
    {"rxPwr", VELT_ORDER(NumKey, Num(x.RXPower))},
    {"key", VELT_ORDER(TextKey, Text(x.KeyType))},
    {"modified", VELT_ORDER(int64_t, x.Modified ? 1 : 0)},
    {"comment", SortFolded<&QSO::Comment>},
    {"operator", SortFolded<&QSO::Operator>},
    {"stationCall", SortFolded<&QSO::StationCallsign>},
    {"id", VELT_ORDER(int64_t, x.OriginalIndex)},
    {"contestId",
     VELT_ORDER(ViewAndInts, (ViewAndInts{x.ContestID, TwoInts{DateKey(x.Date), TimeKey(x.TimeOn)}}))},
    {"event",
     VELT_ORDER(ViewAndInts, (ViewAndInts{x.VeltEvent, TwoInts{DateKey(x.Date), TimeKey(x.TimeOn)}}))},
}};

#undef VELT_ORDER

const std::array<std::string_view, 28> kNames = [] {
  std::array<std::string_view, 28> n{};
  for (size_t i = 0; i < kOrders.size(); ++i) n[i] = kOrders[i].name;
  return n;
}();

SortFn Find(std::string_view field) {
  for (const NamedOrder& o : kOrders)
    if (o.name == field) return o.fn;
  return nullptr;
}

template <class List>
std::vector<int> Run(List& qsos, std::string_view field, int order, bool wantMap) {
  if (SortFn fn = Find(field)) return ApplyOrder(qsos, fn(qsos, order == kSortDescending), wantMap);
  // Unknown order: every pair is equal, nothing moves.
  std::vector<int> map;
  if (wantMap) {
    map.resize(qsos.size());
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<int>(i);
  }
  return map;
}

}  // namespace

void SortQSOs(std::vector<QSO>& qsos, std::string_view field, int order) {
  Run(qsos, field, order, false);
}

std::vector<int> SortQSOsWithIndexMap(std::vector<QSO>& qsos, std::string_view field, int order) {
  return Run(qsos, field, order, true);
}

void SortQSOs(QSOList& qsos, std::string_view field, int order) { Run(qsos, field, order, false); }

std::vector<int> SortQSOsWithIndexMap(QSOList& qsos, std::string_view field, int order) {
  return Run(qsos, field, order, true);
}

std::span<const std::string_view> SortFieldNames() { return kNames; }

bool IsSortField(std::string_view field) { return Find(field) != nullptr; }

int getBandNum(std::string_view band) {
  // Only ASCII letters can lead to a table entry, so ASCII lower-casing is enough.
  std::string b = AsciiLower(band);
  if (!b.empty() && b.back() == 'm') b.pop_back();
  static constexpr std::pair<std::string_view, int> kTable[] = {
      {"160", 160}, {"80", 80}, {"60", 60}, {"40", 40}, {"30", 30}, {"20", 20},
      {"17", 17},   {"15", 15}, {"12", 12}, {"10", 10}, {"6", 6},   {"2", 2},
  };
  for (const auto& [name, num] : kTable)
    if (name == b) return num;
  return 999;
}

int64_t veltToNum(std::string_view velt) {
  constexpr int64_t kEmpty = std::numeric_limits<int64_t>::max();
  constexpr int64_t kNone = kEmpty - 1;
  constexpr int64_t kCap = kEmpty - 2;
  if (velt.empty()) return kEmpty;
  if (velt.size() == 4 && AsciiUpper(velt) == "NONE") return kNone;
  int64_t v = 0;
  for (char c : velt) {
    if (c < '0' || c > '9') break;
    const int d = c - '0';
    if (v > (kCap - d) / 10) return kCap;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace velt::model
