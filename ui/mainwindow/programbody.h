#pragma once
// The program body: settings, language, branding, the single-instance lock, the splash, every window,
// the event loop and the orderly end. main() calls it once the application object and the core services
// exist; tests call it with their own options.

#include <functional>
#include <string>

class QApplication;
class TForm1;
class TLanguageForm;

struct TProgramBodyOptions {
  // Folder of the single-instance lock; empty for the user's runtime folder.
  std::string LockFolder;
  // Shows the language window and returns once it is closed; empty for a modal show of our own.
  std::function<void(TLanguageForm&)> ShowLanguageForm;
  // Runs once the main window is shown and activated, before the event loop (tests start work here).
  std::function<void(TForm1&)> AfterShow;
};

// Answers the process's exit status: 1 when the settings failed their checksum, else the event loop's.
int RunProgramBody(QApplication& app, const TProgramBodyOptions& options = {});

// A folder in memory (the session's runtime folder, else one of ours in the shared memory folder) for the
// run's small files that must go onto no disk: the single-instance lock when no folder is given, the
// window library's own settings; "" when there is none.
std::string MemoryFolder();
// The lock file's path for a [main] mutexname; empty for an empty name (no single-instance check).
std::string InstanceLockPath(const std::string& folder, const std::string& mutexName);
