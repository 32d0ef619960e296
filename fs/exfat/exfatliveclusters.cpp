#include "fs/exfat/exfatliveclusters.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <unordered_set>

#include "fs/exfat/exfatdeletedwalk.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"

using enum TLogLevel;

namespace {
// Bounds of the walk: folders listed, and steps along chains over the whole walk (in clusters of the volume).
constexpr size_t kMaxLiveFolders = 65536;
constexpr int64_t kStepsPerCluster = 2;

struct TPlace {
  uint32_t first = 0;
  bool contiguous = false;
  // 0: as far as the chain goes (the root folder, whose length only its chain tells).
  int64_t bytes = 0;
  // A folder's listing or a system file, not a file's data.
  bool structure = false;
};

// The live sets of a listing: folders to walk next, every place to mark.
class TLiveVisitor : public TExFATDirectoryVisitor {
public:
  TLiveVisitor(TExFATVolume& volume, std::deque<TPlace>& folders, std::vector<TPlace>& places)
      : TExFATDirectoryVisitor(nullptr, "TLiveVisitor"), FVolume(volume), FFolders(folders), FPlaces(places) {}

  void visitLabel(const std::string&) override {}
  void visitBitmap() override { note(); }
  void visitUpcaseTable(uint32_t) override { note(); }
  void visitFile() override {
    const TExFATEntrySet& s = FParser->set();
    if (s.deleted || !FVolume.isValidCluster(s.firstCluster)) return;
    const TPlace place{s.firstCluster, (s.secondaryFlags & 0x02) != 0, s.dataLength, (s.attributes & 0x10) != 0};
    FPlaces.push_back(place);
    if ((s.attributes & 0x10) && Seen.size() < kMaxLiveFolders && Seen.insert(s.firstCluster).second)
      FFolders.push_back(place);
  }

  std::unordered_set<uint32_t> Seen;

private:
  // A system file of the root: its chain as its entry gives it.
  void note() {
    if (FVolume.isValidCluster(FParser->entryCluster()))
      FPlaces.push_back({FParser->entryCluster(), false, std::max<int64_t>(FParser->entryDataLength(), 1), true});
  }

  TExFATVolume& FVolume;
  std::deque<TPlace>& FFolders;
  std::vector<TPlace>& FPlaces;
};

void Mark(std::vector<uint64_t>& bits, uint32_t cluster) {
  const uint64_t bit = uint64_t{cluster} - 2;
  if (bit / 64 < bits.size()) bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

// Marks the clusters of one place; steps counts down the walk's budget.
void MarkPlace(TExFATVolume& volume, const TPlace& place, std::vector<uint64_t>& all, std::vector<uint64_t>* structures,
               int64_t& steps) {
  std::vector<uint64_t>* also = place.structure ? structures : nullptr;
  const auto mark = [&all, also](uint32_t cluster) {
    Mark(all, cluster);
    if (also) Mark(*also, cluster);
  };
  const int64_t size = volume.superBlock->clustersize;
  const int64_t last = volume.superBlock->clustercount + 1;
  const int64_t clusters = place.bytes > 0 ? (place.bytes + size - 1) / size : last;
  if (place.contiguous) {
    const int64_t end = std::min<int64_t>(int64_t{place.first} + std::min(clusters, steps), last + 1);
    for (int64_t c = place.first; c < end; ++c) mark(static_cast<uint32_t>(c));
    steps -= end - place.first;
    return;
  }
  // Without a FAT only the first cluster is known.
  const bool chained = volume.superBlock->fatcount != 0;
  uint32_t current = place.first;
  TLoopWatch watch(current);
  for (int64_t k = 0; k < clusters && steps > 0; ++k, --steps) {
    mark(current);
    if (!chained) return;
    const uint32_t next = volume.getNextFatCluster(current);
    if (!volume.isValidCluster(next) || !watch.step(next)) return;
    current = next;
  }
}
}  // namespace

void GatherExFATLiveClusters(TExFATVolume& volume, std::vector<uint64_t>& bits, std::vector<uint64_t>* structures) {
  const int64_t count = volume.superBlock->clustercount;
  bits.assign(static_cast<size_t>(std::max<int64_t>(count, 0) + 63) / 64, 0);
  if (structures) structures->assign(bits.size(), 0);
  if (count <= 0 || volume.superBlock->clustersize == 0) return;
  std::deque<TPlace> folders;
  std::vector<TPlace> places;
  TLiveVisitor visitor(volume, folders, places);
  const auto root = static_cast<uint32_t>(volume.superBlock->rootdircluster);
  if (!volume.isValidCluster(root)) return;
  folders.push_back({root, false, 0, true});
  places.push_back({root, false, 0, true});
  visitor.Seen.insert(root);
  int64_t steps = kStepsPerCluster * count;
  try {
    for (size_t walked = 0; !folders.empty() && walked < kMaxLiveFolders; ++walked) {
      const TPlace folder = folders.front();
      folders.pop_front();
      auto parser = TExFATDirectoryParser::CreateAtCluster(&volume, folder.first, folder.contiguous, folder.bytes);
      parser->parse(&visitor, true);
      for (const TPlace& place : places) MarkPlace(volume, place, bits, structures, steps);
      places.clear();
    }
  } catch (const std::exception& e) {
    volume.LogFmt(ERROR, "the clusters of the live files could not all be found: %s", e.what());
  }
  if (steps <= 0) volume.Log(WARNING, "the walk over the live files' clusters reached its bound");
}
