/*
 * Installs an event filter that makes Escape close a window. The filter object is parented to the
 * window, so it is deleted with the window. Escape with no modifiers is consumed whether or not
 * the window closes.
 */
#include "ui/views/escapecloses.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <utility>

namespace {
// Sees the key presses that reach the window: its own and those its children passed on.
class TEscapeCloses : public QObject {
public:
  TEscapeCloses(QWidget* window, std::function<bool()> stopFirst)
      : QObject(window), FWindow(window), FStopFirst(std::move(stopFirst)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only events addressed to the window itself count, which includes key presses that its
    // children left unhandled.
    if (watched != FWindow || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    if (!FStopFirst || !FStopFirst()) FWindow->close();
    // Returning true keeps the key from going further even when stopFirst kept the window open.
    return true;
  }

private:
  QWidget* FWindow;
  std::function<bool()> FStopFirst;
};
}  // namespace

void CloseOnEscape(QWidget* window, std::function<bool()> stopFirst) {
  // A null window installs nothing.
  if (window) window->installEventFilter(new TEscapeCloses(window, std::move(stopFirst)));
}
