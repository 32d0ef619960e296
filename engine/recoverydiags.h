#pragma once
// The diagnostic surface scan: reads a whole disk burst by burst on the window thread and tells for
// every block whether it is bad, a partition-table structure, a file-system structure, or an
// allocation block in use or free. Pause and Stop only set flags that the loop reads between bursts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/timers.h"

class TDisk;
class TRecoveryDiags;
class TRecoveryMounter;
class TVolume;

// Second argument of OnBlockState.
enum TDiagBlockState : int32_t {
  dbsUnknown = 0,
  dbsUsed = 1,
  dbsFileSystem = 2,
  dbsFree = 3,
  dbsBad = 4,
  dbsPartitionTable = 5
};
// Translation keys of the states, shown by the legend of the disk map.
extern const char* const DiagBlockStateKeys[6];

using TDiagNotifyEvent = std::function<void(TRecoveryDiags* sender)>;
using TDiagBlockStateEvent = std::function<void(TRecoveryDiags* sender, int64_t block, int32_t state)>;
using TDiagSpeedEvent = std::function<void(TRecoveryDiags* sender, int64_t position, int64_t total, int32_t mibPerSecond)>;

class TRecoveryDiags {
public:
  static constexpr int32_t kDefaultScanBurstSize = 8388608;

  TRecoveryDiags();
  virtual ~TRecoveryDiags();
  TRecoveryDiags(const TRecoveryDiags&) = delete;
  TRecoveryDiags& operator=(const TRecoveryDiags&) = delete;

  // While Scan runs (a window event served inside one of its callbacks may pick another disk), the
  // disk is kept pending and applied when Scan returns: the loop keeps reading the disk it started on.
  void SetDisk(TDisk* disk);
  void SetScanBurstSize(int32_t bytes);
  void FillBurstSizeList(std::vector<std::string>& strings, int32_t& index);
  static std::string BurstSizeText(int64_t size, int64_t blockSize);
  void SetSelectedIdxScanBurstSize(int32_t index);
  void Reset();
  void MarkBadBlocks();
  void InitBlockMap();
  // Runs from FCurrentBlock until the end, a pause or a stop; does nothing while running.
  void Scan();
  void Pause();
  void Stop();

  TDisk* FDiagDisk = nullptr;
  TDisk* FMountedPartition = nullptr;
  std::unique_ptr<TVolume> FDiagVolume;
  int32_t FPartitionNr = 0;
  bool FMountFailed = false;
  bool FDiskPending = false;
  TDisk* FPendingDisk = nullptr;
  bool FRunning = false;
  bool FPaused = false;
  bool FFinished = false;
  bool FStopRequested = false;
  bool FBlockUsed = false;
  int64_t FVolumeBlock = 0;
  TDiagBlockStateEvent OnBlockState;
  TDiagNotifyEvent OnStart;
  TDiagNotifyEvent OnPause;
  TDiagNotifyEvent OnStop;
  TDiagNotifyEvent OnFinish;
  TDiagNotifyEvent OnProgress;
  TDiagSpeedEvent OnSpeed;
  TStopWatch FSpeedWatch;
  TStopWatch FTickWatch;
  int64_t FCurrentBlock = 0;
  int64_t FLastSpeedBlock = -1;
  int32_t FSpeed = 0;
  std::vector<uint8_t> FBurstBuffer;
  int32_t FBurstBufferSize = 0;
  int32_t FBlocksPerAllocBlock = 1;
  int32_t FScanBurstSize = kDefaultScanBurstSize;
  int32_t FBurstBlocks = 0;
  std::vector<int32_t> FBurstSizes;
  int64_t FPartitionStart = 0;
  // Blocks the scan could not read since the last Reset: reported bad and added to the disk's list.
  int64_t FUnreadableBlocks = 0;

protected:
  // Stop the watch and answer the milliseconds since it was last started; a watch never started
  // counts as started long ago. Virtual so that a test can drive time.
  virtual int64_t SpeedWatchElapsedMs();
  virtual int64_t TickWatchElapsedMs();

private:
  bool IsBlockInPartition(TDisk* partition);
  void MountPartitionAt();
  // The first block after FCurrentBlock where a partition begins or ends (physical disks).
  int64_t NextPartitionBoundary();
  void TryMount(TDisk* candidate);
  void ReleaseVolume();
  void AllocScanBuffer();
  void FreeScanBuffer();
  // Reads count blocks from first into buffer and appends the blocks that could not be read (refused, or
  // handed out as zeros) to unreadable: a read that fails is made again in halves down to single blocks.
  void ReadBurst(TDisk* disk, int64_t first, uint32_t count, uint8_t* buffer, std::vector<std::pair<int64_t, int64_t>>& unreadable);
  // The blocks a burst could not read enter the disk's bad-block list and the count.
  void NoteUnreadable(TDisk* disk, const std::vector<std::pair<int64_t, int64_t>>& unreadable);
  // Where the disk's blocks end that lie on the disk below it: a volume whose table runs past the end of
  // its disk (or image) has blocks there that no read can reach.
  static int64_t ReachableBlockEnd(TDisk* disk);
  void ReportBurst(int64_t first, int64_t count);
  void SpeedEvent(int64_t blockCount, int32_t& speedEvents);
  // The volume stopped answering: treat it as a mount that failed.
  void DropFailedVolume(const char* what, const std::exception* e);

  std::unique_ptr<TRecoveryMounter> FMounter;
  bool FSpeedWatchStarted = false;
  bool FTickWatchStarted = false;
};
