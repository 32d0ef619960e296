#include "engine/savereadplan.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

TCachedDisk* ReadCacheUnder(TDisk* disk, int64_t& base) {
  base = 0;
  for (int depth = 0; disk && depth < 16; ++depth) {
    if (auto* cache = dynamic_cast<TCachedDisk*>(disk)) return cache;
    auto* partition = dynamic_cast<TPartition*>(disk);
    TDisk* parent = partition ? partition->ParentDisk() : nullptr;
    if (!parent || parent == disk) return nullptr;
    base += partition->firstBlock * static_cast<int64_t>(partition->GetBlockSize());
    disk = parent;
  }
  return nullptr;
}

void InEntryOrder(const std::vector<TVolumeItem*>& items, const std::function<void(TVolumeItem*)>& look) {
  TCachedDisk* cache = nullptr;
  std::vector<std::pair<int64_t, TVolumeItem*>> entries;
  std::vector<TVolumeItem*> rest;
  for (TVolumeItem* item : items) {
    if (!item) continue;
    TVolume* volume = item->getVolume();
    int64_t base = 0;
    TCachedDisk* under = volume ? ReadCacheUnder(volume->getDisk(), base) : nullptr;
    const auto [offset, length] = item->entryRange();
    if (!under || length <= 0 || (cache && under != cache)) {
      rest.push_back(item);
      continue;
    }
    cache = under;
    entries.emplace_back(base + offset, item);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (cache && !entries.empty()) {
    TCachedDisk::TReadPlan plan;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& [offset, item] : entries) ranges.emplace_back(offset, item->entryRange().second);
    cache->fillReadPlan(plan, ranges, 0);
    struct TPutBack {
      TCachedDisk* Cache;
      TCachedDisk::TReadPlan* Before;
      ~TPutBack() { Cache->useReadPlan(Before); }
    } putBack{cache, cache->useReadPlan(&plan)};
    for (const auto& [offset, item] : entries) look(item);
  }
  for (TVolumeItem* item : rest) look(item);
}

TSaveReadPlan::TSaveReadPlan(const std::vector<TVolumeItem*>& items) : FItems(items), FFileAt(items.size(), -1) {
  std::vector<std::pair<int64_t, uint32_t>> files;
  for (uint32_t i = 0; i < FItems.size(); ++i) {
    TVolumeItem* item = FItems[i];
    if (!item || item->isContainer()) continue;
    FFileAt[i] = static_cast<int64_t>(files.size());
    // Where the file's own entry lies; files whose entry is read already or not read keep their place.
    const auto [offset, length] = item->entryRange();
    files.emplace_back(length > 0 ? offset : -1, i);
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& file : files) FFiles.push_back(file.second);
}

TSaveReadPlan::~TSaveReadPlan() { endPlan(); }

uint32_t TSaveReadPlan::at(uint32_t k) {
  if (k >= FFileAt.size() || FFileAt[k] < 0) return k;
  const auto file = static_cast<size_t>(FFileAt[k]);
  if (file >= FPlanned) planBatch(file);
  return FFiles[file];
}

void TSaveReadPlan::saved(uint32_t k) {
  if (k >= FFileAt.size() || FFileAt[k] < 0) return;
  if (TVolumeItem* item = FItems[FFiles[static_cast<size_t>(FFileAt[k])]]) item->releaseDetails();
  // The last file saved: the folders after it need no piece kept.
  if (++FSaved == FFiles.size()) endPlan();
}

void TSaveReadPlan::usePlan(TCachedDisk* cache) {
  if (FCache == cache) return;
  endPlan();
  if (!cache) return;
  FPlan = std::make_unique<TCachedDisk::TReadPlan>();
  FCache = cache;
  FBefore = cache->useReadPlan(FPlan.get());
}

void TSaveReadPlan::endPlan() {
  if (FCache) FCache->useReadPlan(FBefore);
  FCache = nullptr;
  FBefore = nullptr;
  FPlan.reset();
}

void TSaveReadPlan::planBatch(size_t first) {
  const size_t last = std::min(FFiles.size(), first + kBatch);
  FPlanned = last;
  struct TFile {
    uint32_t Index = 0;
    int64_t Base = 0;  // where its volume's disk begins on the cache's disk; -1: not on the cache
    int64_t Key = std::numeric_limits<int64_t>::max();
    std::vector<std::pair<int64_t, int64_t>> Ranges;
  };
  std::vector<TFile> batch;
  TCachedDisk* cache = nullptr;
  int64_t gap = std::numeric_limits<int64_t>::max();
  for (size_t f = first; f < last; ++f) {
    TFile file;
    file.Index = FFiles[f];
    TVolumeItem* item = FItems[file.Index];
    TVolume* volume = item ? item->getVolume() : nullptr;
    TCachedDisk* under = volume ? ReadCacheUnder(volume->getDisk(), file.Base) : nullptr;
    if (under && !cache) cache = under;
    if (!under || under != cache) {
      file.Base = -1;
    } else {
      // Bytes closer than a cluster to a planned range's end are its last cluster's rest: read with it, they
      // are read once all the same. Past kMergedGap a request of their own costs less than the bytes between.
      const int64_t rest = std::max<int64_t>(static_cast<int64_t>(volume->getAllocBlockSize()) - 1, 0);
      gap = std::min({gap, rest, kMergedGap});
    }
    batch.push_back(std::move(file));
  }
  usePlan(cache);
  if (!cache) return;
  // The entries first, in disk order (the files were sorted by them): reading a file's ranges reads its entry.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const TFile& file : batch) {
    if (file.Base < 0) continue;
    const auto [offset, length] = FItems[file.Index]->entryRange();
    if (length > 0) ranges.emplace_back(file.Base + offset, length);
  }
  cache->fillReadPlan(*FPlan, ranges, 0);
  for (TFile& file : batch) {
    TVolumeItem* item = FItems[file.Index];
    if (file.Base < 0 || item->getSize() <= 0 || item->getSize() > kLargestPlanned) continue;
    for (const auto& [offset, length] : item->readRanges()) file.Ranges.emplace_back(file.Base + offset, length);
    if (!file.Ranges.empty()) file.Key = file.Ranges.front().first;
  }
  // Then the data, in disk order; files without planned data after them, as listed.
  std::stable_sort(batch.begin(), batch.end(), [](const TFile& a, const TFile& b) { return a.Key < b.Key; });
  ranges.clear();
  for (size_t k = 0; k < batch.size(); ++k) {
    FFiles[first + k] = batch[k].Index;
    ranges.insert(ranges.end(), batch[k].Ranges.begin(), batch[k].Ranges.end());
  }
  cache->fillReadPlan(*FPlan, ranges, gap == std::numeric_limits<int64_t>::max() ? 0 : gap);
}
