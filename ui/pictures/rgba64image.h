#pragma once
// The picture the readers decode into: a plain grid of colours with four 16-bit channels, free of any
// window library so that the readers also run in the fuzz build. The window turns it into its own
// picture type on the thread that needs it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TRGBA64 {
  uint16_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
  bool operator==(const TRGBA64&) const = default;
};

constexpr TRGBA64 OpaqueColour(uint16_t red, uint16_t green, uint16_t blue) { return {red, green, blue, 0xFFFF}; }

class TRGBA64Image {
public:
  // Every pixel starts out transparent black, so a picture that breaks off part-way keeps a defined
  // content in the rows never written. A row takes memory once a pixel of it is written: a header may
  // claim a size its data never fill.
  void SetSize(int32_t width, int32_t height);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

  // Pixels outside the picture are ignored on write and read as transparent black.
  void SetPixel(int32_t x, int32_t y, TRGBA64 colour) {
    if (Inside(x, y)) MutableRow(y)[x] = colour;
  }
  TRGBA64 Pixel(int32_t x, int32_t y) const {
    if (!Inside(x, y)) return TRGBA64{};
    const auto& row = FRows[static_cast<size_t>(y)];
    return row.empty() ? TRGBA64{} : row[static_cast<size_t>(x)];
  }
  // Row y as width consecutive colours (red, green, blue, alpha in that order in memory); y must lie
  // inside the picture.
  const TRGBA64* Row(int32_t y) const;

  // The band of rows that hold written pixels, first to last; false when no pixel was written. A reader
  // that stopped early leaves the rest of the claimed size unwritten.
  bool WrittenRows(int32_t& first, int32_t& last) const;

  // Row y for writing; y must lie inside the picture.
  TRGBA64* MutableRow(int32_t y) {
    auto& row = FRows[static_cast<size_t>(y)];
    if (row.empty()) row.assign(static_cast<size_t>(FWidth), TRGBA64{});
    return row.data();
  }

  // Descriptive texts a reader attaches (key, value).
  std::map<std::string, std::string> Extras;

private:
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < FWidth && y < FHeight; }

  int32_t FWidth = 0, FHeight = 0;
  std::vector<std::vector<TRGBA64>> FRows;
  // What a row never written reads as, made when first asked for.
  mutable std::vector<TRGBA64> FBlankRow;
};
