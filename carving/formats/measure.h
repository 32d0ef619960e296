#pragma once
// Measures of picture files the bulk signatures find: a header that gives the picture's size, and the
// pixel data after it walked to their end.

#include <cstdint>

class TComfortDataStream;

struct TMeasure {
  bool Fits = false;  // a file of the kind starts there
  int64_t End = 0;    // one past its last byte
};

// Truevision TGA: the header, the colour map and the pixels (run-length packets walked), and the
// extension area and footer of version 2 where they follow.
TMeasure MeasureTga(TComfortDataStream& stream, int64_t start);
// ZSoft PCX: the 128-byte header, the run-length scanlines, and the 256-colour palette where it follows.
TMeasure MeasurePcx(TComfortDataStream& stream, int64_t start);
