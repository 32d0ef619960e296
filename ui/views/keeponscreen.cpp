#include "ui/views/keeponscreen.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

#include "ui/views/platformservice.h"

void FitOnScreen(QWidget* window, const QRect& area) {
  if (!window || area.isEmpty()) return;
  const QRect frame = window->frameGeometry();
  const int frameW = frame.width() - window->width(), frameH = frame.height() - window->height();
  const int width = std::min(window->width(), area.width() - frameW);
  const int height = std::min(window->height(), area.height() - frameH);
  if (width != window->width() || height != window->height()) window->resize(std::max(width, 1), std::max(height, 1));
  const int outerW = window->width() + frameW, outerH = window->height() + frameH;
  const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - outerW));
  const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - outerH));
  if (x != frame.x() || y != frame.y()) window->move(x, y);
}

bool TKeepOnScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    const Qt::WindowType kind = w->windowType();
    if (w->isWindow() && kind != Qt::Popup && kind != Qt::ToolTip && kind != Qt::Desktop &&
        !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
      FitOnScreen(w, Platform().AvailableScreenGeometry());
  }
  return QObject::eventFilter(watched, event);
}
