/*
 * Turns the program's packed colours, including system colours backed by the application palette,
 * into Qt colours, and sizes, compares and rescales pictures for thumbnails and icons. ScaleColor
 * goes through ToQColor to turn a system colour into plain bytes before scaling. FitThumbSize and
 * ResizeBitmap both keep the aspect ratio, but only ResizeBitmap redraws pixels. NormalizeRect
 * lets RectsOverlap accept corners in either order.
 */
#include "core/gui/pictures.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace {

// Halves go to the even neighbour, as the rest of the program rounds.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

namespace {
// The palette entry that stands for a system colour index; unknown indices give the window colour.
QPalette::ColorRole SystemColorRole(uint32_t index, QPalette::ColorGroup& group) {
  // The group is reset on every call and only indices 17 and 19 change it to Disabled, so callers
  // must read it after the call.
  group = QPalette::Active;
  switch (index) {
    case 0: return QPalette::Mid;              // scroll bar
    case 1: return QPalette::Window;           // desktop
    case 2: return QPalette::Highlight;        // active caption
    case 3: return QPalette::Button;           // inactive caption
    case 4: return QPalette::Window;           // menu
    case 5: return QPalette::Base;             // window
    case 6: return QPalette::Shadow;           // window frame
    case 7: return QPalette::WindowText;       // menu text
    case 8: return QPalette::Text;             // window text
    case 9: return QPalette::HighlightedText;  // caption text
    case 10: case 11: return QPalette::Mid;    // borders
    case 12: return QPalette::Dark;            // application workspace
    case 13: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 15: return QPalette::Button;          // button face
    case 16: return QPalette::Dark;            // button shadow
    case 17: group = QPalette::Disabled; return QPalette::Text;  // grey text
    case 18: return QPalette::ButtonText;
    case 19: group = QPalette::Disabled; return QPalette::WindowText;  // inactive caption text
    case 20: return QPalette::Light;           // button highlight
    case 21: return QPalette::Shadow;          // 3D dark shadow
    case 22: return QPalette::Midlight;        // 3D light
    case 23: return QPalette::ToolTipText;
    case 24: return QPalette::ToolTipBase;
    case 26: return QPalette::Link;            // hot-tracked item
    case 29: return QPalette::Highlight;       // menu highlight
    case 30: return QPalette::Window;          // menu bar
    // Indices 25, 27, 28 and everything above 30 land here.
    default: return QPalette::Window;
  }
}
}  // namespace

QColor ToQColor(TColor colour) {
  // The high bit marks a system colour whose index is the low byte alone; bits 8 to 30 are
  // ignored, so clHighlight (index 13) reads the active Highlight role.
  if (colour & clSystemColor) {
    QPalette::ColorGroup group;
    QPalette::ColorRole role = SystemColorRole(colour & 0xFF, group);
    return QGuiApplication::palette().color(group, role);
  }
  // Bits 24 to 31 play no part in a plain colour; 0x0000FF gives QColor(255, 0, 0).
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

// width and height come in as the box and go out as the fitted size. Example: source 300x600 in a
// 200x200 box gives ratio 0.5, width 200, height 400 > 200, so width becomes round(200 × 0.5) =
// 100 and height 200.
void FitThumbSize(int32_t sourceWidth, int32_t sourceHeight, int32_t& width, int32_t& height) {
  if (sourceWidth < 1 || sourceHeight < 1) {
    width = 0;
    height = 0;
    return;
  }
  const int32_t boxHeight = height;
  const double ratio = static_cast<double>(sourceWidth) / sourceHeight;
  // Capping the width at the source width is what keeps the picture from being enlarged; the
  // height then follows the ratio.
  width = std::min(width, sourceWidth);
  height = RoundEven(width / ratio);
  if (height > boxHeight) {
    width = RoundEven(boxHeight * ratio);
    // A very thin source collapses to 0x0: a 1x200 picture in a 100x100 box gives width round(100
    // × 0.005) = round(0.5) = 0.
    if (width <= 2) {
      width = 0;
      height = 0;
    } else {
      height = RoundEven(width / ratio);
    }
  }
}

TRect NormalizeRect(const TRect& r) {
  return TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
               std::max(r.Top, r.Bottom)};
}

bool RectsOverlap(const TRect& a, const TRect& b) {
  // The edge tests are strict, so [0,10) and [10,20) give 10 < 10, which is false.
  TRect x = NormalizeRect(a), y = NormalizeRect(b);
  return x.Left < y.Right && y.Left < x.Right && x.Top < y.Bottom && y.Top < x.Bottom;
}

TColor ScaleColor(TColor colour, double factor) {
  // A system colour is read from the current palette first, so the result is always a plain RGB
  // colour without the system bit.
  if (colour & clSystemColor) {
    QColor c = ToQColor(colour);
    colour = RGBColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
  }
  auto scale = [factor](uint32_t c) {
    // Example: 200 × 1.5 = 300 clamps to 255, 101 × 0.5 = 50.5 rounds to 50, and a negative factor
    // gives 0.
    double v = std::nearbyint(static_cast<double>(c) * factor);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return RGBColor(scale(colour & 0xFF), scale((colour >> 8) & 0xFF), scale((colour >> 16) & 0xFF));
}

void ResizeBitmap(QImage& bitmap, int32_t width, int32_t height) {
  if (bitmap.isNull() || bitmap.width() < 1 || bitmap.height() < 1) return;
  const double w = bitmap.width(), h = bitmap.height();
  int32_t newWidth, newHeight;
  // A wider picture takes the given width and a taller or square one the given height, with the
  // other side truncated: 640x480 into 32x32 becomes 32x24. The picture can grow as well as
  // shrink.
  if (h < w) {
    newWidth = width;
    newHeight = static_cast<int32_t>(std::trunc(h / w * width));
  } else {
    newWidth = static_cast<int32_t>(std::trunc(w / h * height));
    newHeight = height;
  }
  // A thin picture can truncate to a zero side; the bitmap then becomes a null QImage instead of
  // being drawn.
  if (newWidth < 1 || newHeight < 1) {
    bitmap = QImage();
    return;
  }
  QImage target(newWidth, newHeight, QImage::Format_ARGB32);
  target.fill(Qt::transparent);
  {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, newWidth, newHeight), bitmap);
  }
  bitmap = target;
}
