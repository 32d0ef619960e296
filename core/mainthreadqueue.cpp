/*
 * Implements the queue. Post appends under the lock, wakes waiters and then calls the wake hook;
 * Drain, on the window thread, pops the calls one at a time and runs each outside the lock. Call
 * builds on Post with a shared done flag that the running closure sets, so the worker blocks until
 * the window thread has run its call.
 */
#include "core/mainthreadqueue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "core/logging.h"

void TMainThreadQueue::SetMainThread(std::thread::id id) {
  std::lock_guard<std::mutex> guard(FLock);
  FMainThread = id;
}

bool TMainThreadQueue::IsMainThread() const {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FMainThread) return *FMainThread == std::this_thread::get_id();
  }
  // Without a set id, the initial thread is the one whose kernel thread id equals the process id.
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void TMainThreadQueue::Post(TCall call) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FCalls.push_back(std::move(call));
    // The hook is copied under the lock and run outside it, so it may post or take the lock
    // itself.
    hook = FWakeHook;
  }
  FChanged.notify_all();
  if (hook) hook();
}

void TMainThreadQueue::Call(TCall call) {
  // Run in place on the window thread, which would otherwise wait for a drain that only it can do.
  if (IsMainThread()) {
    call();
    return;
  }
  // The state outlives a wait that returns early only in theory; shared ownership keeps it simple.
  struct TDone {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
  };
  auto done = std::make_shared<TDone>();
  Post([call = std::move(call), done] {
    // The destructor sets Done even when call throws, so the waiting worker is released.
    struct TSignal {
      TDone& D;
      ~TSignal() {
        {
          std::lock_guard<std::mutex> guard(D.Lock);
          D.Done = true;
        }
        D.Changed.notify_all();
      }
    } signal{*done};
    call();
  });
  std::unique_lock<std::mutex> lock(done->Lock);
  done->Changed.wait(lock, [&] { return done->Done; });
}

size_t TMainThreadQueue::Drain() {
  size_t ran = 0;
  for (;;) {
    TCall call;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FCalls.empty()) break;
      // Calls run outside the lock, so they may post more calls; those run in this same drain.
      call = std::move(FCalls.front());
      FCalls.pop_front();
    }
    try {
      call();
    } catch (const std::exception& e) {
      if (Logger) Logger->LogFmt(TLogLevel::ERROR, "TMainThreadQueue.Drain: %s", e.what());
    }
    ++ran;
  }
  return ran;
}

void TMainThreadQueue::WaitForWork(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  // Only a Wake after this snapshot ends the wait early.
  const uint64_t wakes = FWakeCount;
  FChanged.wait_for(lock, timeout, [&] { return !FCalls.empty() || FWakeCount != wakes; });
}

void TMainThreadQueue::Wake() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    ++FWakeCount;
  }
  FChanged.notify_all();
}

size_t TMainThreadQueue::Pending() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCalls.size();
}

void TMainThreadQueue::SetWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(FLock);
  FWakeHook = std::move(hook);
}

// Created on first use; its initialisation is thread-safe.
TMainThreadQueue& MainThreadQueue() {
  static TMainThreadQueue queue;
  return queue;
}
