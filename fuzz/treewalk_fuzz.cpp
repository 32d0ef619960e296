// ctest-labels: fat;engine
// The tree walk over a small FAT16 volume whose root and clusters hold the input's bytes, with a table
// that links every cluster to the next: folder entries point anywhere, at the root (cluster 0), at the
// folder that holds them, at one another. Every walk ends, enters each place once, never goes deeper than
// its bound, and the listing a view asks for never lists a folder inside a folder of its place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

using namespace smallfat;

namespace treewalk_fuzz {

// Counts what it meets and checks the walk's promises as it goes.
class TCheckedWalk : public TTreeVisitor {
public:
  TTreeWalk* Walk = nullptr;
  int64_t Items = 0;
  std::map<TFolderPlace, int> Entered;

  TAnswer visit(TVolumeItem* item, int32_t depth, int32_t) override {
    if (depth > MaxWalkDepth) std::abort();
    // Each folder of the volume lists at most 16 entries a cluster: far fewer items than this can be met
    // where every place is entered once.
    if (++Items > 2000000) std::abort();
    return item->isContainer() && depth >= 3 && Items % 7 == 0 ? TAnswer::Skip : TAnswer::Go;
  }
  void enter(TVolumeItem* folder, int32_t) override {
    const TFolderPlace place = PlaceOf(folder);
    if (place.second != kNoFolderPlace && folder->hasChildren() && ++Entered[place] > 1) std::abort();
    // No folder above it on the walk's path lies at its place.
    if (place.second != kNoFolderPlace && FolderAboveAtSamePlace(folder)) std::abort();
  }
  void notEntered(TVolumeItem* folder, TNotEntered why, TVolumeItem* other, int32_t) override {
    if (why == TNotEntered::PointsBack && !folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) std::abort();
    // A link to a folder at its own path names that folder, which lies at its place and is not marked.
    if (why == TNotEntered::CrossLinked &&
        (!folder->hasFlag(TVolumeItemFlag::POINTS_BACK) || !other || other == folder || PlaceOf(other) != PlaceOf(folder) ||
         other->hasFlag(TVolumeItemFlag::POINTS_BACK)))
      std::abort();
  }
};

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  std::vector<uint8_t> image(kDataOfs + 128 * 512, 0);
  uint8_t* b = image.data();
  // The table chains every cluster to the next; after the input's first byte come the root and the clusters.
  Lay(b, false, data, 1);
  Put16(b, kFatOfs, 0xFFF8);
  Put16(b, kFatOfs + 2, 0xFFFF);
  for (uint32_t c = 2; c < 1000; ++c) Put16(b, kFatOfs + 2 * c, c + 1);
  Put16(b, kFatOfs + 2 * 1000, 0xFFFF);
  std::memcpy(b + kRootOfs, data + 1, std::min<size_t>(size - 1, 512 + 128 * 512));
  TFatFuzzDisk disk(image.data(), image.size());
  TFATVolume volume(&disk, nullptr);
  if (!volume.mount(true)) return 0;
  // The first byte's low bit lists deleted entries too, as a deleted-file scan's folders do.
  volume.FParseDeleted = data[0] & 1;
  std::unique_ptr<TVolumeItem> root(volume.getRootItem());
  {
    TCheckedWalk visitor;
    TTreeWalk walk(visitor);
    visitor.Walk = &walk;
    walk.walk(root.get());
  }
  // Walked again as the search walks (what it lists goes again), and as a selection of the root's folders.
  bool changed = false;
  int64_t seen = 0;
  root->walkChildren([&](TVolumeItem*, bool& stop, bool&) { stop = ++seen > 2000000; }, true, true, 0, changed);
  if (seen > 2000000) std::abort();
  {
    TCheckedWalk visitor;
    TTreeWalk walk(visitor);
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) walk.walk(root->getChild(i, true));
  }
  // The views open folders one by one: a folder at its parent's place is never listed.
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
    TVolumeItem* child = root->getChild(i, true);
    if (!child || !child->isContainer()) continue;
    for (uint32_t j = 0; j < child->getChildCount(true); ++j) {
      TVolumeItem* grandChild = child->getChild(j, true);
      if (!grandChild || !grandChild->isContainer() || grandChild->hasChildren()) continue;
      const bool listed = ListFolder(grandChild);
      if (listed && FolderAboveAtSamePlace(grandChild)) std::abort();
    }
  }
  return 0;
}

}  // namespace treewalk_fuzz
