// The worker thread: listener calls reach the window thread through the call queue, pause and resume,
// exceptions, log forwarding while both threads log, and the engine's destruction during a paused
// disk wipe.
// ctest-labels: engine-ops
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "../support/capture_sink.h"
#include "core/powermanagement.h"
#include "../support/tempdir.h"
#include "engine_fakes.h"
#include "ops_fakes.h"

namespace workers_test {
class WorkersTest : public OpsEngineTest {
protected:
  // Assigns the worker as the starters do, then starts it.
  template <typename T>
  T* Launch(T* worker) {
    engine->waitForActiveRecoveryThread();
    engine->setActiveThread(worker, worker);
    worker->start();
    return worker;
  }
  // A wipe of the disk, started with a pause asked for: answers it once it waits in that pause.
  TWipeDiskRecoveryThread* StartPausedWipe(TDisk* disk) {
    auto* worker = new TWipeDiskRecoveryThread(engine.get(), disk);
    engine->waitForActiveRecoveryThread();
    engine->setActiveThread(worker, worker);
    worker->requestPause();
    worker->start();
    return WaitUntilPaused(worker) ? worker : nullptr;
  }
  bool WaitUntilPaused(TRecoveryThread* worker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
    while (!worker->isPaused()) {
      MainThreadQueue().Drain();
      if (std::chrono::steady_clock::now() > end) return false;
      MainThreadQueue().WaitForWork(std::chrono::milliseconds(5));
    }
    return true;
  }
};

class TThrowingTool : public TRecoveryThread {
public:
  explicit TThrowingTool(TRecovery* engine) : TRecoveryThread(engine, "TThrowingTool") {}

protected:
  bool runOperation() override { throw std::runtime_error("device gone"); }
  bool keepsResult() const override { return true; }
};

class TLoggingWorker : public TRecoveryThread {
public:
  TLoggingWorker(TRecovery* engine, int lines) : TRecoveryThread(engine, "TLoggingWorker"), FLines(lines) {}

protected:
  bool runOperation() override {
    // Each line a text of its own: lines of one kind are written a bounded number of times per operation.
    for (int i = 0; i < FLines; ++i) Logger->Log(TLogLevel::INFO, "worker line " + std::to_string(i));
    return true;
  }

private:
  int FLines;
};

TEST_F(WorkersTest, ListenerCallsOfTheWorkerRunOnTheWindowThread) {
  UseSteppingClock();
  WriteFilledFile(dir / "disk.bin", 4 * 1048576, 1);
  TFileDisk disk(dir / "disk.bin", 512);
  TRecoveryThread* worker = engine->startWipeDisk(&disk);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(engine->getActiveThread(), worker);
  ASSERT_TRUE(DrainUntilDone(worker));
  EXPECT_TRUE(worker->getResult());
  EXPECT_EQ(listener.finished(), 1);
  EXPECT_FALSE(listener.Progress.empty());
  EXPECT_TRUE(listener.OnWindowThread);
  // The finished worker stays readable until the next start or the engine's end.
  EXPECT_EQ(engine->getActiveThread(), worker);
  engine->waitForActiveRecoveryThread();
  EXPECT_EQ(engine->getActiveThread(), nullptr);
  EXPECT_EQ(powerManagement.ActivityCount(), 0);
}

TEST_F(WorkersTest, AnExceptionIsCountedAndTheWindowStillHearsTheEnd) {
  const int64_t before = engine->FFatalErrorCounter;
  TRecoveryThread* worker = Launch(new TThrowingTool(engine.get()));
  ASSERT_TRUE(DrainUntilDone(worker));
  EXPECT_EQ(engine->FFatalErrorCounter, before + 1);
  EXPECT_EQ(listener.finished(), 1);
  EXPECT_FALSE(worker->getResult());
  EXPECT_TRUE(Capture->Contains("device gone"));
}

TEST_F(WorkersTest, PauseHoldsAtTheNextReportUntilResumed) {
  UseSteppingClock();
  WriteFilledFile(dir / "disk.bin", 4 * 1048576, 1);
  TFileDisk disk(dir / "disk.bin", 512);
  auto* worker = new TWipeDiskRecoveryThread(engine.get(), &disk);
  engine->waitForActiveRecoveryThread();
  engine->setActiveThread(worker, worker);
  // A resume without a pause must not make the next pause a no-op.
  worker->resume();
  worker->requestPause();
  worker->start();
  ASSERT_TRUE(WaitUntilPaused(worker));
  EXPECT_TRUE(listener.Progress.empty()) << "the report waits for the resume";
  EXPECT_EQ(disk.WrittenBlocks, 0);
  worker->resume();
  ASSERT_TRUE(DrainUntilDone(worker));
  EXPECT_TRUE(worker->getResult());
  EXPECT_FALSE(listener.Progress.empty());
}

// A cancel reaches a worker that waits in its pause without any resume: the pause ends for it, and the
// operation stops at that report.
TEST_F(WorkersTest, ACancelEndsAPauseWithoutAResume) {
  UseSteppingClock();
  WriteFilledFile(dir / "disk.bin", 4 * 1048576, 1);
  TFileDisk disk(dir / "disk.bin", 512);
  auto* worker = StartPausedWipe(&disk);
  ASSERT_TRUE(worker);
  worker->requestCancel();
  ASSERT_TRUE(DrainUntilDone(worker)) << "the paused worker never heard the cancel";
  EXPECT_FALSE(worker->getResult());
  EXPECT_LT(disk.WrittenBlocks, 4 * 2048) << "the wipe ran to its end";
}

// A thread that helps the worker (the checks of carved files beside a scan) holds while the worker is
// paused, goes on once it is resumed, and hears a cancel at once.
TEST_F(WorkersTest, AHelperHoldsWhileTheWorkerIsPausedAndHearsACancel) {
  EXPECT_TRUE(engine->holdWhilePaused()) << "no worker: nothing holds";
  UseSteppingClock();
  WriteFilledFile(dir / "disk.bin", 4 * 1048576, 1);
  TFileDisk disk(dir / "disk.bin", 512);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "resumed");
    auto* worker = StartPausedWipe(&disk);
    ASSERT_TRUE(worker);
    std::atomic<bool> entered{false}, released{false};
    bool answer = !cancel, heardRelease = false;
    std::thread helper([&] {
      entered = true;
      answer = engine->holdWhilePaused();
      heardRelease = released.load();
    });
    while (!entered) std::this_thread::yield();
    released = true;
    if (cancel)
      worker->requestCancel();
    else
      worker->resume();
    helper.join();
    EXPECT_TRUE(heardRelease) << "the helper went on while the worker was paused";
    EXPECT_EQ(answer, !cancel);
    ASSERT_TRUE(DrainUntilDone(worker));
    EXPECT_EQ(worker->getResult(), !cancel);
  }
}

