#pragma once
// The engine's worker thread: one per long operation, at most one at a time. It runs its operation on a
// thread with a 20 MiB stack (the item walks go 4096 levels deep), honours pause requests at its
// progress reports, and carries the engine's listener calls to the window thread through the
// main-thread call queue: each call travels as a closure with its own arguments and answer.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "engine/recoverylistener.h"

class TDisk;
class TRecovery;
class TTextReaderWriter;
class TVolumeItem;
class TVolumeItemList;

// True on the thread of an engine worker: what a worker logs is told apart from what other threads log
// meanwhile (the window listing disks, the thumbnail collector).
bool OnRecoveryWorkerThread();

class TRecoveryThread : public TBaseObject, public IRecoveryCallRelay {
public:
  static constexpr size_t kStackSize = 20971520;

  // Keeps the machine awake until the operation has finished; the thread starts with start().
  explicit TRecoveryThread(TRecovery* engine, const char* className = "TRecoveryThread");
  // Joins the platform thread.
  ~TRecoveryThread() override;

  // Starts the platform thread. When that fails the worker counts as finished at once.
  bool start();
  void join();

  // Window thread: honoured at the next progress report that reaches the window.
  void requestPause();
  void resume();
  // True while the worker waits in a pause.
  bool isPaused();
  // Window thread: the next progress report stops the operation; a pause ends so that it can come.
  void requestCancel();
  bool isDone() const { return FDone.load(); }
  // The Boolean answer of a disk tool; false for the other operations and after an exception.
  bool getResult() const { return FResult.load(); }
  TRecovery* engine() const { return FEngine; }

  // IRecoveryCallRelay: the engine's listener wrappers call these on the worker's own thread.
  bool isRelayThread() const override;
  bool cancelRequested() const override { return FCancelRequested.load(); }
  bool holdWhilePaused() override;
  bool syncProgress(double percent) override;
  void syncLogMessage(int32_t level, const std::string& text) override;
  void syncCurrentItem(const std::string& text) override;
  int32_t syncConfirmOverwrite(const std::string& fileName) override;
  void syncDiskListChanged() override;
  void syncItemChanged(TVolumeItem* item) override;
  void syncInfoMsg(const std::string& text, int32_t kind) override;
  int32_t syncDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) override;
  void syncStatistics(TRecoveryStatistic* stat) override;
  // RecoveryThreadFinished: ends the keep-awake state and tells the window.
  void syncThreadFinished() override;

protected:
  // The operation; a disk tool answers its success, the others true.
  virtual bool runOperation() = 0;
  virtual bool keepsResult() const { return false; }
  // Log line of an exception that escaped the operation.
  virtual std::string exceptionText(const std::string& message) const { return message; }
  virtual void afterDone() {}

  TRecovery* FEngine;

private:
  static void* ThreadEntry(void* self);
  void Execute();
  // Runs the call on the window thread and waits for it, unless the engine is going down.
  void syncCall(const std::function<void(IRecoveryEventListener*)>& call);
  void waitWhilePaused();
  void signalPauseEvent();

  std::mutex FPauseLock;
  std::condition_variable FPauseChanged;
  bool FPauseEvent = false;
  bool FPaused = false;
  std::atomic<bool> FDone{false};
  std::atomic<bool> FResult{false};
  std::atomic<bool> FPauseRequested{false};
  std::atomic<bool> FCancelRequested{false};
  std::atomic<std::thread::id> FThreadId{};
  pthread_t FThread{};
  bool FStarted = false;
  bool FJoined = false;
};

class TScanRecoveryThread : public TRecoveryThread {
public:
  explicit TScanRecoveryThread(TRecovery* engine) : TRecoveryThread(engine, "TScanRecoveryThread") {}

protected:
  bool runOperation() override;
  std::string exceptionText(const std::string& message) const override;
  void afterDone() override;
};

// The item workers copy the selection: the caller's list may go before the worker ends.
class TSaveRecoveryThread : public TRecoveryThread {
public:
  TSaveRecoveryThread(TRecovery* engine, const TVolumeItemList& items);

protected:
  bool runOperation() override;

private:
  std::vector<TVolumeItem*> FItems;
};

