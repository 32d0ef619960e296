// korvesta: start-up of the core services and the program body up to where the main window begins.
#include <string>

#include "app/registerreaders.h"
#include "core/config.h"
#include "core/environment.h"
#include "core/gui/guiservices.h"
#include "core/gui/kvapplication.h"
#include "core/lang.h"
#include "core/logfile.h"

using enum TLogLevel;

namespace {
// Settings, language and branding; answers the process's exit code.
int RunProgramBody(TKvApplication& app) {
  InitGlobalOSVars(true);
  InitConfig();
  Language->setliffoldername("lang");

  globalProductNameShort = Config->GetValue("appname", "short", globalProductNameShort);
  globalProductNameLong = Config->GetValue("appname", "long", globalProductNameLong);
  globalCompanyName = Config->GetValue("about", "company", globalCompanyName);
  globalProductURL = Config->GetValue("web", "producturl", globalProductURL);
  globalSupportMail = Config->GetValue("web", "support", globalSupportMail);
  app.setApplicationDisplayName(QString::fromStdString(Config->GetValue("appname", "title", globalProductNameShort)));

  InitWinPEVariables();

  if (!Language->LocaleFromCommandLine) {
    std::string configured = Config->GetValue("lang", "locale", "");
    if (!configured.empty() && !HasCmdLineParam("-chooselang")) {
      Logger->LogFmt(INFO, "Setting locale by cfg value: %s", configured);
      Language->setLocale(configured);
    }
  }

  int exitCode = 0;
  if (Config->ChecksumFailed) {
    Logger->Log(ERROR, "CRC error in CFG => exiting");
    exitCode = 1;
  } else {
    Logger->Log(INFO, "InitGlobalOSVars");
    InitGlobalOSVars(true);
    RegisterAllReaders();
    if (!IsAdmin()) Logger->Log(WARNING, "not running as administrator!");
  }

  Logger->Log(INFO, "Exiting...");
  FreeConfig();
  Logger->Log(INFO, "---------------------application closed-------------------");
  return exitCode;
}
}  // namespace

int main(int argc, char** argv) {
  TKvApplication app(argc, argv);
  CoreInit(argc, argv);
  InstallGuiCoreServices();
  int exitCode = RunProgramBody(app);
  CoreDone();
  return exitCode;
}
