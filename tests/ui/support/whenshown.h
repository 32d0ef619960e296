#pragma once
// Reaching a modal window from a test: the command that shows it does not return until it closes, so
// the test's steps run from a timer once the window is visible.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Runs body once a visible top-level window of type W is shown (giving up after about five seconds);
// with closeAfter the window is closed afterwards, so that its modal show returns.
template <typename W>
void WhenShown(QObject* context, std::function<void(W*)> body, bool closeAfter = true) {
  auto* timer = new QTimer(context);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, context, [timer, tries, body, closeAfter] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* shown = qobject_cast<W*>(w); shown && shown->isVisible()) {
        timer->stop();
        timer->deleteLater();
        body(shown);
        if (closeAfter && shown->isVisible()) shown->close();
        return;
      }
    if (++*tries >= 500) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
}
