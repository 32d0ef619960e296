#pragma once
// Byte signatures of all analysers in one trie per distinct offset; Match answers the analysers that
// have a signature group completely present in a buffer.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "carving/bits256.h"
#include "core/common.h"

// One signature: bytes (zeros allowed, length explicit) expected at an offset from the buffer start.
struct TSignature {
  uint32_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

// The bytes of a string literal, embedded zeros included: Sig("\x00\x01\x00\x00Standard Jet DB").
template <size_t N>
std::vector<uint8_t> Sig(const char (&text)[N]) {
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + N - 1);
}

class TSigMatcher : public TBaseObject {
public:
  static constexpr uint32_t kMaxGroups = 256;
  static constexpr uint32_t kMaxSignatureLength = 255;

  TSigMatcher();

  // Each add makes one group that belongs to analyserId and answers false, with an ERROR line, when
  // the group is refused: beyond 256 groups, an empty group, or a signature of 0 or over 255 bytes.
  bool AddSignature(uint8_t analyserId, std::span<const uint8_t> signature, uint32_t offset);
  bool AddSignature(uint8_t analyserId, std::string_view signature, uint32_t offset);
  bool AddSignatures(uint8_t analyserId, const std::vector<TSignature>& signatures);
  void Compile();
  // The analyser ids of every group whose signatures all lie in the buffer, among those added before the
  // last Compile; bytes past its end never match.
  TBits256 Match(std::span<const uint8_t> buffer) const;
  TBits256 Match(const uint8_t* buffer, size_t size) const { return buffer ? Match({buffer, size}) : TBits256{}; }

  uint32_t GroupCount() const { return FGroupCount; }
  // Bytes a buffer needs so that every registered signature can be matched.
  uint32_t Reach() const { return FReach; }

private:
  // While signatures go in: each node lists its links, most nodes having one.
  struct TBuildNode {
    std::vector<std::pair<uint8_t, uint32_t>> Links;  // (byte, node index)
    TBits256 Finals;
  };
  // Compiled: a node's children stand together in byte order from FirstChild, so a link is found by
  // the rank of its byte among the node's link bytes (Below holds the counts of the words before).
  struct TSigNode {
    TBits256 Finals;
    TBits256 Links;
    uint32_t FirstChild = 0;
    uint16_t Below[4] = {};
  };
  struct TMatchRoot {
    uint32_t Offset = 0;
    uint32_t Node = 0;
    TBits256 FirstBytes;  // the root's link bytes, kept beside the offset so most tries end here
  };

  uint32_t NewNode();
  uint32_t GetRootForOffset(uint32_t offset);
  // Answers false when the group already ends a signature at the same node (a repeated signature).
  bool InsertSignature(uint32_t root, std::span<const uint8_t> signature, uint8_t group);

  std::vector<TBuildNode> FBuild;  // index 0 stands for "no node"
  std::vector<uint32_t> FRoots;
  std::vector<uint32_t> FRootOffsets;
  // What Match reads, laid out by Compile: signatures added later match only after the next Compile.
  std::vector<TSigNode> FNodes;
  std::vector<TMatchRoot> FMatchRoots;
  std::vector<uint8_t> FGroupSignatureCounts;
  uint32_t FGroupCount = 0;
  TBits256 FUsedGroups;
  uint8_t FGroupAnalyser[kMaxGroups] = {};
  uint32_t FReach = 0;
};
