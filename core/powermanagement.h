#pragma once
// Keeping the machine awake while long disk operations run, and the (Windows-only) update-service guard.

#include <memory>
#include <mutex>
#include <string>

// Takes and gives back the system's sleep inhibitor. The real one talks to logind (core/gui); without
// one installed nothing is held.
class IInhibitorBackend {
public:
  virtual ~IInhibitorBackend() = default;
  virtual bool Acquire(const std::string& reason) = 0;
  virtual void Release() = 0;
};

// One process-wide, counted request: the worker starts it on one thread and may stop it on another.
// The first StartActivity takes the inhibitor, the last StopActivity releases it.
class TPowerManagement {
public:
  TPowerManagement() = default;
  ~TPowerManagement();
  TPowerManagement(const TPowerManagement&) = delete;
  TPowerManagement& operator=(const TPowerManagement&) = delete;

  void StartActivity(const std::string& reason = "disk operation in progress");
  void StopActivity();
  // Called at progress steps of the long operations; nothing to do here.
  void Noop() {}

  // Replaces the backend; an inhibitor held by the old one is released first and taken by the new one.
  void SetBackend(std::unique_ptr<IInhibitorBackend> backend);
  int ActivityCount() const;
  bool InhibitorHeld() const;

private:
  mutable std::mutex FLock;
  std::unique_ptr<IInhibitorBackend> FBackend;
  int FCount = 0;
  bool FHeld = false;
  std::string FReason;
};

extern TPowerManagement powerManagement;

// There is no update service to stop on Linux, and system services are never stopped: both log only.
void stopOSUpdater();
void restartOSUpdater();
