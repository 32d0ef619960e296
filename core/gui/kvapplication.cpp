#include "core/gui/kvapplication.h"

#include <exception>

#include "core/logging.h"

TKvApplication::TKvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
