#pragma once
// The sparse extent header of a VMDK extent file: the first 512 bytes, little-endian.

#include <cstdint>

struct TSparseExtentHeader {
  static constexpr uint32_t kMagic = 0x564D444B;  // "KDMV"

  uint32_t magicNumber = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  uint64_t capacity = 0;
  uint64_t grainSize = 0;
  uint64_t descriptorOffset = 0;
  uint64_t descriptorSize = 0;
  uint32_t numGTEsPerGT = 0;
  uint64_t rgdOffset = 0;
  uint64_t gdOffset = 0;
  uint64_t overHead = 0;
  uint8_t uncleanShutdown = 0;
  uint8_t singleEndLineChar = 0;
  uint8_t nonEndLineChar = 0;
  uint8_t doubleEndLineChar1 = 0;
  uint8_t doubleEndLineChar2 = 0;
  uint16_t compressAlgorithm = 0;

  bool HasMagic() const { return magicNumber == kMagic; }
};

// Reads the fields of a 512-byte block; a block without the magic number gives an all-zero header.
TSparseExtentHeader ParseSparseExtentHeader(const uint8_t* block512);
// A header whose grain arithmetic can be trusted for a file of that size: grainSize a power of two
// from 8 to 65536, 1 to 512 table entries, the grain directory inside the file, and an embedded
// descriptor of at most 2048 sectors. The reason goes to why when it is refused.
bool ValidSparseExtentHeader(const TSparseExtentHeader& header, int64_t fileSize, const char** why);
