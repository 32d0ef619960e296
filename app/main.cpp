// korvesta: the application object, the core services and the window thread's call-queue pump around
// the program body.
#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTimer>
#include <cstdlib>
#include <string_view>

#include "core/gui/guiservices.h"
#include "core/gui/kvapplication.h"
#include "core/logfile.h"
#include "engine/soundplayer.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"
#include "ui/mainwindow/soundoutput.h"
#include "ui/views/queuepump.h"

int main(int argc, char** argv) {
  TKvApplication app(argc, argv);
  CoreInit(argc, argv);
  InstallGuiCoreServices();
  int exitCode;
  {
    // Engine calls reach the window through the pump; it goes before the application object.
    TQueuePump pump;
    const char* path = std::getenv("PATH");
    TProcessSoundOutput sound(path ? path : "");
    SetSoundOutput(&sound);
    // The window library's file dialog writes its history into the user's settings folder when it
    // closes, which may lie on the disk being recovered: it goes into memory instead.
    if (const std::string memory = MemoryFolder(); !memory.empty())
      for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(memory));
    TProgramBodyOptions options;
    // Test hook only: the start-up smoke tests run the program headless and need it to end by itself.
    // The language window takes the language it offers (the system's) and the main window is closed,
    // the orderly way, as soon as it is shown.
    if (const char* quit = std::getenv("KV_TEST_CLOSE_AFTER_START"); quit && std::string_view(quit) == "1") {
      options.ShowLanguageForm = [](TLanguageForm&) {};
      options.AfterShow = [](TForm1& form) { QTimer::singleShot(0, &form, [&form] { form.close(); }); };
      // A message shown at start (damaged settings, no administrator) is closed as a person would.
      auto* closer = new QTimer(&app);
      QObject::connect(closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
      });
      closer->start(200);
    }
    exitCode = RunProgramBody(app, options);
    SetSoundOutput(nullptr);
  }
  CoreDone();
  return exitCode;
}
