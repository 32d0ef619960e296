/*
 * Runs each long engine operation on a platform thread of its own and relays the operation's
 * listener calls to the window thread. Every TRecovery starter first waits out and deletes any
 * earlier worker, then Launch registers the new one as active and starts it. ThreadEntry marks the
 * thread and calls Execute, which runs the subclass's runOperation, catches what escapes it, fires
 * the finished event, sets FDone and wakes the main-thread queue. Pause and cancel meet the worker
 * through FPauseLock, FPauseChanged and the flags they guard, while waitForActiveRecoveryThread
 * drains the queue until FDone is set, then joins and deletes the worker.
 */
#include "engine/recoverythreads.h"

#include <chrono>
#include <exception>

#include "core/mainthreadqueue.h"
#include "core/powermanagement.h"
#include "engine/recovery.h"
#include "engine/volumes.h"

using enum TLogLevel;

namespace {
// Only the pointers are copied, not the items they point to, so the items are still used by the
// worker later.
std::vector<TVolumeItem*> CopyItems(const TVolumeItemList& list) {
  std::vector<TVolumeItem*> items;
  for (TVolumeItem* item : list) items.push_back(item);
  return items;
}

// Rebuilds a list on the worker's thread, in the same order as the pointers taken at construction.
void FillList(TVolumeItemList& list, const std::vector<TVolumeItem*>& items) {
  for (TVolumeItem* item : items) list.PushBack(item);
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// The worker

TRecoveryThread::TRecoveryThread(TRecovery* engine, const char* className) : TBaseObject(className), FEngine(engine) {
  if (Logger) Logger->Log(INFO, "TRecoveryThread.Create");
  // Started on the thread that builds the worker; syncThreadFinished is where this file stops the
  // activity again.
  powerManagement.StartActivity();
  stopOSUpdater();
  if (Logger) Logger->Log(INFO, "powerManagement.StartActivity / stopOSUpdater: done");
}

TRecoveryThread::~TRecoveryThread() { join(); }

bool TRecoveryThread::start() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // kStackSize is 20971520 bytes, 20 × 1024 × 1024; the attribute object may be destroyed once
  // pthread_create has used it.
  pthread_attr_setstacksize(&attr, kStackSize);
  const int rc = pthread_create(&FThread, &attr, &TRecoveryThread::ThreadEntry, this);
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    FStarted = true;
    return true;
  }
  // Without a thread the operation never runs; the window still hears that it ended.
  LogFmt(ERROR, "could not start the worker thread (error %d)", rc);
  FEngine->fireRecoveryThreadFinishedEvent();
  // These steps mirror the end of Execute: without FDone, waitForActiveRecoveryThread would loop
  // on isDone() forever for a thread that never ran.
  FDone = true;
  MainThreadQueue().Wake();
  return false;
}

void TRecoveryThread::join() {
  // FStarted is false after a failed start, so nothing is joined; FJoined turns a second call,
  // such as the destructor's after waitForActiveRecoveryThread has joined, into a no-op.
  if (!FStarted || FJoined) return;
  pthread_join(FThread, nullptr);
  FJoined = true;
}

namespace {
// Set only by ThreadEntry, so it is true just on threads that run a worker.
thread_local bool OnWorkerThread = false;
}  // namespace

bool OnRecoveryWorkerThread() { return OnWorkerThread; }

void* TRecoveryThread::ThreadEntry(void* self) {
  auto* worker = static_cast<TRecoveryThread*>(self);
  OnWorkerThread = true;
  // Stored before Execute so that isRelayThread, called from inside the operation, knows this
  // thread; until then FThreadId holds the default id, which matches no running thread.
  worker->FThreadId = std::this_thread::get_id();
  worker->Execute();
  return nullptr;
}

