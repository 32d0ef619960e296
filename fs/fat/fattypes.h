#pragma once
// FAT types and the classes of FAT entry values.

#include <cstdint>

enum TFatType : int32_t { FATnone = 0, FAT12 = 1, FAT16 = 2, FAT32 = 3 };

extern const char* const FatTypeNames[4];

// Classes of a FAT entry value, as TFAT.dump names them.
namespace TFatEntryClass {
constexpr int32_t Used = 1;
constexpr int32_t Free = 2;
constexpr int32_t Bad = 4;
constexpr int32_t Eof = 8;
}  // namespace TFatEntryClass

// Asked for every entry a walk along a chain passes: kept inline.
inline int32_t GetFatEntryClass(TFatType fatType, uint32_t value) {
  if (value == 0) return TFatEntryClass::Free;
  uint32_t badFirst;
  switch (fatType) {
    case FAT12: badFirst = 0xFF1; break;
    case FAT16: badFirst = 0xFFF1; break;
    case FAT32: badFirst = 0x0FFFFFF1; break;
    default: return TFatEntryClass::Used;
  }
  if (value < badFirst) return TFatEntryClass::Used;
  if (value <= badFirst + 6) return TFatEntryClass::Bad;
  return TFatEntryClass::Eof;
}
const char* FatEntryClassWord(int32_t entryClass);
const char* FatTypeName(TFatType fatType);
