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

void FitThumbSize(int32_t sourceWidth, int32_t sourceHeight, int32_t& width, int32_t& height) {
  if (sourceWidth < 1 || sourceHeight < 1) {
    width = 0;
    height = 0;
    return;
  }
  const int32_t boxHeight = height;
  const double ratio = static_cast<double>(sourceWidth) / sourceHeight;
  width = std::min(width, sourceWidth);
  height = RoundEven(width / ratio);
  if (height > boxHeight) {
    width = RoundEven(boxHeight * ratio);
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
  TRect x = NormalizeRect(a), y = NormalizeRect(b);
  return x.Left < y.Right && y.Left < x.Right && x.Top < y.Bottom && y.Top < x.Bottom;
}

TColor ScaleColor(TColor colour, double factor) {
  auto scale = [factor](uint32_t c) {
    double v = std::nearbyint(static_cast<double>(c) * factor);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return RGBColor(scale(colour & 0xFF), scale((colour >> 8) & 0xFF), scale((colour >> 16) & 0xFF));
}

void ResizeBitmap(QImage& bitmap, int32_t width, int32_t height) {
  if (bitmap.isNull() || bitmap.width() < 1 || bitmap.height() < 1) return;
  const double w = bitmap.width(), h = bitmap.height();
  int32_t newWidth, newHeight;
  if (h < w) {
    newWidth = width;
    newHeight = static_cast<int32_t>(std::trunc(h / w * width));
  } else {
    newWidth = static_cast<int32_t>(std::trunc(w / h * height));
    newHeight = height;
  }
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

QColor ToQColor(TColor colour) {
  if (colour & kSystemColorFlag) {
    const QPalette pal = QGuiApplication::palette();
    switch (colour & 0xFFu) {
      case 1:  // desktop
      case 5:  // window
        return pal.color(QPalette::Base);
      case 6:  // window frame
      case 16:  // button shadow
        return pal.color(QPalette::Mid);
      case 7:  // menu text
      case 8:  // window text
        return pal.color(QPalette::WindowText);
      case 13:  // highlight
        return pal.color(QPalette::Highlight);
      case 14:  // highlight text
        return pal.color(QPalette::HighlightedText);
      case 17:  // grey text
        return pal.color(QPalette::Disabled, QPalette::Text);
      case 18:  // button text
        return pal.color(QPalette::ButtonText);
      case 20:  // button highlight
      case 22:  // 3D light
        return pal.color(QPalette::Light);
      case 21:  // 3D dark shadow
        return pal.color(QPalette::Shadow);
      case 23:  // tool tip text
        return pal.color(QPalette::ToolTipText);
      case 24:  // tool tip background
        return pal.color(QPalette::ToolTipBase);
      case 26:  // hot light
        return pal.color(QPalette::Link);
      default:  // button face and the rest
        return pal.color(QPalette::Button);
    }
  }
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}
