#pragma once
// Calls that other threads hand to the window (main) thread. A worker posts a closure and, for calls
// that need an answer, waits until the window thread has run it. The window's event loop drains the
// queue (woken through the wake hook); tests drain it by hand. No Qt here.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class TMainThreadQueue {
public:
  using TCall = std::function<void()>;

  TMainThreadQueue() = default;
  TMainThreadQueue(const TMainThreadQueue&) = delete;
  TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;

  // The window thread; unless set, the process's initial thread.
  void SetMainThread(std::thread::id id);
  bool IsMainThread() const;

  // Queues the call without waiting for it.
  void Post(TCall call);
  // Runs the call on the window thread and returns when it has run: directly when called there.
  void Call(TCall call);

  // Runs every call queued so far on the calling thread; answers how many ran. A call that throws is
  // logged and counts as run, so its poster is released.
  size_t Drain();
  // Waits until a call is queued, until wake() is called, or until the timeout.
  void WaitForWork(std::chrono::milliseconds timeout);
  // Ends a WaitForWork early (a worker that has finished says so).
  void Wake();
  size_t Pending() const;

  // Called after every post, outside the lock: the window schedules a drain on its event loop.
  void SetWakeHook(std::function<void()> hook);

private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TCall> FCalls;
  std::function<void()> FWakeHook;
  std::optional<std::thread::id> FMainThread;
  uint64_t FWakeCount = 0;
};

// The one queue of the process.
TMainThreadQueue& MainThreadQueue();
