#pragma once
// Found counters of the current scan.

#include <cstdint>

#include "core/common.h"

class TRecoveryStatistic : public TBaseObject {
public:
  TRecoveryStatistic() : TBaseObject("TRecoveryStatistic") {}

  void reset();
  // One INFO line per counter.
  void dump() const;

  int64_t TotalFilesFound = 0;
  int64_t TotalFoldersFound = 0;
  // Of the files found, those listed as deleted; counted with the files the results list at a scan's end.
  int64_t TotalDeletedFilesFound = 0;
  int64_t TotalVolumesFound = 0;
  int64_t TotalDisksFound = 0;
  // Kept for the display; nothing adds to it.
  int64_t TotalBytesFound = 0;
};
