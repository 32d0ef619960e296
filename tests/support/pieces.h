#pragma once
// Whether a file's bytes are still somewhere on a disk after a wipe: a piece of 64 bytes taken every step
// bytes of it (509 unless told) is enough to find any cluster of it that was left.

#include <cstdint>
#include <string_view>
#include <vector>

inline bool AnyPieceIn(std::string_view bytes, std::string_view data, size_t step = 509) {
  for (size_t at = 0; at + 64 <= data.size(); at += step)
    if (bytes.find(data.substr(at, 64)) != std::string_view::npos) return true;
  return false;
}

inline bool AnyPieceIn(const std::vector<uint8_t>& disk, std::string_view data) {
  return AnyPieceIn(std::string_view(reinterpret_cast<const char*>(disk.data()), disk.size()), data);
}
