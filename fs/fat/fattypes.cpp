/*
 * Turns FAT types and entry classes into the words logs print.
 */
#include "fs/fat/fattypes.h"

const char* const FatTypeNames[4] = {"FAT n/a", "FAT12", "FAT16", "FAT32"};

const char* FatEntryClassWord(int32_t entryClass) {
  switch (entryClass) {
    case TFatEntryClass::Used: return "used";
    case TFatEntryClass::Free: return "free";
    case TFatEntryClass::Bad: return "bad";
    // Any other class, not only Eof, reads as eof.
    default: return "eof";
  }
}

const char* FatTypeName(TFatType fatType) {
  // A type outside the enum falls back to entry 0.
  return fatType >= FATnone && fatType <= FAT32 ? FatTypeNames[fatType] : FatTypeNames[0];
}
