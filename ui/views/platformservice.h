#pragma once
// The window system's clock, timers, screen and keyboard, and the font and print dialogs, behind one
// interface beside the dialog service: tests drive the time and answer the dialogs from a script.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QRect>

class QFont;
class QPrinter;
class QWidget;

// A window timer. Its tick runs OnTimer on the window thread; an exception from it is logged and
// goes no further.
class TGuiTimer {
public:
  virtual ~TGuiTimer() = default;
  virtual void SetInterval(int32_t milliseconds) = 0;
  virtual int32_t Interval() const = 0;
  // Enabling (again) starts a full period from now.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  std::function<void()> OnTimer;
};

class TPlatformService {
public:
  virtual ~TPlatformService() = default;
  // A steady clock in milliseconds, the one the timers follow.
  virtual int64_t NowMs() = 0;
  // Disabled until SetEnabled(true); a single-shot timer disables itself before its tick.
  virtual std::unique_ptr<TGuiTimer> CreateTimer(int32_t intervalMs, bool singleShot = false) = 0;
  // The free area of the primary screen.
  virtual QRect AvailableScreenGeometry() = 0;
  virtual bool AltKeyDown() = 0;
  // System facts shown in the status bar: physical memory, and the page file, which is the swap.
  virtual void MemoryStatus(uint64_t& totalPhysical, uint64_t& availablePhysical, uint64_t& totalPageFile,
                            uint64_t& availablePageFile) = 0;
  virtual void DiskFree(const std::string& path, int64_t& totalBytes, int64_t& freeBytes) = 0;
  // Each answers false when cancelled, leaving the font or printer unchanged.
  virtual bool ChooseFont(QFont& font, QWidget* parent) = 0;
  virtual bool ChoosePrinter(QPrinter& printer, QWidget* parent) = 0;
};

// The service in use: the window system's unless a test installed its own.
TPlatformService& Platform();
// Installs a replacement (not owned); nullptr goes back to the window system's.
void SetPlatformService(TPlatformService* service);

// Runs a window handler so that no exception leaves it: logged at ERROR with the handler's name.
void RunGuarded(const char* where, const std::function<void()>& handler);
