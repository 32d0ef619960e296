#pragma once
// A sink that keeps every line it receives, and a fixture that installs a fresh global logger with it.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/logging.h"

class TCaptureSink : public TLogSink {
public:
  explicit TCaptureSink(TLogLevel level = TLogLevel::DEBUG2) : TLogSink(level, "TCaptureSink") {}
  void WriteMessage(TLogLevel level, const std::string& text) override {
    std::lock_guard<std::mutex> g(FMutex);
    Lines.push_back(text);
    Levels.push_back(level);
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> g(FMutex);
    return Lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FMutex);
    Lines.clear();
    Levels.clear();
  }
  bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> g(FMutex);
    for (auto& l : Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // The lines holding part from line `from` on, counted without copying the log (a wait asks this
  // often); from is moved past the last line, so that the next call reads only the lines come since.
  int CountSince(const std::string& part, size_t& from) {
    std::lock_guard<std::mutex> g(FMutex);
    int n = 0;
    for (size_t i = from; i < Lines.size(); ++i)
      if (Lines[i].find(part) != std::string::npos) ++n;
    from = Lines.size();
    return n;
  }
  std::vector<std::string> Lines;
  std::vector<TLogLevel> Levels;

private:
  std::mutex FMutex;
};

// Gives each test its own global logger at the chosen level with one capturing sink.
class LoggedTest : public ::testing::Test {
protected:
  void SetUp() override { InstallLogger(TLogLevel::DEBUG2); }
  void TearDown() override {
    delete Logger;
    Logger = nullptr;
  }
  void InstallLogger(TLogLevel level) {
    delete Logger;
    Logger = new TLogger();
    auto sink = std::make_unique<TCaptureSink>(level);
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
    Logger->Level = level;
  }
  TCaptureSink* Capture = nullptr;
};
