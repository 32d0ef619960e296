#include "fs/fat/fattypes.h"

const char* const FatTypeNames[4] = {"FAT n/a", "FAT12", "FAT16", "FAT32"};

int32_t GetFatEntryClass(TFatType fatType, uint32_t value) {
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

const char* FatEntryClassWord(int32_t entryClass) {
  switch (entryClass) {
    case TFatEntryClass::Used: return "used";
    case TFatEntryClass::Free: return "free";
    case TFatEntryClass::Bad: return "bad";
    default: return "eof";
  }
}

const char* FatTypeName(TFatType fatType) {
  return fatType >= FATnone && fatType <= FAT32 ? FatTypeNames[fatType] : FatTypeNames[0];
}
