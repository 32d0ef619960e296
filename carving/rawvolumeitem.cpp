/*
 * Reads and wipes one carved file straight from the volume's disk, with no file system in between.
 * FSkips turns offsets in the file into disk offsets, counting from StartOffset, so the blocks it
 * lists are stepped over on read and are not counted as file bytes on wipe.
 */
#include "carving/rawvolumeitem.h"

#include <algorithm>

using enum TLogLevel;

TRawVolumeItem::TRawVolumeItem(const std::string& name, TVolume* volume, int64_t size, int64_t start,
                               int64_t startBlock)
    : TVolumeItem(name, volume, false, "TRawVolumeItem"), StartBlock(startBlock), StartOffset(start), FSize(size) {}

// Answers the bytes copied, cut at the file's end (FSize 1000, offset 900, count 512 gives 100).
// It answers 0 on bad arguments, on a missing disk, at or past the end, and on any failed read,
// even after earlier runs were copied.
int32_t TRawVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  TDisk* disk = FVolume ? FVolume->getDisk() : nullptr;
  if (!disk || !buffer || offset < 0 || count <= 0) {
    Log(ERROR, "read error");
    return 0;
  }
  if (offset >= FSize) return 0;
  const int64_t want = std::min<int64_t>(count, FSize - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  for (int64_t done = 0; done < want;) {
    // Each pass reads one unbroken run that FSkips gives from the current file offset, cut to the
    // disk's largest read.
    const int64_t run = FSkips.runLength(StartOffset, offset + done, want - done);
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(run, TDisk::kMaxReadSize));
    if (!disk->read(FSkips.diskOffset(StartOffset, offset + done), n, out + done)) {
      Log(ERROR, "read error");
      return 0;
    }
    done += n;
  }
  return static_cast<int32_t>(want);
}

bool TRawVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  TVolumeItem::addChildren(level, maxLevel);
  return true;
}

int32_t TRawVolumeItem::wipe(TWipeParams* params) {
  if (!params) return TWipeResult::NotWiped;
  params->FResult = TWipeResult::NotWiped;
  TDisk* disk = FVolume ? FVolume->getDisk() : nullptr;
  const uint32_t blockSize = disk ? disk->GetBlockSize() : 0;
  if (isContainer() || !params->FBuffer || params->cancelOperation || !disk || blockSize == 0 ||
      params->FBufferSize < static_cast<int32_t>(blockSize))
    return TWipeResult::NotWiped;
  LogFmt(INFO, "wiping raw item %s", FName);
  params->FCurrentItem = this;
  params->FCurrentItemText = FName;
  params->itemBegin(this);

  // Every block from the start block through the block of the last byte, each where no volume or only
  // its free space covers it: what was found by its content may also be a live file's data.
  const int64_t lastBlock = FSize > 0 ? (StartOffset + FSkips.span(StartOffset, FSize) - 1) / blockSize : StartBlock;
  // Blocks one writeBlocks call covers: a 65536-byte buffer with 4096-byte blocks lets runs of up
  // to 16 free blocks go out at once.
  const int64_t chunk = static_cast<uint32_t>(params->FBufferSize) / blockSize;
  int64_t written = 0;
  bool ok = true;
  // File bytes in blocks first to first+count-1, clipped to the file's disk extent so the first
  // and last blocks count only their share, as FSkips counts them.
  auto fileBytesIn = [&](int64_t first, int64_t count) {
    const int64_t from = std::max<int64_t>(first * blockSize, StartOffset);
    const int64_t to = std::min<int64_t>((first + count) * blockSize, StartOffset + FSkips.span(StartOffset, FSize));
    return std::max<int64_t>(0, FSkips.fileSize(from, to - from));
  };
  for (int64_t block = StartBlock; block <= lastBlock && ok;) {
    if (!FVolume->isDiskRangeFree(block * blockSize, blockSize)) {
      ++block;
      continue;
    }
    int64_t n = 1;
    while (n < chunk && block + n <= lastBlock && FVolume->isDiskRangeFree((block + n) * blockSize, blockSize)) ++n;
    if (!disk->writeBlocks(block, static_cast<uint32_t>(n), params->FBuffer)) {
      LogFmt(ERROR, "wipe of %s failed at block %d", FName, block);
      ok = false;
      break;
    }
    written += fileBytesIn(block, n);
    block += n;
  }
  // Blocks skipped as not free held some of the file, so only part of it was overwritten.
  const bool inPart = ok && written < FSize;
  if (ok) {
    params->FResult = inPart ? TWipeResult::WipedInPart : TWipeResult::WipeOk;
    setFlag(TVolumeItemFlag::WIPED, true);
  } else {
    params->FResult = TWipeResult::NotOverwrittenCompletely;
  }
  params->noteFileBytes(FName, written, FSize, inPart);
  // A file whose wipe failed is not one of the files wiped.
  if (ok) params->FItemsProcessed += 1;
  params->checkCancel(this);
  params->progress(this);
  params->itemDone(this);
  return params->FResult;
}