void TRecoveryThread::Execute() {
  // Only the disk-tool workers keep a result; for the others FResult stays false.
  if (keepsResult()) FResult = false;
  // A message of one kind is written a bounded number of times per operation.
  if (Logger) Logger->BeginOperation();
  // An exception from runOperation leaves FResult false, raises the engine's fatal error count and
  // is logged with the subclass's exceptionText; the finishing steps below still run.
  try {
    const bool answer = runOperation();
    if (keepsResult()) FResult = answer;
  } catch (const std::exception& e) {
    FEngine->incFatalErrorCounter();
    if (Logger) Logger->LogFmt(ERROR, "%s", exceptionText(e.what()));
  } catch (...) {
    FEngine->incFatalErrorCounter();
    if (Logger) Logger->LogFmt(ERROR, "%s", exceptionText("unknown exception"));
  }
  // The operation's counts are written; what the window lists of its results from here on counts as an
  // operation of its own, until the next begins.
  if (Logger) Logger->BeginOperation();
  // Fired before FDone is set: once FDone is true, waitForActiveRecoveryThread stops draining the
  // queue, so any call this event sends through it must come first.
  FEngine->fireRecoveryThreadFinishedEvent();
  FDone = true;
  MainThreadQueue().Wake();
  // Runs after FDone, when the waiting thread may already be in join, so it must not wait on the
  // window thread.
  afterDone();
}

// True only on the worker's own thread once ThreadEntry has stored its id.
bool TRecoveryThread::isRelayThread() const { return FThreadId.load() == std::this_thread::get_id(); }

// ---------------------------------------------------------------------------------------------------
// Pause

void TRecoveryThread::requestPause() {
  std::lock_guard<std::mutex> guard(FPauseLock);
  // A resume without a pause must not leave the event set, or this pause would not hold.
  FPauseEvent = false;
  // Set under the same lock as the cleared event, so the worker never sees the request together
  // with a stale event.
  FPauseRequested = true;
}

// Leaves FPauseRequested alone: the worker clears the request itself when it leaves
// waitWhilePaused.
void TRecoveryThread::resume() { signalPauseEvent(); }

void TRecoveryThread::requestCancel() {
  // Set before the event, so a worker woken from its pause already sees the cancel.
  FCancelRequested = true;
  signalPauseEvent();
}

void TRecoveryThread::signalPauseEvent() {
  {
    std::lock_guard<std::mutex> guard(FPauseLock);
    FPauseEvent = true;
  }
  // Notified after the lock is released; both waits test their predicate under the lock, so no
  // wake-up is lost.
  FPauseChanged.notify_all();
}

bool TRecoveryThread::isPaused() {
  std::lock_guard<std::mutex> guard(FPauseLock);
  return FPaused;
}

void TRecoveryThread::waitWhilePaused() {
  // Without a pending request the worker pays only this atomic load, no lock.
  if (!FPauseRequested.load()) return;
  std::unique_lock<std::mutex> lock(FPauseLock);
  // Example: requestPause, then the worker reaches a report and waits here with FPaused true;
  // resume or requestCancel sets the event, the wait returns and the three flags are cleared, so
  // the next pause starts fresh.
  FPaused = true;
  FPauseChanged.wait(lock, [this] { return FPauseEvent; });
  FPaused = false;
  FPauseEvent = false;
  // A thread in holdWhilePaused woken by the same notify finds either the event still set or the
  // request cleared, so it leaves its wait in both cases.
  FPauseRequested = false;
}

bool TRecoveryThread::holdWhilePaused() {
  // On the worker this is the ordinary pause wait; the answer says whether the operation may go
  // on.
  if (isRelayThread()) {
    waitWhilePaused();
    return !FCancelRequested.load();
  }
  // Other threads only wait for the worker's pause to end: they never set FPaused or clear a flag.
  if (FPauseRequested.load()) {
    // The worker clears the request once it resumes, which always follows the event that wakes this wait.
    std::unique_lock<std::mutex> lock(FPauseLock);
    FPauseChanged.wait(lock, [this] { return !FPauseRequested.load() || FPauseEvent || FCancelRequested.load(); });
  }
  // False once cancel has been asked for, with or without a pause.
  return !FCancelRequested.load();
}

// ---------------------------------------------------------------------------------------------------
// Marshalled listener calls

