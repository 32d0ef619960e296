// ctest-labels: ui-views
// The queue pump drains calls posted from other threads on the window's event loop, and a worker's
// blocking Call returns once the loop has run it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "core/mainthreadqueue.h"
#include "tests/ui/support/uitest.h"

namespace queuepump_test {
// Runs the event loop until done() or a bound that only catches a hang.
template <typename F>
bool SpinUntil(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

TEST(QueuePump, PostsFromManyThreadsAllRunOnTheWindowThread) {
  std::atomic<int> ran{0};
  std::atomic<int> offThread{0};
  const auto windowThread = std::this_thread::get_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        MainThreadQueue().Post([&] {
          if (std::this_thread::get_id() != windowThread) ++offThread;
          ++ran;
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(SpinUntil([&] { return ran.load() == 2000; }));
  EXPECT_EQ(offThread.load(), 0);
  EXPECT_EQ(MainThreadQueue().Pending(), 0u);
}

TEST(QueuePump, WorkerCallReturnsAfterTheLoopRanIt) {
  std::atomic<bool> workerDone{false};
  int value = 0;
  std::thread worker([&] {
    MainThreadQueue().Call([&] { value = 42; });
    workerDone = true;
  });
  EXPECT_TRUE(SpinUntil([&] { return workerDone.load(); }));
  worker.join();
  EXPECT_EQ(value, 42);
}

TEST(QueuePump, PumpsComingAndGoingWhileThreadsPostLoseNoCall) {
  auto* env = static_cast<TUiTestEnvironment*>(KvUiTestEnv);
  delete env->Pump;
  env->Pump = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0}, ran{0};
  std::thread poster([&] {
    while (!stop && posted < 20000) {
      MainThreadQueue().Post([&] { ++ran; });
      ++posted;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    TQueuePump pump;
    QCoreApplication::processEvents();
  }
  stop = true;
  poster.join();
  // Without a pump nothing drains; the last posts are still queued.
  MainThreadQueue().Drain();
  EXPECT_EQ(ran.load(), posted.load());
  env->Pump = new TQueuePump();
}

TEST(QueuePump, CallsPostedBeforeThePumpExistedRunOnItsLoop) {
  auto* env = static_cast<TUiTestEnvironment*>(KvUiTestEnv);
  delete env->Pump;
  env->Pump = nullptr;
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) MainThreadQueue().Post([&] { ++ran; });
  });
  poster.join();
  ASSERT_EQ(MainThreadQueue().Pending(), 3u);
  {
    TQueuePump pump;
    // Only the event loop runs them: nothing here drains by hand.
    EXPECT_TRUE(SpinUntil([&] { return ran.load() == 3; }));
  }
  EXPECT_EQ(MainThreadQueue().Pending(), 0u);
  env->Pump = new TQueuePump();
}

}  // namespace queuepump_test
