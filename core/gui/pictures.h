#pragma once
// Small picture helpers of the thumbnail views and the icon loading.

#include <cstdint>

#include <QColor>
#include <QImage>

// A rectangle with exclusive right and bottom edges (unlike QRect's inclusive right() and bottom()).
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect&) const = default;
};

// A colour as $00BBGGRR.
using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

// System colours: 0x80000000 plus the index of a system colour, drawn from the window palette.
constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clWindow = clSystemColor + 5;
constexpr TColor clWindowText = clSystemColor + 8;
constexpr TColor clHighlight = clSystemColor + 13;
constexpr TColor clHighlightText = clSystemColor + 14;
constexpr TColor clBtnFace = clSystemColor + 15;
constexpr TColor clGrayText = clSystemColor + 17;
constexpr TColor clBtnText = clSystemColor + 18;
constexpr TColor clBlack = 0x000000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;

// The colour as Qt draws it: the bytes of a plain colour are swapped (QRgb is 0x00RRGGBB), a system
// colour is taken from the application's palette.
QColor ToQColor(TColor colour);

// Fits a picture into the box width x height without enlarging it, keeping its aspect ratio.
void FitThumbSize(int32_t sourceWidth, int32_t sourceHeight, int32_t& width, int32_t& height);
TRect NormalizeRect(const TRect& r);
// Rectangles that only touch do not overlap.
bool RectsOverlap(const TRect& a, const TRect& b);
// Each component times factor, rounded and clamped to 0..255.
TColor ScaleColor(TColor colour, double factor);
// Redraws the picture stretched to the given width or height, whichever side is the longer, keeping its
// aspect ratio, on a transparent background.
void ResizeBitmap(QImage& bitmap, int32_t width, int32_t height);