void TRecoveryThread::syncCall(const std::function<void(IRecoveryEventListener*)>& call) {
  TRecovery* engine = FEngine;
  // Skipping the call leaves the caller's default answer as it stands.
  if (engine->FShuttingDown.load()) return;
  // The closure checks again on the window thread: the engine may have begun to go down meanwhile.
  MainThreadQueue().Call([engine, &call] {
    if (engine->FShuttingDown.load()) return;
    // With no listener set nothing runs, and the default answer stays as well.
    if (IRecoveryEventListener* listener = engine->FListener) call(listener);
  });
}

bool TRecoveryThread::syncProgress(double percent) {
  // A pause is honoured here, on the worker, before the report goes to the window.
  waitWhilePaused();
  if (FEngine->FShuttingDown.load()) {
    // The worker marks its own parameters cancelled here, as waitForActiveRecoveryThread's note
    // requires, and answers false.
    FEngine->cancelForShutdown();
    return false;
  }
  bool answer = true;
  syncCall([&](IRecoveryEventListener* l) { answer = l->RecoveryProgress(percent); });
  // Checked again, since shutdown may begin while the window thread runs the call.
  if (FEngine->FShuttingDown.load()) {
    FEngine->cancelForShutdown();
    return false;
  }
  return answer;
}

void TRecoveryThread::syncLogMessage(int32_t level, const std::string& text) {
  TRecovery* engine = FEngine;
  if (engine->FShuttingDown.load()) return;
  // Posted without waiting: the logger may be holding its lock around this call.
  MainThreadQueue().Post([engine, level, text] {
    // The closure holds its own copies of level and text, since the caller's string may be gone
    // when it runs; the shutdown check is repeated as in syncCall.
    if (engine->FShuttingDown.load()) return;
    if (IRecoveryEventListener* listener = engine->FListener) listener->RecoveryLogMessage(level, text);
  });
}

void TRecoveryThread::syncCurrentItem(const std::string& text) {
  syncCall([&](IRecoveryEventListener* l) { l->RecoveryCurrentItem(text); });
}

int32_t TRecoveryThread::syncConfirmOverwrite(const std::string& fileName) {
  // This default stands when syncCall skips the call, during shutdown or with no listener.
  int32_t answer = 3;  // cancel when nobody answers
  syncCall([&](IRecoveryEventListener* l) { answer = l->RecoveryConfirmOverwrite(fileName); });
  return answer;
}

void TRecoveryThread::syncDiskListChanged() {
  syncCall([](IRecoveryEventListener* l) { l->diskListChanged(); });
}

void TRecoveryThread::syncItemChanged(TVolumeItem* item) {
  // Only the pointer travels; the window thread uses the item while the worker waits in syncCall.
  syncCall([item](IRecoveryEventListener* l) { l->RecoveryItemChanged(item); });
}

void TRecoveryThread::syncInfoMsg(const std::string& text, int32_t kind) {
  syncCall([&](IRecoveryEventListener* l) { l->RecoveryInfoMsg(text, kind); });
}

int32_t TRecoveryThread::syncDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) {
  // As with the overwrite question, the default stands when the call is skipped.
  int32_t answer = 1;  // cancel when nobody answers
  syncCall([&](IRecoveryEventListener* l) { answer = l->RecoveryDiskFull(neededBytes, freeBytes, path); });
  return answer;
}

void TRecoveryThread::syncStatistics(TRecoveryStatistic* stat) {
  syncCall([stat](IRecoveryEventListener* l) { l->RecoveryStatistics(stat); });
}

void TRecoveryThread::syncThreadFinished() {
  if (Logger) Logger->Log(INFO, "TRecoveryThread.RecoveryThreadFinished: powerManagement.StopActivity...");
  // Ends the keep-awake state the constructor began, before the window is told.
  powerManagement.StopActivity();
  if (Logger) Logger->Log(INFO, "done");
  // The listener receives the worker itself, still alive; it is deleted in
  // waitForActiveRecoveryThread after the join.
  syncCall([this](IRecoveryEventListener* l) { l->RecoveryThreadFinished(this); });
}

