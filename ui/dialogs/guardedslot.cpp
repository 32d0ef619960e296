#include "ui/dialogs/guardedslot.h"

#include "core/logging.h"
#include "ui/views/dialogservice.h"

void ReportEscapedException(const char* where, const char* what, bool userCommand) noexcept {
  try {
    if (Logger) Logger->LogFmt(TLogLevel::ERROR, "%s: exception: %s", where, what);
    if (userCommand) MessageDlg("gui_Error", what, TMsgDlgType::Error, {mrOk});
  } catch (...) {
    // Reporting must not throw out of the handler it protects.
  }
}
