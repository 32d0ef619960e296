#pragma once
// The checks of closed carved files, run beside the scan on a few threads of their own. Jobs are held in
// the order they came and handed back in that order once each has run, so that what the driver files is
// what one thread would file. At most a fixed number of jobs is held: when the queue is full, the thread
// that adds one first runs the oldest job no helper has started, or waits for the oldest to end. A job
// reads through the gate (see TCheckJob); once the pool is stopped, jobs not started never run.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TCheckJob {
public:
  virtual ~TCheckJob() = default;
  // Runs the check. gate() answers false once the job is to stop (it may block while the scan is
  // paused); the job asks it before each read and ends soon after a refusal.
  virtual void run(const std::function<bool()>& gate) = 0;
  // The job never ran, or a refusal of the gate cut it short.
  bool Stopped = false;
};

class TCheckPool {
public:
  // threads: helpers beside the caller (0: every job runs on the thread that adds it, at once).
  // capacity: jobs held at most. hold: asked by the helpers before each read and by a caller that waits
  // (false: stop; it may block while the scan is paused).
  TCheckPool(uint32_t threads, size_t capacity, std::function<bool()> hold);
  // Stops the helpers; jobs still held are dropped.
  ~TCheckPool();
  TCheckPool(const TCheckPool&) = delete;
  TCheckPool& operator=(const TCheckPool&) = delete;

  void add(std::unique_ptr<TCheckJob> job);
  // The oldest job once it has run; nullptr when none is held or, without wait, when it has not run yet.
  // With wait, the caller runs jobs no helper has started while it waits.
  std::unique_ptr<TCheckJob> takeDone(bool wait);
  bool empty() const;
  bool full() const;
  // From now on no job starts, and running ones are refused at their next read; each ends as Stopped.
  void stop();
  bool stopped() const { return FStopped.load(); }

  uint32_t threadCount() const { return static_cast<uint32_t>(FThreads.size()); }

  // The helpers beside a scan on this machine: one fewer than its cores, at least one, at most seven.
  static uint32_t DefaultThreads();

private:
  enum class TState { Waiting, Running, Done };
  struct TEntry {
    std::unique_ptr<TCheckJob> Job;
    TState State = TState::Waiting;
  };
  static void* ThreadEntry(void* self);
  void helperLoop();
  // Runs the entry's job on this thread; the lock is held on entry and on return.
  void runHere(std::unique_lock<std::mutex>& lock, TEntry& entry);
  TEntry* oldestWaiting();
  bool gate();

  const size_t FCapacity;
  const std::function<bool()> FHold;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TEntry> FEntries;  // in the order added; entries stay put while the deque grows at its end
  std::vector<pthread_t> FThreads;
  bool FQuit = false;
  std::atomic<bool> FStopped{false};
};