// ---------------------------------------------------------------------------------------------------
// The operations

bool TScanRecoveryThread::runOperation() {
  // The scan answers true whatever it finds; keepsResult stays false, so FResult is not touched.
  FEngine->doScan();
  return true;
}

std::string TScanRecoveryThread::exceptionText(const std::string& message) const {
  return "TScanRecoveryThread exception: " + message;
}

void TScanRecoveryThread::afterDone() {
  if (Logger) Logger->Log(INFO, "TScanRecoveryThread.execute - end of life");
}

TSaveRecoveryThread::TSaveRecoveryThread(TRecovery* engine, const TVolumeItemList& items)
    : TRecoveryThread(engine, "TSaveRecoveryThread"), FItems(CopyItems(items)) {}

bool TSaveRecoveryThread::runOperation() {
  // Built afresh on each run; doSave sees only the selection taken at construction.
  TVolumeItemList list;
  FillList(list, FItems);
  FEngine->doSave(list);
  return true;
}

TCreateFolderReportRecoveryThread::TCreateFolderReportRecoveryThread(TRecovery* engine, const TVolumeItemList& list,
                                                                     TTextReaderWriter* writer, std::string title,
                                                                     std::string footer, bool html)
    : TRecoveryThread(engine, "TCreateFolderReportRecoveryThread"),
      FItems(CopyItems(list)),
      FWriter(writer),
      FTitle(std::move(title)),
      FFooter(std::move(footer)),
      FHtml(html) {}

bool TCreateFolderReportRecoveryThread::runOperation() {
  TVolumeItemList list;
  FillList(list, FItems);
  // FWriter is a raw pointer kept from construction, so the writer must still exist when this
  // runs.
  FEngine->doCreateFolderReport(list, FWriter, FTitle, FFooter, FHtml);
  return true;
}

TWipeRecoveryThread::TWipeRecoveryThread(TRecovery* engine, const TVolumeItemList& items)
    : TRecoveryThread(engine, "TWipeRecoveryThread"), FItems(CopyItems(items)) {}

bool TWipeRecoveryThread::runOperation() {
  TVolumeItemList list;
  FillList(list, FItems);
  // Like save, the wipe works on the selection copied at construction.
  FEngine->doWipe(list);
  return true;
}

bool TSearchItemsThread::runOperation() {
  // The pattern is the worker's own copy, moved in at construction.
  FEngine->doSearchItems(FPattern);
  return true;
}

// Each disk tool returns its operation's answer, which Execute stores in FResult because
// keepsResult is true for these workers.
bool TCreateImageRecoveryThread::runOperation() { return FEngine->doCreateImageFile(FDisk, FFileName); }
bool TRestoreImageRecoveryThread::runOperation() { return FEngine->doRestoreImageFile(FDisk, FFileName); }
// The source travels as FDisk and the destination as FSecondDisk.
bool TCopyDiskRecoveryThread::runOperation() { return FEngine->doCopyDisk(FDisk, FSecondDisk); }
bool TRefreshDiskRecoveryThread::runOperation() { return FEngine->doRefreshDisk(FDisk); }
bool TCleanupDiskRecoveryThread::runOperation() { return FEngine->doCleanupDisk(FDisk); }
bool TWipeDiskRecoveryThread::runOperation() { return FEngine->doWipeDisk(FDisk); }

// ---------------------------------------------------------------------------------------------------
// The engine's side: starters and the wait

namespace {
// The worker is assigned before it runs, so its first listener call finds it as the active thread.
TRecoveryThread* Launch(TRecovery* engine, TRecoveryThread* worker) {
  engine->setActiveThread(worker, worker);
  worker->start();
  // A failed start leaves the worker registered as active, with isDone true, so the next wait
  // still joins and frees it.
  return engine->getActiveThread();
}
}  // namespace

TRecoveryThread* TRecovery::startScan() {
  // Waiting first keeps at most one worker running and frees the one before.
  waitForActiveRecoveryThread();
  return Launch(this, new TScanRecoveryThread(this));
}

