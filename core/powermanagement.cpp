#include "core/powermanagement.h"

#include "core/logging.h"

using enum TLogLevel;

TPowerManagement powerManagement;

TPowerManagement::~TPowerManagement() {
  std::lock_guard<std::mutex> g(FLock);
  if (FHeld && FBackend) FBackend->Release();
  FHeld = false;
}

void TPowerManagement::StartActivity(const std::string& reason) {
  std::lock_guard<std::mutex> g(FLock);
  if (FCount++ == 0) {
    FReason = reason;
    FHeld = FBackend && FBackend->Acquire(reason);
    if (Logger) Logger->LogFmt(DEBUG, "TPowerManagement.StartActivity: inhibitor %s", FHeld ? "taken" : "not available");
  }
}

void TPowerManagement::StopActivity() {
  std::lock_guard<std::mutex> g(FLock);
  if (FCount == 0) {
    if (Logger) Logger->Log(WARNING, "TPowerManagement.StopActivity: no activity was started");
    return;
  }
  if (--FCount == 0 && FHeld) {
    if (FBackend) FBackend->Release();
    FHeld = false;
    if (Logger) Logger->Log(DEBUG, "TPowerManagement.StopActivity: inhibitor released");
  }
}

void TPowerManagement::SetBackend(std::unique_ptr<IInhibitorBackend> backend) {
  std::lock_guard<std::mutex> g(FLock);
  if (FHeld && FBackend) FBackend->Release();
  FBackend = std::move(backend);
  FHeld = FCount > 0 && FBackend && FBackend->Acquire(FReason);
}

int TPowerManagement::ActivityCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FCount;
}

bool TPowerManagement::InhibitorHeld() const {
  std::lock_guard<std::mutex> g(FLock);
  return FHeld;
}

void stopOSUpdater() {
  if (Logger) Logger->Log(DEBUG, "stopOSUpdater: no update service to stop on this system");
}

void restartOSUpdater() {
  if (Logger) Logger->Log(DEBUG, "restartOSUpdater: no update service to start on this system");
}
