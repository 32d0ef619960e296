#pragma once
// What a wipe leaves: whether a file's bytes are still on a disk, the parameters of a wipe that writes
// 0xAA, and what the finished message is told of a file wiped in part.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/params.h"
#include "engine/volumes.h"

// A piece of 64 bytes taken every step bytes of data (509 unless told) is enough to find any cluster of
// it that was left.
inline bool AnyPieceIn(std::string_view bytes, std::string_view data, size_t step = 509) {
  for (size_t at = 0; at + 64 <= data.size(); at += step)
    if (bytes.find(data.substr(at, 64)) != std::string_view::npos) return true;
  return false;
}

inline bool AnyPieceIn(const std::vector<uint8_t>& disk, std::string_view data) {
  return AnyPieceIn(std::string_view(reinterpret_cast<const char*>(disk.data()), disk.size()), data);
}

// The parameters of a wipe that writes 0xAA, with their buffer.
struct TPatternWipe {
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(65536, 0xAA);
  TWipeParams Params{0, Buffer.data(), static_cast<int32_t>(Buffer.size())};
};

// The last file the wipe noted as wiped in part, for its finished message: the file at path, of which
// written of its size bytes were overwritten.
inline void ExpectToldInPart(const TWipeParams& params, const std::string& path, int64_t written, int64_t size) {
  ASSERT_FALSE(params.FInPart.empty()) << path << " is not told wiped in part";
  EXPECT_EQ(params.FInPart.back().Path, path);
  EXPECT_EQ(params.FInPart.back().Written, written);
  EXPECT_EQ(params.FInPart.back().Size, size);
}

// Wipes the item, which overwrites written of its size bytes and is told wiped in part.
inline void ExpectWipedInPart(TVolumeItem* item, TWipeParams& params, int64_t written, int64_t size) {
  const std::string path = item->getPath();
  const size_t notes = params.FInPart.size();
  EXPECT_EQ(item->wipe(&params), TWipeResult::WipedInPart);
  EXPECT_EQ(params.FItemBytesWritten, written);
  ASSERT_EQ(params.FInPart.size(), notes + 1);
  ExpectToldInPart(params, path, written, size);
}
