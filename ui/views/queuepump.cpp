#include "ui/views/queuepump.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/logging.h"
#include "core/mainthreadqueue.h"

struct TQueuePump::TState {
  int Fd = -1;
  std::atomic<bool> DrainPending{false};
  // Only without an eventfd: the pump a queued drain is sent to, null once it is gone.
  std::mutex Lock;
  TQueuePump* Pump = nullptr;

  TState() : Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~TState() {
    if (Fd >= 0) ::close(Fd);
  }

  void Schedule() {
    if (DrainPending.exchange(true)) return;
    if (Fd >= 0) {
      const uint64_t one = 1;
      // EAGAIN means the counter is already far from zero: a wake is pending anyway.
      while (::write(Fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
      return;
    }
    std::lock_guard<std::mutex> guard(Lock);
    if (!Pump) return;
    TQueuePump* pump = Pump;
    QMetaObject::invokeMethod(pump, [pump] { pump->Drain(); }, Qt::QueuedConnection);
  }

  void Consume() {
    uint64_t count = 0;
    while (::read(Fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
};

TQueuePump::TQueuePump() : FState(std::make_shared<TState>()) {
  if (FState->Fd >= 0) {
    FNotifier = new QSocketNotifier(FState->Fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
      FState->Consume();
      Drain();
    });
  } else {
    if (Logger) Logger->LogFmt(TLogLevel::ERROR, "TQueuePump: eventfd: %s", std::strerror(errno));
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Pump = this;
  }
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
