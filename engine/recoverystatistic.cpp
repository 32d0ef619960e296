/*
 * Clears and logs the found counters of a scan, held in TRecoveryStatistic.
 */
#include "engine/recoverystatistic.h"

using enum TLogLevel;

// Sets all six counters back to zero, the byte total included, so a new scan counts from nothing.
void TRecoveryStatistic::reset() {
  TotalFilesFound = 0;
  TotalFoldersFound = 0;
  TotalDeletedFilesFound = 0;
  TotalVolumesFound = 0;
  TotalDisksFound = 0;
  TotalBytesFound = 0;
}

void TRecoveryStatistic::dump() const {
  LogFmt(INFO, "TotalFilesFound=%d", TotalFilesFound);
  LogFmt(INFO, "TotalFoldersFound=%d", TotalFoldersFound);
  LogFmt(INFO, "TotalDeletedFilesFound=%d", TotalDeletedFilesFound);
  LogFmt(INFO, "TotalVolumesFound=%d", TotalVolumesFound);
  LogFmt(INFO, "TotalDisksFound=%d", TotalDisksFound);
  LogFmt(INFO, "TotalBytesFound=%d", TotalBytesFound);
}
