// The pool that checks closed carved files beside the scan: jobs come back in the order they came, each
// run once; a full queue makes the caller run a job itself; a pause holds every running job at its next
// read, and a stop ends the running ones there while the waiting ones never start.
// ctest-labels: carving-core
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "carving/checkpool.h"

namespace checkpool_test {

// Only to catch a hang.
constexpr auto kHang = std::chrono::seconds(120);

class TCountingJob : public TCheckJob {
public:
  TCountingJob(int id, int reads, std::function<void(TCountingJob&)> body = nullptr)
      : Id(id), Reads(reads), Body(std::move(body)) {}
  // reads: calls of the gate, each one a read; a job may be told to end by lowering it.
  void run(const std::function<bool()>& gate) override {
    ++Runs;
    Thread = std::this_thread::get_id();
    if (Body) Body(*this);
    for (int i = 0; i < Reads; ++i) {
      if (!gate()) {
        Stopped = true;
        return;
      }
      ++Done;
    }
  }
  int Id;
  std::atomic<int> Reads;
  std::function<void(TCountingJob&)> Body;
  std::atomic<int> Runs{0};
  std::atomic<int> Done{0};
  std::thread::id Thread;
};

TCountingJob& As(const std::unique_ptr<TCheckJob>& job) { return static_cast<TCountingJob&>(*job); }

// What the scan driver does with the pool: makes room, adds, takes what is done, in order.
std::vector<std::unique_ptr<TCheckJob>> Drive(TCheckPool& pool, std::vector<std::unique_ptr<TCheckJob>> jobs) {
  std::vector<std::unique_ptr<TCheckJob>> out;
  for (auto& job : jobs) {
    while (pool.full()) out.push_back(pool.takeDone(true));
    pool.add(std::move(job));
    while (auto done = pool.takeDone(false)) out.push_back(std::move(done));
  }
  while (auto done = pool.takeDone(true)) out.push_back(std::move(done));
  return out;
}

TEST(CheckPool, JobsComeBackInTheirOrderEachRunOnce) {
  for (uint32_t threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    TCheckPool pool(threads, 3 * threads + 1, [] { return true; });
    std::vector<std::unique_ptr<TCheckJob>> jobs;
    // Long and short jobs mixed, so that later ones end first.
    for (int i = 0; i < 60; ++i) jobs.push_back(std::make_unique<TCountingJob>(i, (i * 7919) % 5000));
    const auto out = Drive(pool, std::move(jobs));
    ASSERT_EQ(out.size(), 60u);
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(As(out[size_t(i)]).Id, i);
      EXPECT_EQ(As(out[size_t(i)]).Runs, 1);
      EXPECT_EQ(As(out[size_t(i)]).Done, As(out[size_t(i)]).Reads);
      EXPECT_FALSE(out[size_t(i)]->Stopped);
    }
    EXPECT_TRUE(pool.empty());
  }
}

// The one helper is busy and the queue full: the caller runs the waiting job itself instead of waiting.
TEST(CheckPool, AFullQueueMakesTheCallerRunAWaitingJob) {
  TCheckPool pool(1, 2, [] { return true; });
  std::mutex lock;
  std::condition_variable changed;
  bool started = false, released = false;
  pool.add(std::make_unique<TCountingJob>(0, 1, [&](TCountingJob&) {
    std::unique_lock<std::mutex> l(lock);
    started = true;
    changed.notify_all();
    // Only to catch a hang: the second job releases it.
    changed.wait_for(l, kHang, [&] { return released; });
  }));
  {
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(changed.wait_for(l, kHang, [&] { return started; }));
  }
  pool.add(std::make_unique<TCountingJob>(1, 1, [&](TCountingJob&) {
    std::lock_guard<std::mutex> l(lock);
    released = true;
    changed.notify_all();
  }));
  ASSERT_TRUE(pool.full());
  const auto first = pool.takeDone(true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(As(first).Id, 0);
  EXPECT_TRUE(released);
  const auto second = pool.takeDone(true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(As(second).Id, 1);
  EXPECT_EQ(As(second).Thread, std::this_thread::get_id()) << "the caller waited instead of working";
}

// A hold the test controls: paused, it blocks and counts the callers it holds; stopped, it refuses.
struct THold {
  bool operator()() {
    std::unique_lock<std::mutex> l(Lock);
    if (Paused) {
      ++Held;
      Changed.notify_all();
      Changed.wait(l, [this] { return !Paused || Stop; });
      --Held;
    }
    return !Stop;
  }
  void set(bool paused, bool stop) {
    std::lock_guard<std::mutex> l(Lock);
    Paused = paused;
    Stop = stop;
    Changed.notify_all();
  }
  bool waitHeld(int n) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, kHang, [&] { return Held == n; });
  }
  std::mutex Lock;
  std::condition_variable Changed;
  bool Paused = false, Stop = false;
  int Held = 0;
};

TEST(CheckPool, APauseHoldsEveryRunningJobAtItsNextReadAndAStopEndsThemThere) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped while paused" : "resumed");
    THold hold;
    TCheckPool pool(2, 8, [&] { return hold(); });
    std::atomic<int> running{0};
    // Each job reads on until the test lowers its reads.
    std::vector<TCountingJob*> jobs;
    for (int i = 0; i < 6; ++i) {
      auto job = std::make_unique<TCountingJob>(i, 1 << 30, [&](TCountingJob&) { ++running; });
      jobs.push_back(job.get());
      pool.add(std::move(job));
    }
    // Both helpers are busy once two jobs have read something.
    const auto busy = std::chrono::steady_clock::now() + kHang;
    while ((jobs[0]->Done == 0 || jobs[1]->Done == 0) && std::chrono::steady_clock::now() < busy)
      std::this_thread::yield();
    hold.set(true, false);
    ASSERT_TRUE(hold.waitHeld(2)) << "a running job read on through the pause";
    EXPECT_EQ(running, 2) << "a job started during the pause";
    if (stop) {
      hold.set(true, true);
      std::vector<std::unique_ptr<TCheckJob>> out;
      while (auto job = pool.takeDone(true)) out.push_back(std::move(job));
      ASSERT_EQ(out.size(), 6u);
      for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(As(out[i]).Id, int(i));
        EXPECT_TRUE(out[i]->Stopped);
        EXPECT_EQ(As(out[i]).Runs, i < 2 ? 1 : 0) << "a job started after the stop";
      }
      EXPECT_TRUE(pool.stopped());
    } else {
      for (TCountingJob* job : jobs) job->Reads = 0;
      hold.set(false, false);
      std::vector<std::unique_ptr<TCheckJob>> out;
      while (auto job = pool.takeDone(true)) out.push_back(std::move(job));
      ASSERT_EQ(out.size(), 6u);
      for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_FALSE(out[i]->Stopped);
        EXPECT_EQ(As(out[i]).Runs, 1);
      }
    }
  }
}

}  // namespace checkpool_test
