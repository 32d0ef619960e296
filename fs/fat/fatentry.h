#pragma once
// Checks and decoding of 32-byte FAT directory entries, short and long-name. Every routine reads
// exactly the 32 bytes it is given (the pair routines 64).

#include <cstdint>
#include <string>

constexpr uint32_t FatEntrySize = 32;
constexpr uint8_t FatAttrReadOnly = 0x01;
constexpr uint8_t FatAttrHidden = 0x02;
constexpr uint8_t FatAttrSystem = 0x04;
constexpr uint8_t FatAttrVolume = 0x08;
constexpr uint8_t FatAttrDirectory = 0x10;
constexpr uint8_t FatAttrArchive = 0x20;
constexpr uint8_t FatAttrLongName = 0x0F;

inline uint8_t EntryAttr(const uint8_t* e) { return e[11]; }
inline bool IsLfnEntry(const uint8_t* e) { return (e[11] & 0x0F) == 0x0F; }
constexpr bool IsDeletedMark(uint8_t b) { return b == 0xE5 || b == 0x05; }
uint32_t EntryFirstCluster(const uint8_t* e);
inline uint32_t EntryFileSize(const uint8_t* e) {
  return uint32_t(e[28]) | uint32_t(e[29]) << 8 | uint32_t(e[30]) << 16 | uint32_t(e[31]) << 24;
}

bool IsValidShortName(const uint8_t* e, int32_t& blanks);
// 0 when every date and time field that is set is plausible, else the code of the first bad field.
int32_t CheckDirEntryDates(const uint8_t* e);
// A date and time word pair that names a real moment (a zero word counts as set to its least value).
bool IsPlausibleDosStamp(uint16_t date, uint16_t time);
inline bool IsValidDirEntryAttr(const uint8_t* e) { return e[11] < 0x40; }
bool IsClusterInRange(const uint8_t* e, uint32_t bound);
// Raw bytes of the 8.3 name: blanks and zeros skipped, control bytes "_", a deleted mark "_".
std::string ShortNameToStr(const uint8_t* e, bool withDot);
// The short name as an item name: code page 850 to 1252, to UTF-8, then made a valid file name.
std::string ShortNameToItemName(const uint8_t* e, bool withDot);
// The item name of a file or folder entry without a long name: the short name with the lower-case
// marks of byte 12 applied (0x08 base name, 0x10 extension), as other systems show such names.
std::string EntryShortItemName(const uint8_t* e);
std::u16string LfnPieceToStr(const uint8_t* e);
bool IsValidLfnPiece(const uint8_t* e);
uint8_t LfnChecksum(const uint8_t* e);
// The first two entries of a directory cluster: "." then "..".
bool IsDotDotPair(const uint8_t* buffer);
void GetDotDotClusters(const uint8_t* buffer, uint32_t& thisCluster, uint32_t& parentCluster);
bool IsDotEntry(const uint8_t* e);
bool IsDotDotEntry(const uint8_t* e);
