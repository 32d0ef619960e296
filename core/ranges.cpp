#include "core/ranges.h"

#include <algorithm>
#include <cmath>

void TRangeCollection::AddRange(int64_t first, int64_t last, int64_t tag) {
  if (first > last) return;
  // Ranges that overlap [first, last] form one contiguous run [lo, hi) of the sorted list.
  auto lo = std::lower_bound(FItems.begin(), FItems.end(), first,
                             [](const TRange& r, int64_t pos) { return r.Last < pos; });
  auto hi = std::upper_bound(lo, FItems.end(), last, [](int64_t pos, const TRange& r) { return pos < r.First; });
  if (lo == hi) {
    FItems.insert(lo, TRange{first, last, tag});
    if (FItems.size() > FCapacity) FCapacity = static_cast<uint32_t>(std::lround(FItems.size() * 1.3));
    return;
  }
  // The range holding first keeps its tag, else the one holding last; ranges lying wholly inside the
  // new one give theirs up, and without either the new range's tag is taken.
  bool holdsFirst = lo->First <= first;
  bool holdsLast = (hi - 1)->Last >= last;
  int64_t mergedTag = holdsFirst ? lo->Tag : holdsLast ? (hi - 1)->Tag : tag;
  lo->First = std::min(lo->First, first);
  lo->Last = std::max((hi - 1)->Last, last);
  lo->Tag = mergedTag;
  FItems.erase(lo + 1, hi);
}

int64_t TRangeCollection::FindRange(int64_t position, int64_t& distance) const {
  auto it = std::upper_bound(FItems.begin(), FItems.end(), position,
                             [](int64_t pos, const TRange& r) { return pos < r.First; });
  if (it == FItems.begin()) return -1;
  --it;
  if (position > it->Last) return -1;
  distance = it->Last - position;
  return it - FItems.begin();
}

int32_t TRangeCollection::IndexOf(const TRange& range) const {
  auto it = std::find(FItems.begin(), FItems.end(), range);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TRangeCollection::Assign(const TRangeCollection& other) {
  FItems = other.FItems;
  FCapacity = std::max<uint32_t>(other.Count(), 1);
}

void TRangeCollection::Clear() { FItems.clear(); }
