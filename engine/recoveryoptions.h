#pragma once
// The engine's option bits and the three-valued setting, shared by the engine and the parameter
// objects that carry a copy of the options down the item walks.

#include <cstdint>

namespace TRecoveryOption {
constexpr uint64_t quickScan = 0x1;
constexpr uint64_t detDelInLostFileScan = 0x2;
constexpr uint64_t autoRemoveEmptyFolders = 0x4;
constexpr uint64_t autoRename = 0x8;
constexpr uint64_t CheckDiskFullOnSave = 0x10;
constexpr uint64_t ignoreAllErrors = 0x20;
constexpr uint64_t autoOverwrite = 0x40;
constexpr uint64_t autoblockoffsetDetection = 0x80;
constexpr uint64_t useOverallSize = 0x100;
constexpr uint64_t useMaxLostFileSize = 0x200;
constexpr uint64_t useMinLostFileSize = 0x400;
constexpr uint64_t fastSkipBadBlocks = 0x800;
constexpr uint64_t autoAddBadBlocks = 0x1000;
constexpr uint64_t autoSkipBadBlocks = 0x2000;
constexpr uint64_t CheckDiskFreeImageCreation = 0x4000;
constexpr uint64_t CheckDiskFreeImageRestore = 0x8000;
constexpr uint64_t textDetection = 0x10000;
constexpr uint64_t keepKeywordTexts = 0x20000;
constexpr uint64_t fuzzySearch = 0x40000;
constexpr uint64_t autoConcatBrokenVideoStreams = 0x80000;
constexpr uint64_t onlyRootItemsLostFileScan = 0x100000;
constexpr uint64_t DisableFATReverseLookupTable = 0x400000;
constexpr uint64_t UseSigMatcherInRawAnalyser = 0x800000;
}  // namespace TRecoveryOption

enum class TTriState : int32_t { Yes = 0, No = 1, Auto = 2 };
