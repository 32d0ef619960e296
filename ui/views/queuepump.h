#pragma once
// Drains the main-thread call queue on the window's event loop. The queue's wake hook runs on the posting
// thread, so it only schedules one drain; posts that arrive while one is scheduled join it.
//
// The wake is a counter on an eventfd that a socket notifier on the window thread watches: the posting
// thread hands over no memory at all, only a system call, so every closure travels through the queue's own
// mutex (which ThreadSanitizer follows; Qt's posted-event lock is out of its sight).

#include <QObject>
#include <cstddef>
#include <memory>

class QSocketNotifier;

class TQueuePump : public QObject {
  Q_OBJECT
public:
  // Installs the wake hook; the object must live on the window thread.
  TQueuePump();
  // Clears the wake hook; a wake still pending is dropped with this object.
  ~TQueuePump() override;

  // Drains what is queued now (the scheduled drain calls it too).
  size_t Drain();

private:
  struct TState;
  // Shared with the hook: a poster may still hold a copy of the hook while the pump goes away.
  std::shared_ptr<TState> FState;
  QSocketNotifier* FNotifier = nullptr;
};