class TCreateFolderReportRecoveryThread : public TRecoveryThread {
public:
  TCreateFolderReportRecoveryThread(TRecovery* engine, const TVolumeItemList& list, TTextReaderWriter* writer,
                                    std::string title, std::string footer, bool html);

protected:
  bool runOperation() override;

private:
  std::vector<TVolumeItem*> FItems;
  TTextReaderWriter* FWriter;
  std::string FTitle;
  std::string FFooter;
  bool FHtml;
};

class TWipeRecoveryThread : public TRecoveryThread {
public:
  TWipeRecoveryThread(TRecovery* engine, const TVolumeItemList& items);

protected:
  bool runOperation() override;

private:
  std::vector<TVolumeItem*> FItems;
};

class TSearchItemsThread : public TRecoveryThread {
public:
  TSearchItemsThread(TRecovery* engine, std::string pattern)
      : TRecoveryThread(engine, "TSearchItemsThread"), FPattern(std::move(pattern)) {}

protected:
  bool runOperation() override;

private:
  std::string FPattern;
};

// The disk-tool workers keep their operation's answer.
class TDiskToolRecoveryThread : public TRecoveryThread {
public:
  TDiskToolRecoveryThread(TRecovery* engine, TDisk* disk, TDisk* second, std::string fileName, const char* className)
      : TRecoveryThread(engine, className), FDisk(disk), FSecondDisk(second), FFileName(std::move(fileName)) {}
  // What the tool worked on, for the window that tells its end.
  TDisk* Disk() const { return FDisk; }
  TDisk* SecondDisk() const { return FSecondDisk; }
  const std::string& FileName() const { return FFileName; }

protected:
  bool keepsResult() const override { return true; }

  TDisk* FDisk;
  TDisk* FSecondDisk;
  std::string FFileName;
};

class TCreateImageRecoveryThread : public TDiskToolRecoveryThread {
public:
  TCreateImageRecoveryThread(TRecovery* engine, TDisk* disk, std::string fileName)
      : TDiskToolRecoveryThread(engine, disk, nullptr, std::move(fileName), "TCreateImageRecoveryThread") {}

protected:
  bool runOperation() override;
};

class TRestoreImageRecoveryThread : public TDiskToolRecoveryThread {
public:
  TRestoreImageRecoveryThread(TRecovery* engine, TDisk* disk, std::string fileName)
      : TDiskToolRecoveryThread(engine, disk, nullptr, std::move(fileName), "TRestoreImageRecoveryThread") {}

protected:
  bool runOperation() override;
};

class TCopyDiskRecoveryThread : public TDiskToolRecoveryThread {
public:
  TCopyDiskRecoveryThread(TRecovery* engine, TDisk* source, TDisk* destination)
      : TDiskToolRecoveryThread(engine, source, destination, "", "TCopyDiskRecoveryThread") {}

protected:
  bool runOperation() override;
};

class TRefreshDiskRecoveryThread : public TDiskToolRecoveryThread {
public:
  TRefreshDiskRecoveryThread(TRecovery* engine, TDisk* disk)
      : TDiskToolRecoveryThread(engine, disk, nullptr, "", "TRefreshDiskRecoveryThread") {}

protected:
  bool runOperation() override;
};

class TCleanupDiskRecoveryThread : public TDiskToolRecoveryThread {
public:
  TCleanupDiskRecoveryThread(TRecovery* engine, TDisk* disk)
      : TDiskToolRecoveryThread(engine, disk, nullptr, "", "TCleanupDiskRecoveryThread") {}

protected:
  bool runOperation() override;
};

class TWipeDiskRecoveryThread : public TDiskToolRecoveryThread {
public:
  TWipeDiskRecoveryThread(TRecovery* engine, TDisk* disk)
      : TDiskToolRecoveryThread(engine, disk, nullptr, "", "TWipeDiskRecoveryThread") {}

protected:
  bool runOperation() override;
};
