#pragma once
// Small stateless routines shared across the program: texts and buffers, files, memory, the RAID
// probing arithmetic and the approximate match of the item search. None of them logs.

#include <cstdint>
#include <string>
#include <vector>

#include "core/streams.h"

// Texts and buffers.
// Every byte below 32 or above 126 becomes "#" and its decimal value.
std::string MakePrintable(const std::string& text);
// Offset, hex and character columns, 16 bytes a line, each line ended by CR LF.
std::string HexDump(const void* buffer, int32_t length);
void XorBuffer(uint8_t* destination, const uint8_t* key, uint32_t length);
// The first place where the pattern stands in the buffer, or nullptr.
const uint8_t* MemSearch(const void* buffer, const void* pattern, int32_t bufferLength, int32_t patternLength);
// Reads whole 16-bit units within both limits; a zero unit ends the text. Unpaired surrogates become U+FFFD.
std::string UTF16ToStr(const void* source, int32_t maxUnits, int32_t maxBytes, bool bigEndian);
std::string WideStrToStr(const std::u16string& text, bool bigEndian);
// "%.2f" and a unit letter B, K, M, G or T in steps of 1024: 1536 gives "1.50K".
std::string FormatSize(uint64_t bytes);
// The same as the window shows it, with the language's decimal separator ("1,50K" in German).
std::string FormatSizeShown(uint64_t bytes);
// "1.50K of 3.00K (50.00 %)", through the translation "other_x_of_y" when there is one.
std::string FormatXOfY(int64_t x, int64_t y);
std::string FormatXOfYShown(int64_t x, int64_t y);
// Removes the text up to and including the first delimiter and answers what stood before it.
std::string ExtractToken(std::string& text, char delimiter);
int32_t IndexOfStr(const std::vector<std::string>& texts, const std::string& value, int32_t defaultIndex);
std::string ReplaceControlChars(const std::string& text, char replacement);
bool IsFilledWith(const void* buffer, uint32_t length, uint8_t value);
bool IsPowerOfTwo(uint64_t value);
// How many bits stand set one after another in set, and clear in clear where it is given, from bit from on:
// at most count. Bits past either's words count as not set, and as clear.
uint64_t SetBitRun(const std::vector<uint64_t>& set, const std::vector<uint64_t>* clear, uint64_t from,
                   uint64_t count);
// The same over words in memory: setWords words at set, clearWords at clear (clear may be null).
uint64_t SetBitRun(const uint64_t* set, size_t setWords, const uint64_t* clear, size_t clearWords, uint64_t from,
                   uint64_t count);

// Files.
// Full paths of the entries matching mask in folder and, recursively, its subfolders (never through links).
void ListFiles(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
               bool subfoldersFirst, bool includeFolders);
// The file's bytes without a UTF-8 byte-order mark, with the stream positioned at 0; failures are swallowed.
void LoadTextFileToStream(const std::string& fileName, TStream& stream);

// Memory.
// Memory on a page boundary, zero-filled unless a caller fills it anyway (not cleared), or nullptr;
// released with FreeMemPageAligned.
void* GetMemPageAligned(uint64_t size, bool cleared = true);
bool FreeMemPageAligned(void* p);
// Physical memory, and memory plus swap as the commit limit.
void GetMemoryStatus(uint64_t& totalPhysical, uint64_t& availablePhysical, uint64_t& totalPageFile,
                     uint64_t& availablePageFile);
// The swap space alone: both 0 on a machine without swap.
void GetSwapStatus(uint64_t& totalSwap, uint64_t& availableSwap);

// RAID probing.
// n! in 32-bit arithmetic; meant for 0..12.
int32_t Factorial(int32_t n);
// Exchanges element 0 (value v) with the first element holding (v + 1) mod count.
void MoveToFront(std::vector<int32_t>& values, int32_t count);

// Matching and system glue.
constexpr int32_t FuzzyNoMatch = 999999;
// Fewest single-byte edits that turn the pattern into some part of the text; FuzzyNoMatch when none.
int32_t FuzzyCompare(const std::string& pattern, const std::string& text);
// Packs the outcome of a SCSI command into one code.
uint32_t MakeScsiStatus(uint8_t hostStatus, uint8_t scsiStatus, uint8_t senseKey, uint8_t asc, uint8_t ascq);
