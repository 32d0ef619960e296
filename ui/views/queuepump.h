#pragma once
// Drains the main-thread call queue on the window's event loop. The queue's wake hook runs on the posting
// thread, so it only schedules one drain; posts that arrive while one is scheduled join it.

#include <QObject>
#include <cstddef>
#include <memory>

class TQueuePump : public QObject {
  Q_OBJECT
public:
  // Installs the wake hook; the object must live on the window thread.
  TQueuePump();
  // Clears the wake hook; a drain still scheduled is dropped with this object.
  ~TQueuePump() override;

  // Drains what is queued now (the scheduled drain calls it too).
  size_t Drain();

private:
  struct TState;
  // Shared with the hook: a poster may still hold a copy of the hook while the pump goes away.
  std::shared_ptr<TState> FState;
};
