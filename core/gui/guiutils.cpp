#include "core/gui/guiutils.h"

#include <algorithm>
#include <climits>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

void DelayMs(uint32_t milliseconds) {
  if (!QCoreApplication::instance()) {
    QThread::msleep(milliseconds);
    return;
  }
  QElapsedTimer elapsed;
  elapsed.start();
  // A nested event loop that a timer ends, instead of spinning on a tick counter.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX)), &loop, &QEventLoop::quit);
  loop.exec();
  // A quit of an outer loop can end ours early; keep serving events until the time is up.
  while (elapsed.elapsed() < static_cast<qint64>(milliseconds)) {
    qint64 left = static_cast<qint64>(milliseconds) - elapsed.elapsed();
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(std::min<qint64>(left, 10)));
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 1)));
  }
}

void DelaySeconds(uint32_t seconds) { DelayMs(seconds * 1000); }

bool IsModifierKeyDown(bool ctrl) { return IsModifierKeyDown(ctrl ? TModifierKey::Ctrl : TModifierKey::Shift); }

bool IsModifierKeyDown(TModifierKey key) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  switch (key) {
    case TModifierKey::Ctrl: return mods.testFlag(Qt::ControlModifier);
    case TModifierKey::Shift: return mods.testFlag(Qt::ShiftModifier);
    case TModifierKey::Alt: return mods.testFlag(Qt::AltModifier);
  }
  return false;
}

std::string GetParentOrNil(const QObject*) { return std::string(); }
