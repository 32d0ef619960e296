/*
 * Reads a sparse extent header from a 512-byte block at fixed little-endian offsets, and judges
 * whether its grain fields fit a file of a given size. The validator takes a parsed header. A
 * block without the magic parses to all zeros and so fails the validator's first check.
 */
#include "storage/vmdkheader.h"

#include "core/byteorder.h"

TSparseExtentHeader ParseSparseExtentHeader(const uint8_t* b) {
  TSparseExtentHeader h;
  // Returns before any field is set, so magicNumber stays 0 and HasMagic answers false.
  if (LE32(b) != TSparseExtentHeader::kMagic) return h;
  h.magicNumber = LE32(b);
  h.version = LE32(b + 4);
  h.flags = LE32(b + 8);
  h.capacity = LE64(b + 12);
  h.grainSize = LE64(b + 20);
  h.descriptorOffset = LE64(b + 28);
  h.descriptorSize = LE64(b + 36);
  h.numGTEsPerGT = LE32(b + 44);
  h.rgdOffset = LE64(b + 48);
  h.gdOffset = LE64(b + 56);
  h.overHead = LE64(b + 64);
  h.uncleanShutdown = b[72];
  h.singleEndLineChar = b[73];
  h.nonEndLineChar = b[74];
  h.doubleEndLineChar1 = b[75];
  h.doubleEndLineChar2 = b[76];
  h.compressAlgorithm = LE16(b + 77);
  return h;
}

bool ValidSparseExtentHeader(const TSparseExtentHeader& h, int64_t fileSize, const char** why) {
  const char* reason = nullptr;
  // Only the first failing check is reported. A power of two has one bit set: 128 & 127 is 0 and
  // passes, while 96 & 95 is 64 and fails. gdOffset counts sectors, so a 1 MiB file allows a
  // gdOffset of up to 2047.
  if (!h.HasMagic())
    reason = "no magic number";
  else if (h.grainSize < 8 || h.grainSize > 65536 || (h.grainSize & (h.grainSize - 1)) != 0)
    reason = "grainSize is not a power of two from 8 to 65536";
  else if (h.numGTEsPerGT < 1 || h.numGTEsPerGT > 512)
    reason = "numGTEsPerGT is not from 1 to 512";
  else if (fileSize <= 0 || h.gdOffset >= static_cast<uint64_t>(fileSize) / 512)
    reason = "grain directory outside the file";
  else if (h.descriptorSize > 2048)
    reason = "descriptorSize above 2048 sectors";
  if (why) *why = reason;
  return reason == nullptr;
}