TEST_F(WorkersTest, WorkerAndWindowLogTogetherWithoutDeadlock) {
  Logger->AddSink(std::make_unique<TCallbackLogSink>(
      TLogLevel::INFO, [this](TLogLevel level, const std::string& text) {
        engine->fireLogMessage(static_cast<int32_t>(level), text);
      }));
  std::atomic<bool> stop{false};
  std::thread third([&] {
    int i = 0;
    while (!stop) Logger->LogFmt(TLogLevel::INFO, "third line %d", i++);
  });
  const int lines = 20000;
  TRecoveryThread* worker = Launch(new TLoggingWorker(engine.get(), lines));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // only to catch a hang
  int windowLines = 0;
  while (!worker->isDone() && std::chrono::steady_clock::now() < end) {
    Logger->LogFmt(TLogLevel::INFO, "window line %d", windowLines++);
    MainThreadQueue().Drain();
  }
  stop = true;
  third.join();
  ASSERT_TRUE(worker->isDone());
  engine->waitForActiveRecoveryThread();
  int fromWorker = 0;
  {
    std::lock_guard<std::mutex> g(listener.Lock);
    for (const auto& l : listener.LogLines)
      if (l.find("worker line") != std::string::npos) ++fromWorker;
  }
  EXPECT_EQ(fromWorker, lines);
  Logger->WithSinks([](auto& sinks) { sinks.resize(1); });
}

TEST_F(WorkersTest, DestroyingTheEngineCancelsAPausedDiskWipe) {
  // Every third reading of the clock is 2 s past the last report: the first report comes after two
  // chunks have been written.
  TProgressPacer::SetClock([] {
    static std::atomic<int64_t> now{0};
    return now += 700;
  });
  const int64_t size = 64 * 1048576;
  WriteFilledFile(dir / "disk.bin", size, 0x5A);
  TFileDisk disk(dir / "disk.bin", 512);
  auto* worker = StartPausedWipe(&disk);
  ASSERT_TRUE(worker);
  const int64_t pausedAt = disk.WrittenBlocks * 512;
  EXPECT_EQ(pausedAt, 2 * 1048576);

  const auto begin = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(listener.finished(), 0) << "no listener call once the engine goes down";

  WriteFilledFile(dir / "expected.bin", size, 0x5A);
  std::string cmpOut;
  EXPECT_EQ(RunTool({"cmp", "-i", std::to_string(pausedAt), dir / "disk.bin", dir / "expected.bin"}, &cmpOut), 0)
      << cmpOut;
  EXPECT_EQ(powerManagement.ActivityCount(), 0);
}

