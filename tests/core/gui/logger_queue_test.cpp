// The window shows log lines through a callback sink that posts each line to the window thread
// without waiting; a worker that logs while the window thread logs too must never deadlock. The lines
// travel as the window's do, through the main-thread call queue, which the window thread drains here.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "core/logging.h"
#include "core/mainthreadqueue.h"

namespace logger_queue_test {

TEST(LoggerWindowQueue, WorkerAndWindowThreadLogTogether) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Logger = new TLogger();

  const int perThread = 10000;
  int arrived = 0;  // touched on the window thread only
  Logger->AddSink(std::make_unique<TCallbackLogSink>(TLogLevel::INFO, [&](TLogLevel, const std::string&) {
    MainThreadQueue().Post([&arrived] { ++arrived; });
  }));

  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    for (int i = 0; i < perThread; ++i) Logger->LogFmt(TLogLevel::INFO, "worker %d", i);
    workerDone = true;
  });

  int windowLogged = 0;
  QTimer windowLogs;
  QObject::connect(&windowLogs, &QTimer::timeout, [&] {
    MainThreadQueue().Drain();
    for (int i = 0; i < 500 && windowLogged < perThread; ++i) Logger->LogFmt(TLogLevel::INFO, "window %d", windowLogged++);
    if (windowLogged == perThread && workerDone && arrived == 2 * perThread) app.quit();
  });
  windowLogs.start(0);
  QTimer hang;
  hang.setSingleShot(true);
  QObject::connect(&hang, &QTimer::timeout, [&] { app.exit(1); });
  hang.start(120000);  // only to catch a deadlock

  int rc = app.exec();
  worker.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(windowLogged, perThread);
  EXPECT_EQ(arrived, 2 * perThread);
  delete Logger;
  Logger = nullptr;
}

}  // namespace logger_queue_test
