#pragma once
// What an MPEG audio frame header's fields stand for, shared by the carving of MP3 files and their check.

#include <cstdint>

// Kilobits per second by version group (MPEG-1; MPEG-2 and 2.5), layer (I, II, III) and bit-rate index
// (0: free format; 15 is not allowed).
inline constexpr uint16_t kMpegAudioKbps[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
