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

int32_t GetFatEntryClass(TFatType fatType, uint32_t value);
const char* FatEntryClassWord(int32_t entryClass);
const char* FatTypeName(TFatType fatType);