TRecoveryThread* TRecovery::startSave(const TVolumeItemList& items) {
  waitForActiveRecoveryThread();
  return Launch(this, new TSaveRecoveryThread(this, items));
}

TRecoveryThread* TRecovery::startCreateFolderReport(const TVolumeItemList& list, TTextReaderWriter* writer,
                                                    const std::string& title, const std::string& footer, bool html) {
  waitForActiveRecoveryThread();
  return Launch(this, new TCreateFolderReportRecoveryThread(this, list, writer, title, footer, html));
}

TRecoveryThread* TRecovery::startWipe(const TVolumeItemList& items) {
  waitForActiveRecoveryThread();
  return Launch(this, new TWipeRecoveryThread(this, items));
}

TRecoveryThread* TRecovery::startSearchItems(const std::string& pattern) {
  waitForActiveRecoveryThread();
  return Launch(this, new TSearchItemsThread(this, pattern));
}

TRecoveryThread* TRecovery::startCreateImageFile(TDisk* disk, const std::string& fileName) {
  waitForActiveRecoveryThread();
  return Launch(this, new TCreateImageRecoveryThread(this, disk, fileName));
}

TRecoveryThread* TRecovery::startRestoreImageFile(TDisk* disk, const std::string& fileName) {
  waitForActiveRecoveryThread();
  return Launch(this, new TRestoreImageRecoveryThread(this, disk, fileName));
}

TRecoveryThread* TRecovery::startCopyDisk(TDisk* source, TDisk* destination) {
  waitForActiveRecoveryThread();
  return Launch(this, new TCopyDiskRecoveryThread(this, source, destination));
}

TRecoveryThread* TRecovery::startRefreshDisk(TDisk* disk) {
  waitForActiveRecoveryThread();
  return Launch(this, new TRefreshDiskRecoveryThread(this, disk));
}

TRecoveryThread* TRecovery::startCleanupDisk(TDisk* disk) {
  waitForActiveRecoveryThread();
  return Launch(this, new TCleanupDiskRecoveryThread(this, disk));
}

TRecoveryThread* TRecovery::startWipeDisk(TDisk* disk) {
  waitForActiveRecoveryThread();
  return Launch(this, new TWipeDiskRecoveryThread(this, disk));
}

void TRecovery::cancelForShutdown() {
  // Sets the engine's flag and those of the four parameter objects; this file calls it only from
  // syncProgress, on the worker's own thread.
  cancelOperation = true;
  FSaveParams->cancelOperation = true;
  FWipeParams->cancelOperation = true;
  FSizeParams->cancelOperation = true;
  scanParams->cancelOperation = true;
}

void TRecovery::waitForActiveRecoveryThread(bool shuttingDown) {
  Log(INFO, "waitForActiveRecoveryThread");
  TRecoveryThread* worker = getActiveThread();
  // With no active worker there is nothing to wait for, and FShuttingDown is left unchanged even
  // when shuttingDown is true.
  if (!worker) return;
  Log(INFO, "Waiting for active recovery thread to finish");
  // The worker marks its parameter objects cancelled itself, at its next progress report: writing
  // them from here would race with the walks that read them.
  if (shuttingDown) FShuttingDown = true;
  // A paused worker would otherwise never reach its next report, to finish or, in shutdown, to
  // cancel itself.
  worker->resume();
  TMainThreadQueue& queue = MainThreadQueue();
  // The loop keeps the main-thread queue running while this thread waits, so the worker's syncCall
  // waits get answered; the second isDone check avoids a needless 10 ms sleep, and Execute's Wake
  // cuts that sleep short.
  while (!worker->isDone()) {
    queue.Drain();
    if (worker->isDone()) break;
    queue.WaitForWork(std::chrono::milliseconds(10));
  }
  // FDone is already set, so the join waits only for the thread's last steps, afterDone included.
  worker->join();
  // Log lines the worker posted after its last blocking call.
  queue.Drain();
  Log(INFO, "active recovery thread finished");
  // Cleared before the delete so the engine never holds a freed worker.
  setActiveThread(nullptr, nullptr);
  delete worker;
}
