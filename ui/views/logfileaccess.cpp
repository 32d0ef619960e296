#include "ui/views/logfileaccess.h"

#include "core/logfile.h"
#include "core/logging.h"

std::string FlushedLogFileName() {
  if (!Logger) return "";
  Logger->FlushFileSinks();
  std::string name;
  Logger->WithSinks([&](std::vector<std::unique_ptr<TLogSink>>& sinks) {
    for (auto& sink : sinks)
      if (auto* file = dynamic_cast<TTextFileLogSink*>(sink.get())) {
        name = file->FileName;
        return;
      }
  });
  return name;
}
