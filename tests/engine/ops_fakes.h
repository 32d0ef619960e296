#pragma once
// Doubles for the worker, item-operation and disk-tool tests: a writable disk over a file with chosen
// unreadable and refused blocks, a listener that records and answers, and a clock that makes every
// paced step a progress report.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/mainthreadqueue.h"
#include "engine/progresspacer.h"
#include "engine/recovery.h"
#include "engine/recoverylistener.h"
#include "engine/recoverythreads.h"
#include "storage/disks.h"
#include "tests/support/capture_sink.h"
#include "tests/support/filedisk.h"
#include "tests/support/tempdir.h"

// Writes size bytes of seeded random data.
inline void WriteRandomFile(const std::string& path, int64_t size, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> buf(1 << 20);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (int64_t done = 0; done < size;) {
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&buf[i], &v, 8);
    }
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(buf.size()), size - done);
    if (::write(fd, buf.data(), static_cast<size_t>(n)) != n) break;
    done += n;
  }
  ::close(fd);
}

inline void WriteFilledFile(const std::string& path, int64_t size, uint8_t value) {
  std::vector<uint8_t> buf(1 << 20, value);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (int64_t done = 0; done < size;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(buf.size()), size - done);
    if (::write(fd, buf.data(), static_cast<size_t>(n)) != n) break;
    done += n;
  }
  ::close(fd);
}

// A listener that records what reaches it, where, and answers as told.
class TOpsListener : public IRecoveryEventListener {
public:
  bool RecoveryProgress(double percent) override {
    std::lock_guard<std::mutex> g(Lock);
    Progress.push_back(percent);
    OnWindowThread = OnWindowThread && MainThreadQueue().IsMainThread();
    return ProgressAnswer ? ProgressAnswer(percent) : true;
  }
  void RecoveryLogMessage(int32_t, const std::string& text) override {
    std::lock_guard<std::mutex> g(Lock);
    LogLines.push_back(text);
  }
  void RecoveryThreadFinished(TRecoveryThread*) override {
    std::lock_guard<std::mutex> g(Lock);
    ++Finished;
    OnWindowThread = OnWindowThread && MainThreadQueue().IsMainThread();
  }
  void RecoveryCurrentItem(const std::string&) override {}
  int32_t RecoveryConfirmOverwrite(const std::string&) override {
    std::lock_guard<std::mutex> g(Lock);
    ++OverwriteQuestions;
    return OverwriteAnswer;
  }
  void diskListChanged() override {}
  void RecoveryItemChanged(TVolumeItem*) override {}
  std::string RecoveryTranslate(const std::string& key) override {
    auto it = Texts.find(key);
    return it == Texts.end() ? key : it->second;
  }
  void RecoveryInfoMsg(const std::string& text, int32_t) override {
    std::lock_guard<std::mutex> g(Lock);
    InfoMessages.push_back(text);
  }
  int32_t RecoveryDiskFull(int64_t needed, int64_t free, const std::string& path) override {
    std::lock_guard<std::mutex> g(Lock);
    DiskFullQuestions.emplace_back(needed, path);
    DiskFullFreeBytes.push_back(free);
    return DiskFullAnswer ? DiskFullAnswer() : 1;
  }
  void RecoveryStatistics(TRecoveryStatistic*) override {}

  int finished() {
    std::lock_guard<std::mutex> g(Lock);
    return Finished;
  }

  std::mutex Lock;
  std::function<bool(double)> ProgressAnswer;
  // 0: go on (in the folder FSavePath names by then); 1: stop. Unset: stop.
  std::function<int32_t()> DiskFullAnswer;
  std::vector<std::pair<int64_t, std::string>> DiskFullQuestions;
  std::vector<int64_t> DiskFullFreeBytes;
  std::map<std::string, std::string> Texts;
  std::vector<double> Progress;
  std::vector<std::string> LogLines;
  std::vector<std::string> InfoMessages;
  int Finished = 0;
  int OverwriteQuestions = 0;
  int32_t OverwriteAnswer = 1;
  bool OnWindowThread = true;
};

// Every paced check is a report: each reading of the clock is 2 s after the previous one.
inline void UseSteppingClock() {
  TProgressPacer::SetClock([] {
    static std::atomic<int64_t> now{0};
    return now += 2000;
  });
}

// Drains the call queue on this (window) thread until the worker is done; false on a hang.
inline bool DrainUntilDone(TRecoveryThread* worker, int maxSeconds = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  while (!worker->isDone()) {
    MainThreadQueue().Drain();
    if (std::chrono::steady_clock::now() > end) return false;
    MainThreadQueue().WaitForWork(std::chrono::milliseconds(10));
  }
  MainThreadQueue().Drain();
  return true;
}

// A thread that logs through the global logger for as long as it lives, so that every operation runs
// while a second thread logs (the race detector build checks the hand-offs under that load).
class TBackgroundLogger {
public:
  TBackgroundLogger()
      : FThread([this] {
          for (int i = 0; !FStop.load(); ++i) {
            Logger->LogFmt(TLogLevel::INFO, "background line %d", i);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TBackgroundLogger() {
    FStop = true;
    FThread.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Runs a program by argument vector; answers its exit status and its standard output.
inline int RunTool(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  // Built before the fork: other threads may hold the allocator's lock at that moment.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An engine with a recording listener, the real progress clock and a second thread that keeps logging.
class OpsEngineTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    Logger->Level = TLogLevel::INFO;
    TProgressPacer::SetClock({});
    engine = std::make_unique<TRecovery>();
    engine->FListener = &listener;
    background = std::make_unique<TBackgroundLogger>();
  }
  void TearDown() override {
    background.reset();
    engine.reset();
    MainThreadQueue().Drain();
    TProgressPacer::SetClock({});
    LoggedTest::TearDown();
  }
  TTempDir dir;
  TOpsListener listener;
  std::unique_ptr<TRecovery> engine;
  std::unique_ptr<TBackgroundLogger> background;
};
