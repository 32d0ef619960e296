#pragma once
// How the engine talks to the window. The window implements IRecoveryEventListener; the engine holds
// it by a plain pointer and never frees it. No engine file includes Qt.

#include <cstdint>
#include <string>

class TRecoveryStatistic;
class TRecoveryThread;
class TVolumeItem;

// Answers to RecoveryDiskFull.
constexpr int32_t DiskFullRetry = 0;
constexpr int32_t DiskFullCancel = 1;
constexpr int32_t DiskFullSkip = 2;

class IRecoveryEventListener {
public:
  virtual ~IRecoveryEventListener() = default;

  // true = go on; a negative percent carries no new value and only lets the window answer.
  virtual bool RecoveryProgress(double percent) = 0;
  virtual void RecoveryLogMessage(int32_t level, const std::string& text) = 0;
  // Comes before the worker sets its done flag: the window must not wait for the worker in it.
  virtual void RecoveryThreadFinished(TRecoveryThread* thread) = 0;
  virtual void RecoveryCurrentItem(const std::string& text) = 0;
  // 1 overwrite, 2 skip, 3 cancel, 4 yes to all, 5 no to all.
  virtual int32_t RecoveryConfirmOverwrite(const std::string& fileName) = 0;
  virtual void diskListChanged() = 0;
  virtual void RecoveryItemChanged(TVolumeItem* item) = 0;
  // Runs on the calling thread: the window's translation must be safe to call from the worker.
  virtual std::string RecoveryTranslate(const std::string& key) = 0;
  virtual void RecoveryInfoMsg(const std::string& text, int32_t kind) = 0;
  // The save folder path has freeBytes left where neededBytes are wanted. DiskFullRetry (the window may
  // have changed the save folder meanwhile), DiskFullSkip (the file in hand stays unsaved, the save goes
  // on; before the save: go on anyway); anything else cancels.
  virtual int32_t RecoveryDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) = 0;
  virtual void RecoveryStatistics(TRecoveryStatistic* stat) = 0;
};

// What an active worker offers the engine's listener wrappers: each call is carried to the window
// thread and waited for (log lines are only posted). The worker class implements it.
class IRecoveryCallRelay {
public:
  virtual ~IRecoveryCallRelay() = default;

  // True on the worker's own thread. A wrapper on any other thread calls the listener directly:
  // posting to one's own queue and waiting would never return.
  virtual bool isRelayThread() const = 0;
  // The user cancelled the operation; its next progress report answers "stop".
  virtual bool cancelRequested() const { return false; }
  // On any thread: blocks while the user holds the operation paused; false once it is cancelled. On the
  // worker's own thread the wait is the worker's pause.
  virtual bool holdWhilePaused() { return !cancelRequested(); }

  virtual bool syncProgress(double percent) = 0;
  virtual void syncLogMessage(int32_t level, const std::string& text) = 0;
  virtual void syncCurrentItem(const std::string& text) = 0;
  virtual int32_t syncConfirmOverwrite(const std::string& fileName) = 0;
  virtual void syncDiskListChanged() = 0;
  virtual void syncItemChanged(TVolumeItem* item) = 0;
  virtual void syncInfoMsg(const std::string& text, int32_t kind) = 0;
  virtual int32_t syncDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) = 0;
  virtual void syncStatistics(TRecoveryStatistic* stat) = 0;
  virtual void syncThreadFinished() = 0;
};
