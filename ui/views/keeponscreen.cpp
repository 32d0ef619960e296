#include "ui/views/keeponscreen.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui/views/platformservice.h"

namespace {
QMargins KnownFrame(const QWidget* w) {
  const QRect frame = w->frameGeometry(), inside = w->geometry();
  return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                  frame.bottom() - inside.bottom());
}
}  // namespace

QRect FittedClient(const QRect& client, const QMargins& frame, const QRect& area) {
  if (area.isEmpty()) return client;
  const int frameW = frame.left() + frame.right(), frameH = frame.top() + frame.bottom();
  const int width = std::max(1, std::min(client.width(), area.width() - frameW));
  const int height = std::max(1, std::min(client.height(), area.height() - frameH));
  const int outerW = width + frameW, outerH = height + frameH;
  const int x = std::clamp(client.x() - frame.left(), area.left(), std::max(area.left(), area.left() + area.width() - outerW));
  const int y = std::clamp(client.y() - frame.top(), area.top(), std::max(area.top(), area.top() + area.height() - outerH));
  return QRect(x + frame.left(), y + frame.top(), width, height);
}

QMargins FrameMarginsOf(const QWidget* window) {
  if (!window) return {};
  const QMargins own = KnownFrame(window);
  if (!own.isNull() || (window->windowFlags() & Qt::FramelessWindowHint)) return own;
  // A window the window manager has not framed yet answers no frame: its title bar would be left out.
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible() || (other->windowFlags() & Qt::FramelessWindowHint)) continue;
    const QMargins frame = KnownFrame(other);
    if (!frame.isNull() && frame.top() >= 0 && frame.left() >= 0) return frame;
  }
  return own;
}

void FitOnScreen(QWidget* window, const QRect& area) {
  if (!window || area.isEmpty()) return;
  const QRect client = window->geometry();
  const QRect fitted = FittedClient(client, FrameMarginsOf(window), area);
  // Placed by its inside: a window moved before the window manager framed it would take the point given
  // for its frame's corner as its inside's, and its title bar would lie above it.
  if (fitted != client) window->setGeometry(fitted);
}

bool TKeepOnScreen::eventFilter(QObject* watched, QEvent* event) {
  const bool showing = event->type() == QEvent::Show, shown = event->type() == QEvent::ShowToParent;
  if ((showing || shown) && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    const Qt::WindowType kind = w->windowType();
    if (!w->isWindow() || kind == Qt::Popup || kind == Qt::ToolTip || kind == Qt::Desktop ||
        (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
      return QObject::eventFilter(watched, event);
    // A dialog opens on the screen of the window it belongs to, which need not be the first screen.
    const QWidget* owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    QScreen* screen = owner && owner->isVisible() ? owner->screen() : nullptr;
    const bool otherScreen = screen && screen != QGuiApplication::primaryScreen();
    const QRect area = otherScreen ? screen->availableGeometry() : Platform().AvailableScreenGeometry();
    // A dialog not placed by the program places itself on its parent once shown, taking the point meant
    // for its frame's corner as its inside's: it is fitted after that. The window manager places the
    // other windows not placed: those are only made smaller where they are larger than the screen.
    const bool placesItself = qobject_cast<QDialog*>(w) && !w->testAttribute(Qt::WA_Moved);
    if (shown && placesItself) {
      FitOnScreen(w, area);
    } else if (showing && w->testAttribute(Qt::WA_Moved)) {
      FitOnScreen(w, area);
    } else if (showing && !placesItself) {
      const QSize fitted = FittedClient(w->geometry(), FrameMarginsOf(w), area).size();
      if (fitted != w->size()) w->resize(fitted);
    }
  }
  return QObject::eventFilter(watched, event);
}
