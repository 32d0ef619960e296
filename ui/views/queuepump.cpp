#include "ui/views/queuepump.h"

#include <QMetaObject>
#include <atomic>
#include <mutex>

#include "core/mainthreadqueue.h"

struct TQueuePump::TState {
  std::mutex Lock;
  TQueuePump* Pump = nullptr;  // null once the pump is gone
  std::atomic<bool> DrainPending{false};

  void Schedule() {
    if (DrainPending.exchange(true)) return;
    std::lock_guard<std::mutex> guard(Lock);
    if (!Pump) return;
    TQueuePump* pump = Pump;
    QMetaObject::invokeMethod(pump, [pump] { pump->Drain(); }, Qt::QueuedConnection);
  }
};

TQueuePump::TQueuePump() : FState(std::make_shared<TState>()) {
  FState->Pump = this;
  MainThreadQueue().SetWakeHook([state = FState] { state->Schedule(); });
  // Calls posted before the pump existed still need a drain.
  if (MainThreadQueue().Pending() > 0) FState->Schedule();
}

TQueuePump::~TQueuePump() {
  MainThreadQueue().SetWakeHook(nullptr);
  std::lock_guard<std::mutex> guard(FState->Lock);
  FState->Pump = nullptr;
}

size_t TQueuePump::Drain() {
  // Cleared first: a call posted while the queue drains schedules the next drain.
  FState->DrainPending.store(false);
  return MainThreadQueue().Drain();
}
