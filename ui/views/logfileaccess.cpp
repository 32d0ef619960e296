/*
 * Each query looks up the logger's first text file sink through WithFileSink and reads one value
 * from it. Only FlushedLogFileName flushes the file sinks first. Without a logger or a file sink,
 * the string queries answer "" and LogFileHeld answers false.
 */
#include "ui/views/logfileaccess.h"

#include <functional>

#include "core/logfile.h"
#include "core/logging.h"

namespace {
// Calls fn with the first file sink; false when there is none.
bool WithFileSink(const std::function<void(TTextFileLogSink&)>& fn) {
  if (!Logger) return false;
  bool found = false;
  Logger->WithSinks([&](std::vector<std::unique_ptr<TLogSink>>& sinks) {
    for (auto& sink : sinks)
      if (auto* file = dynamic_cast<TTextFileLogSink*>(sink.get())) {
        fn(*file);
        found = true;
        // Leaves the callback and with it the loop, so fn runs at most once.
        return;
      }
  });
  return found;
}
}  // namespace

std::string FlushedLogFileName() {
  if (!Logger) return "";
  Logger->FlushFileSinks();
  std::string path;
  WithFileSink([&](TTextFileLogSink& sink) { path = sink.ReadablePath(); });
  return path;
}

bool LogFileHeld() {
  bool held = false;
  WithFileSink([&](TTextFileLogSink& sink) { held = sink.IsHeld(); });
  return held;
}

std::string LogFileNameInUse() {
  std::string name;
  WithFileSink([&](TTextFileLogSink& sink) { name = sink.FileName; });
  return name;
}

std::string LogFileOpenError() {
  std::string why;
  WithFileSink([&](TTextFileLogSink& sink) { why = sink.WriteBlocker(); });
  return why;
}
