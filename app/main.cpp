// korvesta: start-up of the core services.
#include <strings.h>

#include <memory>
#include <string>

#include "core/logging.h"

int main(int argc, char** argv) {
  Logger = new TLogger();
  InstallGlobalExceptionHandler();
  TLogLevel level = TLogLevel::INFO;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "-log") continue;
    for (uint32_t l = 0; l < 7; ++l)
      if (strcasecmp(argv[i + 1], LogLevelNames[l]) == 0) level = static_cast<TLogLevel>(l);
  }
  Logger->AddSink(std::make_unique<TConsoleLogSink>(level));
  Logger->SetLogLevel(level);
  Logger->Log(TLogLevel::INFO, "korvesta: core services started");
  delete Logger;
  Logger = nullptr;
  return 0;
}
