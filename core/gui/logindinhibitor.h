#pragma once
// The sleep inhibitor of logind, asked for over the system bus; without logind nothing is held.

#include <string>

#include "core/powermanagement.h"

class TLogindInhibitor : public IInhibitorBackend {
public:
  ~TLogindInhibitor() override;
  bool Acquire(const std::string& reason) override;
  void Release() override;

private:
  int FHandle = -1;  // the lock lasts while this descriptor stays open
};

// Installs the logind inhibitor as the keep-awake backend.
void InstallLogindInhibitor();
