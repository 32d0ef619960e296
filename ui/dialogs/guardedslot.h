#pragma once
// No exception may leave a Qt slot or event handler: every handler of the dialogs runs its body
// through RunGuarded, which logs what escaped and, for a command the user started, tells the user.

#include <exception>
#include <string>

// Logs the escaped exception at ERROR; with userCommand also shows it under "gui_Error".
void ReportEscapedException(const char* where, const char* what, bool userCommand) noexcept;

template <typename F>
void RunGuarded(const char* where, bool userCommand, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    ReportEscapedException(where, e.what(), userCommand);
  } catch (...) {
    ReportEscapedException(where, "unknown exception", userCommand);
  }
}
