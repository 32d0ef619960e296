#pragma once
// The index of a multi-picture JPEG (a stereo pair, a camera's large preview after its photo): an APP2
// segment "MPF" in the first picture lists every picture of the file with its size and its place, counted
// from the segment's own byte-order mark. The file runs to the end of the last picture it lists.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TMpfPicture {
  uint32_t Attribute = 0;  // its kind (bits 0-23) and flags
  uint32_t Size = 0;
  uint32_t Offset = 0;  // from the byte-order mark; 0 for the first picture
};

// Pictures one index may list; a larger count is no index this program follows.
constexpr uint32_t kMaxMpfPictures = 64;

// The index in the segment's payload after "MPF\0" (p, n bytes: the byte-order mark first). False where it is
// none, lists no picture or more than kMaxMpfPictures, or does not fit its segment.
bool ReadMpfIndex(const uint8_t* p, size_t n, std::vector<TMpfPicture>& pictures);

// Pictures of several views (a stereo pair, a panorama's frames) rather than one photo with its previews.
bool MpfMultiView(const std::vector<TMpfPicture>& pictures);
