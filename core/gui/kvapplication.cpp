#include "core/gui/kvapplication.h"

#include <QIcon>
#include <exception>

#include "core/logging.h"

TKvApplication::TKvApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // File icons are read from this theme's PNG files; without a platform theme (offscreen, plain X
  // sessions) no theme would be set at all.
  QIcon::setThemeName("Adwaita");
}

bool TKvApplication::notify(QObject* receiver, QEvent* event) {
  if (!Logger || !Logger->AppExceptionHandlerInstalled()) return QApplication::notify(receiver, event);
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    Logger->AppExceptionHandler(&e);
  } catch (...) {
    Logger->AppExceptionHandler(nullptr);
  }
  return false;
}
