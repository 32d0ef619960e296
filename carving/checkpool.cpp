#include "carving/checkpool.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// The engine's worker runs the checks with this stack too.
constexpr size_t kStackSize = 20 << 20;
// A caller waiting for a helper asks the hold this often, so that it pauses with the helpers.
constexpr std::chrono::milliseconds kHoldInterval{50};
}  // namespace

uint32_t TCheckPool::DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(cores > 1 ? cores - 1 : 1, 1, 7);
}

TCheckPool::TCheckPool(uint32_t threads, size_t capacity, std::function<bool()> hold)
    : FCapacity(std::max<size_t>(1, capacity)), FHold(std::move(hold)) {
  for (uint32_t i = 0; i < threads; ++i) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    pthread_t thread;
    // A helper that cannot start leaves its share to the others, or to the caller.
    if (pthread_create(&thread, &attr, &TCheckPool::ThreadEntry, this) == 0) FThreads.push_back(thread);
    pthread_attr_destroy(&attr);
  }
}

TCheckPool::~TCheckPool() {
  stop();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FQuit = true;
  }
  FChanged.notify_all();
  for (pthread_t thread : FThreads) pthread_join(thread, nullptr);
}

void* TCheckPool::ThreadEntry(void* self) {
  static_cast<TCheckPool*>(self)->helperLoop();
  return nullptr;
}

void TCheckPool::helperLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FQuit || oldestWaiting(); });
    if (FQuit) return;
    runHere(lock, *oldestWaiting());
  }
}

TCheckPool::TEntry* TCheckPool::oldestWaiting() {
  if (FStopped.load()) return nullptr;
  for (TEntry& e : FEntries)
    if (e.State == TState::Waiting) return &e;
  return nullptr;
}

void TCheckPool::runHere(std::unique_lock<std::mutex>& lock, TEntry& entry) {
  entry.State = TState::Running;
  TCheckJob& job = *entry.Job;
  lock.unlock();
  try {
    job.run([this] { return gate(); });
  } catch (...) {
    // A check that could not finish (out of memory) gives no verdict.
    job.Stopped = true;
  }
  lock.lock();
  // The deque only grows at its end and loses its front once done: the entry is still where it was.
  entry.State = TState::Done;
  FChanged.notify_all();
}

bool TCheckPool::gate() {
  if (FStopped.load()) return false;
  if (FHold && !FHold()) {
    stop();
    return false;
  }
  return true;
}

void TCheckPool::add(std::unique_ptr<TCheckJob> job) {
  std::unique_lock<std::mutex> lock(FLock);
  TEntry& entry = FEntries.emplace_back();
  entry.Job = std::move(job);
  if (FStopped.load()) {
    entry.Job->Stopped = true;
    entry.State = TState::Done;
  } else if (FThreads.empty()) {
    runHere(lock, entry);
  } else {
    FChanged.notify_all();
  }
}

std::unique_ptr<TCheckJob> TCheckPool::takeDone(bool wait) {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (FEntries.empty()) return nullptr;
    TEntry& front = FEntries.front();
    if (front.State == TState::Done) {
      std::unique_ptr<TCheckJob> job = std::move(front.Job);
      FEntries.pop_front();
      return job;
    }
    if (!wait) return nullptr;
    if (oldestWaiting()) {
      // Asked first, as a helper's job would ask at its first read: a stop or a pause holds here too.
      lock.unlock();
      const bool go = gate();
      lock.lock();
      if (TEntry* next = go ? oldestWaiting() : nullptr) runHere(lock, *next);
      continue;
    }
    FChanged.wait_for(lock, kHoldInterval);
    if (FEntries.front().State == TState::Done) continue;
    lock.unlock();
    gate();
    lock.lock();
  }
}

bool TCheckPool::empty() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEntries.empty();
}

bool TCheckPool::full() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEntries.size() >= FCapacity;
}

void TCheckPool::stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopped = true;
    for (TEntry& e : FEntries)
      if (e.State == TState::Waiting) {
        e.Job->Stopped = true;
        e.State = TState::Done;
      }
  }
  FChanged.notify_all();
}
