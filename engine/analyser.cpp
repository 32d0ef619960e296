/*
 * Defaults of the scanner contract: the destructor marks the scanner finished and logs,
 * skippableUsedRun asks canSkipBlock block by block, and quietBlocks answers 0 while passedQuiet
 * does nothing, so a scanner that keeps them asks for no quiet steps.
 */
#include "engine/analyser.h"

#include <memory>

#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using enum TLogLevel;

TAbstractAnalyser::TAbstractAnalyser(TRecovery* engine, const char* className)
    : TBaseObject(className), FEngine(engine) {}

TAbstractAnalyser::~TAbstractAnalyser() {
  FFinished = true;
  LogFmt(INFO, "freeing %s", ClassName());
}

// Stops at the first block the scanner needs, always passing isUsed true.
int64_t TAbstractAnalyser::skippableUsedRun(int64_t allocBlock, int64_t count) {
  int64_t n = 0;
  while (n < count && canSkipBlock(allocBlock + n, true)) ++n;
  return n;
}

uint32_t TAbstractAnalyser::quietBlocks(const TQuietRun&) { return 0; }

void TAbstractAnalyser::passedQuiet(const TQuietRun&) {}

TDisk* TAbstractAnalyser::addLostVolumePartition(const std::string& name, int64_t firstBlock, int64_t lastBlock,
                                           int64_t startOffset) {
  TDisk* base = FEngine->FDisk->GetBaseDisk();
  auto partition = std::make_unique<TPartition>(name, base, firstBlock, lastBlock);
  if (startOffset) partition->SetStartBlock(startOffset);
  partition->SetIsLostVolume(true);
  // Taken before the move, which empties partition.
  TDisk* added = partition.get();
  if (!base->addPartition(std::move(partition))) return nullptr;
  LogFmt(INFO, "adding lost volume at block: %d", firstBlock);
  found(added);
  FEngine->fireDiskListChanged();
  return added;
}
