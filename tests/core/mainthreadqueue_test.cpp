// The main-thread call queue: blocking calls run on the draining thread and release their poster,
// posted calls do not wait, a throwing call still releases its poster.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "../support/capture_sink.h"
#include "core/mainthreadqueue.h"

namespace mainthreadqueue_test {

// Capture, used in the throwing test, comes from LoggedTest.
class MainThreadQueueTest : public LoggedTest {};

// Call from a worker blocks until the main thread drains the queue. The loop waits until the call
// is queued before checking that the worker has not returned.
TEST_F(MainThreadQueueTest, CallRunsOnTheDrainingThreadAndWaits) {
  TMainThreadQueue queue;
  EXPECT_TRUE(queue.IsMainThread());
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  int answer = 0;
  std::thread worker([&] {
    EXPECT_FALSE(queue.IsMainThread());
    queue.Call([&] {
      ranOn = std::this_thread::get_id();
      answer = 42;
    });
    returned = true;
  });
  while (queue.Pending() == 0) queue.WaitForWork(std::chrono::milliseconds(10));
  EXPECT_FALSE(returned.load()) << "the caller waits for the window thread";
  // Drain answers how many calls it ran, here the single one, and releases the waiting worker.
  EXPECT_EQ(queue.Drain(), 1u);
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(answer, 42);
}

// A Call made on the main thread runs at once, and nothing is queued.
TEST_F(MainThreadQueueTest, CallOnTheMainThreadRunsDirectly) {
  TMainThreadQueue queue;
  int runs = 0;
  queue.Call([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(queue.Pending(), 0u);
}

// Each Post calls the wake hook once, so three posts give three wakes. Drain then runs the calls
// in the order they were posted.
TEST_F(MainThreadQueueTest, PostDoesNotWaitAndKeepsOrder) {
  TMainThreadQueue queue;
  int wakes = 0;
  queue.SetWakeHook([&] { ++wakes; });
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) queue.Post([&order, i] { order.push_back(i); });
  });
  worker.join();
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(queue.Drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Drain catches the exception and logs its message, and the worker's Call still returns, so join
// does not hang.
TEST_F(MainThreadQueueTest, AThrowingCallStillReleasesItsCaller) {
  TMainThreadQueue queue;
  std::thread worker([&] { queue.Call([] { throw std::runtime_error("window failed"); }); });
  while (queue.Pending() == 0) queue.WaitForWork(std::chrono::milliseconds(10));
  queue.Drain();
  worker.join();
  EXPECT_TRUE(Capture->Contains("window failed"));
}

// SetMainThread, called from another thread, moves the main-thread role away from the thread that
// made the queue.
TEST_F(MainThreadQueueTest, AnotherThreadCanBeTheWindowThread) {
  TMainThreadQueue queue;
  std::thread window([&] {
    queue.SetMainThread(std::this_thread::get_id());
    EXPECT_TRUE(queue.IsMainThread());
  });
  window.join();
  EXPECT_FALSE(queue.IsMainThread());
}

}  // namespace mainthreadqueue_test
