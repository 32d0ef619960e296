// korvesta: the application object, the core services and the window thread's call-queue pump around
// the program body.
#include <cstdlib>

#include "core/gui/guiservices.h"
#include "core/gui/kvapplication.h"
#include "core/logfile.h"
#include "engine/soundplayer.h"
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
    exitCode = RunProgramBody(app);
    SetSoundOutput(nullptr);
  }
  CoreDone();
  return exitCode;
}
