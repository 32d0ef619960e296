#pragma once
// The scanner contract: a plug-in that the scan offers every engine block to. A scanner reads its
// whole scan context from the public fields of its engine and reports finds through onFound.

#include <cstdint>
#include <functional>
#include <string>

#include "core/common.h"

class TDisk;
class TRecovery;

// sender is the scanner; found is a TVolumeItem, TDisk, TVolume or a reader's own structure.
using TAnalyserFoundCallback = std::function<void(TBaseObject* sender, TBaseObject* found)>;

class TAbstractAnalyser : public TBaseObject {
public:
  explicit TAbstractAnalyser(TRecovery* engine, const char* className = "TAbstractAnalyser");
  ~TAbstractAnalyser() override;

  // Once per scan before the first block; the scan context is complete, nothing is read yet.
  virtual void scanBegin() = 0;
  // Once per engine block read, while FFinished is false: examines the engine's FScanBuffer.
  virtual void scan() = 0;
  // Once per scan after the last block, finished or not.
  virtual void scanEnd() = 0;
  // Bytes the scanner wants to see per call.
  virtual uint32_t getPreferredAnalyseSize() = 0;
  // Only asked while skipping is on: true when the scanner does not need this allocation block.
  virtual bool canSkipBlock(int64_t allocBlock, bool isUsed) = 0;
  // Of count used allocation blocks from allocBlock on, how many in a row the scanner does not need, as
  // canSkipBlock answers for each.
  virtual int64_t skippableUsedRun(int64_t allocBlock, int64_t count);

  // Blocks of the scan held in memory with their whole windows: block i starts at disk offset
  // Ofs + i * Step and at Data + i * Step, its scan window is the Window bytes from there, and the
  // line the scan holds goes on to Data + Held. While Stamp (not 0) stays the same, a later run over
  // the same offsets holds the same bytes at the same places, up to the same end.
  struct TQuietRun {
    int64_t Ofs = 0;
    const uint8_t* Data = nullptr;
    uint32_t Count = 0;
    uint32_t Step = 0;
    uint32_t Window = 0;
    size_t Held = 0;
    uint64_t Stamp = 0;
  };
  // How many of the run's blocks in a row from the first scan() would pass over without a find and
  // without a change the scanner keeps: the scan steps over them without asking. A few cheap looks at
  // fixed bytes each; 0 where the scanner cannot tell.
  virtual uint32_t quietBlocks(const TQuietRun& run);
  // The scan stepped over the first run.Count blocks of a run that quietBlocks let pass.
  virtual void passedQuiet(const TQuietRun& run);

  void found(TBaseObject* object) {
    if (onFound) onFound(this, object);
  }

  // A volume found by a lost-volume scan becomes a partition of the scanned disk's base disk, marked as
  // a lost volume, reported as found, and the window hears that the disk list changed. firstBlock and
  // lastBlock are inclusive base-disk blocks; startOffset is the file system's byte offset inside the
  // partition. Null when the disk refused it (listed already).
  TDisk* addLostVolumePartition(const std::string& name, int64_t firstBlock, int64_t lastBlock, int64_t startOffset = 0);

  bool FFinished = false;
  TAnalyserFoundCallback onFound;
  TRecovery* FEngine;
};

// What the engine needs of the signature-carving scanner beyond the scanner contract. The carving
// layer sits above the engine, so it hands the engine a factory (RegisterCarvingAnalyser).
class TCarvingAnalyser : public TAbstractAnalyser {
public:
  explicit TCarvingAnalyser(TRecovery* engine, const char* className = "TCarvingAnalyser")
      : TAbstractAnalyser(engine, className) {}

  virtual void setMimeFilter(const std::string& expression) = 0;
  virtual bool getUseSigMatcher() const = 0;
  virtual void setUseSigMatcher(bool on) = 0;

  // Set by the engine before scanBegin: true when no other scanner runs in this scan, so that moving
  // the scan forward hides blocks from no one.
  bool FOnlyScanner = false;
};