// Holds its second write until the engine has begun to go down.
class TGatedDisk : public TFileDisk {
public:
  TGatedDisk(const std::string& path, TRecovery* engine) : TFileDisk(path, 512), Engine(engine) {}
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override {
    if (++Writes == 2) {
      Reached = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
      while (!Engine->FShuttingDown.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TFileDisk::writeBlocksImpl(first, count, buffer);
  }
  TRecovery* Engine;
  std::atomic<int> Writes{0};
  std::atomic<bool> Reached{false};
};

TEST_F(WorkersTest, DestroyingTheEngineStopsARunningDiskToolWithoutWaitingForItsNextReport) {
  TProgressPacer::SetClock([] { return int64_t{0}; });  // no report ever falls due by the clock
  const int64_t size = 16 * 1048576;
  WriteFilledFile(dir / "disk.bin", size, 0x5A);
  TGatedDisk disk(dir / "disk.bin", engine.get());
  TRecoveryThread* worker = engine->startWipeDisk(&disk);
  ASSERT_NE(worker, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
  while (!disk.Reached && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(disk.Reached);

  engine.reset();
  // The chunk in hand is finished; no further chunk follows.
  EXPECT_EQ(disk.WrittenBlocks, 2 * 2048);
  WriteFilledFile(dir / "expected.bin", size, 0x5A);
  EXPECT_EQ(RunTool({"cmp", "-i", std::to_string(2 * 1048576), dir / "disk.bin", dir / "expected.bin"}), 0);
  EXPECT_EQ(listener.finished(), 0);
}

// A folder whose listing holds the walk until the engine has begun to go down.
class TGateFolder : public TFakeItem {
public:
  TGateFolder(TVolume* volume, TRecovery* engine) : TFakeItem("gate", volume, true), Engine(engine) {}
  bool addChildren(int32_t, int32_t) override {
    Reached = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
    while (!Engine->FShuttingDown.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
  TRecovery* Engine;
  std::atomic<bool> Reached{false};
};

TEST_F(WorkersTest, DestroyingTheEngineEndsARunningSearchAtTheNextItem) {
  TTestVolume volume;
  TFakeItem root("root", &volume, true);
  auto* gate = new TGateFolder(&volume, engine.get());
  root.addChild(gate);
  for (int i = 0; i < 1000; ++i) root.add(new TFakeItem("match" + std::to_string(i), &volume, false));
  engine->setRootItem(&root);
  engine->startSearchItems("match");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
  while (!gate->Reached && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(gate->Reached);

  engine.reset();
  TVolumeItem* results = root.getChild(root.getChildCount(true) - 1, true);
  ASSERT_FALSE(results->ownsChildren());
  EXPECT_LE(results->getChildCount(true), 1u) << "the walk went on after the engine began to go down";
}

// A file whose data holds its second piece until the test lets go.
class THeldFile : public TFakeItem {
public:
  THeldFile(TVolume* volume, std::string data) : TFakeItem("held.bin", volume, false, std::move(data)) {}
  int32_t readData(int64_t offset, void* buffer, int32_t count) override {
    if (offset > 0 && !Held.exchange(true)) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
      while (!Released && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TFakeItem::readData(offset, buffer, count);
  }
  std::atomic<bool> Held{false}, Released{false};
};

// The cancel given in the progress window stops a save inside the file it writes: the next report
// answers "stop" at once, whatever the throttle of reports lets through to the window, and the part
// written is removed.
TEST_F(WorkersTest, ACancelStopsASaveInsideTheFileItWrites) {
  TTestVolume volume;
  THeldFile file(&volume, std::string(64 * 1048576, 'h'));
  engine->FSavePath = dir.Path;
  TVolumeItemList list;
  list.PushBack(&file);
  TRecoveryThread* worker = engine->startSave(list);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only to catch a hang
  while (!file.Held && std::chrono::steady_clock::now() < end) {
    MainThreadQueue().Drain();
    MainThreadQueue().WaitForWork(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(file.Held);
  worker->requestCancel();
  file.Released = true;
  ASSERT_TRUE(DrainUntilDone(worker));
  EXPECT_FALSE(fs::exists(dir / "held.bin")) << "the save wrote on to the end of the file";
  const TSaveParams& p = *engine->FSaveParams;
  ASSERT_EQ(p.FFailures.size(), 1u);
  EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::Cancelled);
  EXPECT_LT(p.FFailures[0].Done, p.FFailures[0].Size);
  EXPECT_EQ(p.FItemsProcessed, 0);
}

TEST_F(WorkersTest, ASecondStartFreesTheFirstWorker) {
  WriteFilledFile(dir / "disk.bin", 1048576, 1);
  TFileDisk disk(dir / "disk.bin", 512);
  TRecoveryThread* first = engine->startWipeDisk(&disk);
  ASSERT_TRUE(DrainUntilDone(first));
  EXPECT_EQ(engine->getActiveThread(), first);
  TRecoveryThread* second = engine->startRefreshDisk(&disk);
  EXPECT_EQ(engine->getActiveThread(), second);
  ASSERT_TRUE(DrainUntilDone(second));
  EXPECT_TRUE(second->getResult());
  EXPECT_EQ(listener.finished(), 2);
}

}  // namespace workers_test
