// An exception thrown by an event handler reaches the log, and the event loop goes on.
#include <gtest/gtest.h>

#include <QTimer>

#include "core/gui/kvapplication.h"
#include "tests/support/capture_sink.h"

namespace app_exception_test {

TEST(AppExceptionHook, EventHandlerExceptionIsLoggedAndLoopContinues) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  TKvApplication app(argc, argv);
  Logger = new TLogger();
  auto sink = std::make_unique<TCaptureSink>(TLogLevel::INFO);
  TCaptureSink* capture = sink.get();
  Logger->AddSink(std::move(sink));
  Logger->installExceptionHandler();
  Logger->installExceptionHandler();  // a second call changes nothing

  QTimer::singleShot(0, &app, [] { throw EFatalError("handler failed"); });
  QTimer::singleShot(10, &app, [&app] { app.quit(); });
  EXPECT_EQ(app.exec(), 0);

  auto lines = capture->Snapshot();
  int installs = 0;
  for (auto& l : lines) installs += l == "TLogger.installExceptionHandler (exceptions not catched are routed to logger now)";
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(capture->Contains("EXCEPTION (app): handler failed (EFatalError)"));
  EXPECT_TRUE(capture->Contains("  Stack trace:"));
  delete Logger;
  Logger = nullptr;
}

}  // namespace app_exception_test
