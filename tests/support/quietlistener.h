#pragma once
// A listener that answers the engine as a person who lets everything go on would: progress goes on, an existing
// file is answered OverwriteAnswer, a full disk cancels, texts stay their keys. Tests override what they watch.

#include <cstdint>
#include <string>

#include "engine/recoverylistener.h"

class TQuietListener : public IRecoveryEventListener {
public:
  bool RecoveryProgress(double) override { return true; }
  void RecoveryLogMessage(int32_t, const std::string&) override {}
  void RecoveryThreadFinished(TRecoveryThread*) override {}
  void RecoveryCurrentItem(const std::string&) override {}
  int32_t RecoveryConfirmOverwrite(const std::string&) override { return OverwriteAnswer; }
  void diskListChanged() override {}
  void RecoveryItemChanged(TVolumeItem*) override {}
  std::string RecoveryTranslate(const std::string& key) override { return key; }
  void RecoveryInfoMsg(const std::string&, int32_t) override {}
  int32_t RecoveryDiskFull(int64_t, int64_t, const std::string&) override { return DiskFullCancel; }
  void RecoveryStatistics(TRecoveryStatistic*) override {}

  int32_t OverwriteAnswer = 1;
};
