#pragma once
// The folder chains and subtrees the NTFS scans build their trees from: the folders above a deleted file up to
// the root, the folders above a found record up to where its volume's root is known, the records below a found
// folder. They are walked as the engine's walker walks a volume's tree: from a work list, never by recursion; a
// folder known by its place (its record number) and met once a walk, however its records name each other; no
// deeper than the walks go.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/params.h"

namespace NtfsScan {

// The places one walk met.
class TFolderWalk {
public:
  // Whether the walk goes on to the folder at place, depth folders from where it began: not past the walks'
  // depth, and not to a place it met before. The place counts as met from here on.
  bool meet(int64_t place, size_t depth) { return depth < static_cast<size_t>(MaxWalkDepth) && FMet.insert(place).second; }
  bool met(int64_t place) const { return FMet.count(place) != 0; }
  void clear() { FMet.clear(); }

private:
  std::unordered_set<int64_t> FMet;
};

// Walks down from the folder top, depth first, each folder's children in the order children(folder) gives them
// (a vector of Node). take(child) does what the walk does with a child and answers whether it is a folder to walk
// into; placeOf(folder) is its place. A folder is entered once a walk and not past the walks' depth.
template <class Node, class ChildrenOf, class Take, class PlaceOf>
void WalkFoldersDown(Node top, ChildrenOf&& children, Take&& take, PlaceOf&& placeOf, TFolderWalk& walk) {
  if (!walk.meet(placeOf(top), 0)) return;
  struct TFrame {
    std::vector<Node> Items;
    size_t Next = 0;
  };
  std::vector<TFrame> stack;
  stack.push_back({children(top), 0});
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Next >= frame.Items.size()) {
      stack.pop_back();
      continue;
    }
    Node child = frame.Items[frame.Next++];
    if (take(child) && walk.meet(placeOf(child), stack.size())) stack.push_back({children(child), 0});
  }
}

}  // namespace NtfsScan
