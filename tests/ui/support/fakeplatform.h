#pragma once
// A platform service for window tests: time moves only when the test advances it, timers fire in due
// order, the screen and the Alt key are set by the test, and the font and print dialogs answer from a
// script.

#include <QFont>
#include <QRect>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "ui/views/platformservice.h"

class TFakePlatform : public TPlatformService {
public:
  class TFakeTimer : public TGuiTimer {
  public:
    TFakeTimer(TFakePlatform* owner, int32_t interval, bool singleShot)
        : Owner(owner), FInterval(interval), SingleShot(singleShot) {
      Owner->Timers.push_back(this);
    }
    ~TFakeTimer() override {
      auto& t = Owner->Timers;
      t.erase(std::remove(t.begin(), t.end(), this), t.end());
    }
    void SetInterval(int32_t ms) override { FInterval = ms; }
    int32_t Interval() const override { return FInterval; }
    void SetEnabled(bool enabled) override {
      FEnabled = enabled;
      if (enabled) Due = Owner->Now + std::max(1, FInterval);
    }
    bool Enabled() const override { return FEnabled; }
    TFakePlatform* Owner;
    int32_t FInterval;
    bool SingleShot;
    bool FEnabled = false;
    int64_t Due = 0;
  };

  int64_t Now = 0;
  QRect Screen{0, 0, 1280, 1024};
  bool Alt = false;
  std::deque<bool> FontAnswers, PrintAnswers;
  int FontAsked = 0, PrintAsked = 0;
  std::vector<TFakeTimer*> Timers;

  int64_t NowMs() override { return Now; }
  std::unique_ptr<TGuiTimer> CreateTimer(int32_t intervalMs, bool singleShot) override {
    return std::make_unique<TFakeTimer>(this, intervalMs, singleShot);
  }
  QRect AvailableScreenGeometry() override { return Screen; }
  bool AltKeyDown() override { return Alt; }
  uint64_t TotalMem = 8ull << 30, FreeMem = 3ull << 30, TotalSwap = 10ull << 30, FreeSwap = 5ull << 30;
  int64_t FreeBytes = 1ll << 40;
  std::vector<std::string> DiskFreeAsked;
  void MemoryStatus(uint64_t& tp, uint64_t& ap, uint64_t& tf, uint64_t& af) override {
    tp = TotalMem;
    ap = FreeMem;
    tf = TotalSwap;
    af = FreeSwap;
  }
  void DiskFree(const std::string& path, int64_t& total, int64_t& free) override {
    DiskFreeAsked.push_back(path);
    total = 2 * FreeBytes;
    free = FreeBytes;
  }
  bool ChooseFont(QFont&, QWidget*) override { return Next(FontAnswers, FontAsked); }
  bool ChoosePrinter(QPrinter&, QWidget*) override { return Next(PrintAnswers, PrintAsked); }

  // Moves the clock by ms, firing every tick that falls due on the way, earliest first.
  void Advance(int64_t ms) {
    const int64_t end = Now + ms;
    for (;;) {
      TFakeTimer* next = nullptr;
      for (TFakeTimer* t : Timers)
        if (t->FEnabled && t->Due <= end && (!next || t->Due < next->Due)) next = t;
      if (!next) break;
      Now = next->Due;
      if (next->SingleShot)
        next->FEnabled = false;
      else
        next->Due = Now + std::max(1, next->FInterval);
      if (next->OnTimer) RunGuarded("fake timer", next->OnTimer);
    }
    Now = end;
  }

private:
  static bool Next(std::deque<bool>& answers, int& asked) {
    ++asked;
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Installs the fake for the life of the object.
struct TFakePlatformScope {
  TFakePlatform Fake;
  TFakePlatformScope() { SetPlatformService(&Fake); }
  ~TFakePlatformScope() { SetPlatformService(nullptr); }
};
