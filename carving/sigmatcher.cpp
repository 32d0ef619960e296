#include "carving/sigmatcher.h"

#include <algorithm>

using enum TLogLevel;

TSigMatcher::TSigMatcher() : TBaseObject("TSigMatcher") {
  FNodes.reserve(64);
  FNodes.emplace_back();  // index 0 stands for "no node"
}

uint32_t TSigMatcher::NewNode() {
  FNodes.emplace_back();
  return static_cast<uint32_t>(FNodes.size() - 1);
}

uint32_t TSigMatcher::GetRootForOffset(uint32_t offset) {
  const auto it = std::lower_bound(FRootOffsets.begin(), FRootOffsets.end(), offset);
  const size_t index = static_cast<size_t>(it - FRootOffsets.begin());
  if (it != FRootOffsets.end() && *it == offset) return FRoots[index];
  const uint32_t root = NewNode();
  FRootOffsets.insert(it, offset);
  FRoots.insert(FRoots.begin() + static_cast<std::ptrdiff_t>(index), root);
  FTrieDepths.insert(FTrieDepths.begin() + static_cast<std::ptrdiff_t>(index), 1);
  FRootFirstBytes.insert(FRootFirstBytes.begin() + static_cast<std::ptrdiff_t>(index), TBits256{});
  return root;
}

bool TSigMatcher::InsertSignature(uint32_t root, std::span<const uint8_t> signature, uint8_t group) {
  uint32_t node = root;
  FNodes[node].Paths.set(group);
  for (uint8_t b : signature) {
    uint32_t child = FNodes[node].Children[b];
    if (!child) {
      child = NewNode();  // may move the arena: index again below
      FNodes[node].Children[b] = child;
      FNodes[node].HasChildren = true;
    }
    node = child;
    FNodes[node].Paths.set(group);
  }
  if (FNodes[node].Finals.test(group)) return false;
  FNodes[node].Finals.set(group);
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
    const size_t index = static_cast<size_t>(
        std::lower_bound(FRootOffsets.begin(), FRootOffsets.end(), s.Offset) - FRootOffsets.begin());
    FTrieDepths[index] = std::max<uint32_t>(FTrieDepths[index], static_cast<uint32_t>(s.Bytes.size()) + 1);
    FRootFirstBytes[index].set(s.Bytes[0]);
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
  // Each trie's depth was kept up to date as its signatures went in: a walk of every node's 256 links
  // here would cost more than the whole insertion.
  LogFmt(DEBUG, "compiled: %d groups in %d tries, %d nodes, reach %d bytes", FGroupCount, FRoots.size(),
         FNodes.size() - 1, FReach);
}

TBits256 TSigMatcher::Match(std::span<const uint8_t> buffer) const {
  TBits256 found;
  if (buffer.empty()) return {};
  // Counts of signatures seen per group; a group's count is cleared when it is first touched, as most
  // buffers touch none.
  uint8_t counts[kMaxGroups];
  TBits256 touched;
  const size_t size = buffer.size();
  for (size_t t = 0; t < FRoots.size(); ++t) {
    size_t pos = FRootOffsets[t];
    if (pos >= size) break;  // offsets ascend
    // Most tries end at their root: told by a small set, without touching the root's node.
    if (!FRootFirstBytes[t].test(buffer[pos])) continue;
    uint32_t node = FRoots[t];
    while (pos < size) {
      node = FNodes[node].Children[buffer[pos]];
      if (!node) break;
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
