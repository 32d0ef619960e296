#include "carving/sigmatcher.h"

#include <algorithm>
#include <bit>

using enum TLogLevel;

TSigMatcher::TSigMatcher() : TBaseObject("TSigMatcher") {
  FBuild.reserve(64);
  FBuild.emplace_back();  // index 0 stands for "no node"
}

uint32_t TSigMatcher::NewNode() {
  FBuild.emplace_back();
  return static_cast<uint32_t>(FBuild.size() - 1);
}

uint32_t TSigMatcher::GetRootForOffset(uint32_t offset) {
  const auto it = std::lower_bound(FRootOffsets.begin(), FRootOffsets.end(), offset);
  const size_t index = static_cast<size_t>(it - FRootOffsets.begin());
  if (it != FRootOffsets.end() && *it == offset) return FRoots[index];
  const uint32_t root = NewNode();
  FRootOffsets.insert(it, offset);
  FRoots.insert(FRoots.begin() + static_cast<std::ptrdiff_t>(index), root);
  return root;
}

bool TSigMatcher::InsertSignature(uint32_t root, std::span<const uint8_t> signature, uint8_t group) {
  uint32_t node = root;
  for (uint8_t b : signature) {
    uint32_t child = 0;
    for (const auto& [byte, index] : FBuild[node].Links)
      if (byte == b) {
        child = index;
        break;
      }
    if (!child) {
      child = NewNode();  // may move the arena: index again below
      FBuild[node].Links.emplace_back(b, child);
    }
    node = child;
  }
  if (FBuild[node].Finals.test(group)) return false;
  FBuild[node].Finals.set(group);
  return true;
}

bool TSigMatcher::AddSignature(uint8_t analyserId, std::span<const uint8_t> signature, uint32_t offset) {
  return AddSignatures(analyserId, {TSignature{offset, {signature.begin(), signature.end()}}});
}

bool TSigMatcher::AddSignature(uint8_t analyserId, std::string_view signature, uint32_t offset) {
  return AddSignature(analyserId, std::span(reinterpret_cast<const uint8_t*>(signature.data()), signature.size()),
                      offset);
}

bool TSigMatcher::AddSignatures(uint8_t analyserId, const std::vector<TSignature>& signatures) {
  // A group id of one byte would wrap onto group 0 and take over its signatures and analyser.
  if (FGroupCount >= kMaxGroups) {
    LogFmt(ERROR, "signature group of analyser %d refused: all %d groups are in use", analyserId, kMaxGroups);
    return false;
  }
  if (signatures.empty() || signatures.size() > kMaxSignatureLength) {
    LogFmt(ERROR, "signature group of analyser %d refused: %d signatures", analyserId, signatures.size());
    return false;
  }
  for (const TSignature& s : signatures) {
    if (s.Bytes.empty() || s.Bytes.size() > kMaxSignatureLength) {
      LogFmt(ERROR, "signature group of analyser %d refused: a signature of %d bytes", analyserId, s.Bytes.size());
      return false;
    }
  }
  const uint8_t group = static_cast<uint8_t>(FGroupCount++);
  uint32_t distinct = 0;
  for (const TSignature& s : signatures) {
    const uint32_t root = GetRootForOffset(s.Offset);
    if (InsertSignature(root, s.Bytes, group)) ++distinct;
    FReach = std::max<uint32_t>(FReach, s.Offset + static_cast<uint32_t>(s.Bytes.size()));
  }
  FGroupSignatureCounts.push_back(static_cast<uint8_t>(distinct));
  FUsedGroups.set(group);
  FGroupAnalyser[group] = analyserId;
  return true;
}

void TSigMatcher::Compile() {
  // Every trie is walked on its own in Match, so nothing is folded: a folded walk skips later tries
  // that it passed and may report groups whose bytes it never compared.
  // Nodes are laid out breadth first, so the children of each node stand together in byte order.
  FNodes.assign(FBuild.size(), TSigNode{});
  std::vector<uint32_t> order;  // build indices in compiled order; compiled index = position + 1
  order.reserve(FBuild.size());
  FMatchRoots.clear();
  for (size_t t = 0; t < FRoots.size(); ++t) {
    order.push_back(FRoots[t]);
    FMatchRoots.push_back({FRootOffsets[t], static_cast<uint32_t>(order.size()), {}});
  }
  std::vector<std::pair<uint8_t, uint32_t>> links;
  for (size_t next = 0; next < order.size(); ++next) {
    const TBuildNode& from = FBuild[order[next]];
    TSigNode& to = FNodes[next + 1];
    to.Finals = from.Finals;
    to.FirstChild = static_cast<uint32_t>(order.size() + 1);
    links = from.Links;
    std::sort(links.begin(), links.end());
    for (const auto& [byte, index] : links) {
      to.Links.set(byte);
      order.push_back(index);
    }
    for (int w = 1; w < 4; ++w)
      to.Below[w] = static_cast<uint16_t>(to.Below[w - 1] + std::popcount(to.Links.w[w - 1]));
  }
  for (TMatchRoot& root : FMatchRoots) root.FirstBytes = FNodes[root.Node].Links;
  LogFmt(DEBUG, "compiled: %d groups in %d tries, %d nodes, reach %d bytes", FGroupCount, FRoots.size(),
         FBuild.size() - 1, FReach);
}

TBits256 TSigMatcher::Match(std::span<const uint8_t> buffer) const {
  TBits256 found;
  if (buffer.empty()) return {};
  // Counts of signatures seen per group; a group's count is cleared when it is first touched, as most
  // buffers touch none.
  uint8_t counts[kMaxGroups];
  TBits256 touched;
  const size_t size = buffer.size();
  for (const TMatchRoot& root : FMatchRoots) {
    size_t pos = root.Offset;
    if (pos >= size) break;  // offsets ascend
    // Most tries end at their root: told by a small set, without touching the root's node.
    if (!root.FirstBytes.test(buffer[pos])) continue;
    uint32_t node = root.Node;
    while (pos < size) {
      const TSigNode& at = FNodes[node];
      const uint8_t b = buffer[pos];
      const uint64_t word = at.Links.w[b >> 6];
      const uint64_t bit = uint64_t{1} << (b & 63);
      if (!(word & bit)) break;
      node = at.FirstChild + at.Below[b >> 6] + static_cast<uint32_t>(std::popcount(word & (bit - 1)));
      ++pos;
      FNodes[node].Finals.forEach([&](uint32_t g) {
        if (!touched.test(g)) {
          touched.set(g);
          counts[g] = 0;
        }
        if (++counts[g] == FGroupSignatureCounts[g]) found.set(g);
      });
    }
  }
  TBits256 analysers;
  found.forEach([&](uint32_t g) { analysers.set(FGroupAnalyser[g]); });
  return analysers;
}
