// The engine's whole-disk tools: image creation with its information file, restore, copy, refresh,
// free-space cleanup and disk wipe. They run on the worker thread and answer true only on full success:
// a cancel, a skipped block or a failed read or write answers false.
#include "engine/disktools.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "core/lang.h"
#include "core/logging.h"
#include "core/textreader.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/itemoperations.h"
#include "engine/progresspacer.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "storage/platform/fileio.h"

using enum TLogLevel;
using namespace TRecoveryOption;

namespace {
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using TBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

constexpr int64_t kCleanupPiece = 4194304;
// Free space the cleanup may leave unreached: less than one large piece.
constexpr int64_t kCleanupFreeLimit = 1048576;
// Bounds on the cleanup's files, whatever a volume reports.
constexpr int32_t kMaxCleanupBigFiles = 100000;
constexpr int64_t kMaxCleanupSmallFiles = 10000000;
// The small files lie in a tree of folders of at most kSmallFanOut entries each: a folder of a few entries keeps
// its index inside its own record (NTFS), so a full volume still takes every one of them, until the records
// that keep the names and small contents of deleted files are all overwritten. kSmallDepth levels of folders
// hold more than kMaxCleanupSmallFiles.
constexpr int64_t kSmallFanOut = 3;
constexpr int kSmallDepth = 15;

// kSmallFanOut to the power n.
int64_t FanOutPower(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= kSmallFanOut;
  return p;
}

// The folder of the first level levels of the path to leaf folder leaf, with a trailing delimiter.
std::string SmallFolder(const std::string& store, int64_t leaf, int levels) {
  std::string path = store;
  for (int k = 1; k <= levels; ++k) path += std::to_string((leaf / FanOutPower(kSmallDepth - k)) % kSmallFanOut) + PathDelim;
  return path;
}

// The small file number i.
std::string SmallFileName(const std::string& store, int64_t i) {
  return SmallFolder(store, i / kSmallFanOut, kSmallDepth) + "cufile." + std::to_string(i);
}

// The first level whose folder leaf is the first to lie in: the levels from there down are made for it.
int FirstNewLevel(int64_t leaf) {
  int k = kSmallDepth;
  while (k > 1 && leaf % FanOutPower(kSmallDepth - k + 1) == 0) --k;
  return k;
}

// A report is due every 2 seconds, and at once when the engine goes down: its cancel must not wait.
bool ReportDue(TProgressPacer& pacer, const TRecovery* engine) { return engine->FShuttingDown.load() || pacer.Due(); }

// Whole blocks of the larger of the block size and the burst size.
uint32_t ChunkBlocks(uint32_t blockSize, uint32_t burstSize) {
  return std::max(blockSize, burstSize) / blockSize;
}

// Reads n blocks from block for an image or a copy, which go on to the disk's end: a request of which no
// block reads leaves its unread part as zeros (the disk counts and lists them) and answers true. False only
// once the disk no longer answers at all.
bool ReadOnToTheEnd(TDisk* disk, int64_t block, int64_t n, uint8_t* buffer) {
  if (disk->readBlocks(block, static_cast<uint32_t>(n), buffer)) return true;
  if (disk->IsGone()) return false;
  const uint32_t kept = LastReadBlocksWritten;
  const int64_t from = kept == kReadBlocksUnknown ? 0 : std::min<int64_t>(kept, n);
  const uint64_t blockBytes = disk->GetBlockSize();
  std::memset(buffer + static_cast<uint64_t>(from) * blockBytes, 0, static_cast<size_t>(static_cast<uint64_t>(n - from) * blockBytes));
  return true;
}

int64_t WriteAll(int fd, const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::string ImageFolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind(PathDelim);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string(1, PathDelim) : fileName.substr(0, slash);
}

std::string ImageNameOf(const std::string& fileName) {
  const size_t slash = fileName.rfind(PathDelim);
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// The bad-list entries that touch [first, last]: a change means the read found new bad blocks there.
std::vector<std::pair<int64_t, int64_t>> BadEntriesIn(TDisk* disk, int64_t first, int64_t last) {
  std::vector<std::pair<int64_t, int64_t>> entries;
  for (int32_t i = 0; i < disk->badBlockTable.Count(); ++i) {
    const TBadBlockEntry* e = disk->badBlockTable.GetEntry(i);
    if (e && e->fromBlock <= last && e->toBlock >= first) entries.emplace_back(e->fromBlock, e->toBlock);
  }
  return entries;
}

class TFileLayerCleanup : public ICleanupFileLayer {
public:
  bool ForceDirectories(const std::string& dir) override {
    try {
      return ForceDirectoriesUNC(dir);
    } catch (const std::exception&) {
      return false;
    }
  }
  int CreateWriteThrough(const std::string& fileName) override { return FileCreateWriteThroughUNC(fileName); }
  int Create(const std::string& fileName) override { return FileCreateUNC(fileName); }
  int64_t Write(int handle, const void* buffer, int64_t count) override { return WriteAll(handle, buffer, count); }
  void Close(int handle) override { FileCloseUNC(handle); }
  bool FileExists(const std::string& fileName) override { return FileExistsUNC(fileName); }
  bool DeleteFile(const std::string& fileName) override { return DeleteFileUNC(fileName); }
  bool RemoveDir(const std::string& dir) override { return RemoveDirUNC(dir); }
  int64_t FreeBytes(const std::string& path) override {
    int64_t total = 0, freeBytes = 0;
    DiskFreeUNC(path, total, freeBytes);
    return freeBytes;
  }
};
}  // namespace

ICleanupFileLayer& DefaultCleanupFileLayer() {
  static TFileLayerCleanup layer;
  return layer;
}

std::string ImageInfoFileName(const std::string& imageFileName) {
  const size_t slash = imageFileName.rfind(PathDelim);
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = imageFileName.rfind('.');
  const std::string base = (dot != std::string::npos && dot > nameStart) ? imageFileName.substr(0, dot) : imageFileName;
  return base + "_info.txt";
}

std::string HexDigest(const unsigned char* digest, unsigned int length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

void TRecovery::beginUnread(TDisk* disk) {
  FUnread = {};
  if (disk) disk->ResetUnreadMet();
}

void TRecovery::takeUnread(TDisk* disk, int64_t endBlock) {
  clearLiveSpan();
  FUnread = {};
  if (!disk) return;
  FUnread.BlockSize = disk->GetBlockSize();
  FUnread.Blocks = disk->UnreadMetCount();
  if (FUnread.Blocks <= 0) return;
  FUnread.Ranges = disk->UnreadMetRanges();
  if (endBlock != INT64_MAX) {
    // A chunk read but not written (the cancel came meanwhile) is not in the image or on the copy.
    std::erase_if(FUnread.Ranges, [endBlock](const TReadFillRange& r) { return r.first >= endBlock; });
    FUnread.Blocks = 0;
    for (TReadFillRange& r : FUnread.Ranges) {
      r.last = std::min(r.last, endBlock - 1);
      FUnread.Blocks += r.last - r.first + 1;
    }
    if (FUnread.Blocks <= 0) return;
  }
  // The scan report lists where they lie, in the numbers of the disk chosen, as many as a person reads.
  constexpr size_t kRangesReported = 1000;
  if (Logger) {
    Logger->Log(TLogLevel::REPORT,
                TrFmtOr("core_report_unread", "%s: %d blocks of %d bytes (%s) could not be read and read as zeros",
                        disk->GetName(), FUnread.Blocks, FUnread.BlockSize,
                        FormatSize(static_cast<uint64_t>(FUnread.Blocks) * FUnread.BlockSize)));
    for (size_t i = 0; i < FUnread.Ranges.size() && i < kRangesReported; ++i)
      Logger->Log(TLogLevel::REPORT, TrFmtOr("core_report_unreadrange", "  blocks %d-%d", FUnread.Ranges[i].first,
                                             FUnread.Ranges[i].last));
    if (FUnread.Ranges.size() > kRangesReported)
      Logger->Log(TLogLevel::REPORT, TrFmtOr("core_report_unreadmore", "  and %d more ranges",
                                             static_cast<int64_t>(FUnread.Ranges.size() - kRangesReported)));
  }
}

void TRecovery::setLiveSpan(TDisk* disk, int64_t firstBlock, int64_t lastBlock, bool byWritten) {
  FLiveDone.store(byWritten ? firstBlock : -1, std::memory_order_relaxed);
  FLiveFirst.store(firstBlock, std::memory_order_relaxed);
  FLiveLast.store(lastBlock, std::memory_order_relaxed);
  FLiveDisk.store(disk, std::memory_order_release);
}

double TRecovery::LivePercent() {
  TDisk* disk = FLiveDisk.load(std::memory_order_acquire);
  if (!disk) return -1.0;
  const int64_t first = FLiveFirst.load(std::memory_order_relaxed);
  const int64_t last = FLiveLast.load(std::memory_order_relaxed);
  const int64_t done = FLiveDone.load(std::memory_order_relaxed);
  const int64_t at = done >= 0 ? done : disk->ReadingAt();
  if (at < first || at > last + 1 || last <= first) return -1.0;
  return static_cast<double>(at - first) * 100.0 / static_cast<double>(last - first + 1);
}

int64_t TRecovery::LiveUnreadBlocks() {
  TDisk* disk = FLiveDisk.load(std::memory_order_acquire);
  return disk ? disk->UnreadMetCount() : 0;
}

void TRecovery::noteToolFailure(TDiskToolFailure::TKind kind, const std::string& name, int64_t block,
                                const std::string& why) {
  if (FToolFailure.Kind != TDiskToolFailure::TKind::None) return;
  FToolFailure = {kind, name, block, why};
}

namespace {
// The system's reason of the last failed call, or of a transfer that ended early without one.
std::string ErrnoText(int error, int otherwise) { return std::strerror(error != 0 ? error : otherwise); }
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Image creation

bool TRecovery::doCreateImageFile(TDisk* disk, const std::string& fileName) {
  LogFmt(REPORT, "doCreateImageFile file=%s, disk=%s", fileName, disk ? disk->GetName() : std::string());
  FToolFailure = {};
  FToolReach = {};
  FImageMd5.clear();
  if (!disk) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) {
    Log(ERROR, "MD5 context could not be created");
    return false;
  }
  int64_t written = 0;
  bool errorExit = false;
  bool diskOpen = false;
  int fd = InvalidHandle;
  TBuffer buffer;
  const int64_t diskSize = disk->GetSize();
  FToolReach.Whole = diskSize;
  // The blocks the image holds as zeros because they do not read: counted and listed for the person.
  beginUnread(disk);

  try {
    if (!disk->open(false)) {
      noteToolFailure(TDiskToolFailure::TKind::OpenForReading, disk->GetName(), -1, disk->OpenFailure());
      Log(ERROR, "Error opening disk!");
      throw EFatalError("Error opening disk!");
    }
    diskOpen = true;
    int64_t total = 0, freeBytes = 0;
    DiskFreeUNC(ImageFolderOf(fileName), total, freeBytes);
    if (freeBytes < diskSize && hasOption(CheckDiskFreeImageCreation)) {
      const std::string text =
          Sprintf("%s free space at %s. That is not enough space to store the image %s with a size of %s",
                  FormatSize(static_cast<uint64_t>(freeBytes)), fileName, disk->GetName(),
                  FormatSize(static_cast<uint64_t>(diskSize)));
      LogFmt(ERROR, "%s", text);
      noteToolFailure(TDiskToolFailure::TKind::CreateFile, fileName, -1, std::strerror(ENOSPC));
      throw EFatalError(text);
    }
    fd = FileCreateUNC(fileName);
    if (fd < 0) {
      noteToolFailure(TDiskToolFailure::TKind::CreateFile, fileName, -1, ErrnoText(errno, EIO));
      const std::string text = Sprintf("error creating image file \"%s\"!", fileName);
      LogFmt(ERROR, "%s", text);
      throw EFatalError(text);
    }
    const uint32_t blockSize = disk->GetBlockSize();
    const uint32_t chunk = ChunkBlocks(blockSize, scanParams->ScanBurstSize);
    const int64_t bufSize = static_cast<int64_t>(chunk) * blockSize;
    const int64_t blockCount = disk->GetBlockCount();
    LogFmt(DEBUG, "disk.BlockCount=%d; disk.BlockSize=%d; bufSize=%d; bufBlkCount=%d; scanParams.ScanBurstSize=%d",
           blockCount, blockSize, bufSize, chunk, scanParams->ScanBurstSize);
    buffer.reset(static_cast<uint8_t*>(AllocMem(bufSize)));
    setLiveSpan(disk, 0, blockCount - 1, true);

    for (int64_t block = 0; block < blockCount;) {
      try {
        const int64_t n = std::min<int64_t>(chunk, blockCount - block);
        if (n < 1) {
          LogFmt(ERROR, "Error: blksToRead=%d; blkCount=%d, blk=%d => exiting", n, blockCount, block);
          errorExit = true;
          break;
        }
        if (!ReadOnToTheEnd(disk, block, n, buffer.get())) {
          // The disk no longer answers: what follows would be zeros that are not the disk's.
          noteToolFailure(TDiskToolFailure::TKind::Read, disk->GetName(), block, disk->GoneReason());
          LogFmt(ERROR, "%s no longer answers at block %d: the image ends there", disk->GetName(), block);
          FToolReach.StoppedAt = block;
          break;
        }
        // Told what is written so far. A cancel given while the chunk was read writes nothing more: the
        // image ends where the progress window stood.
        if (!fireProgressEvent(static_cast<double>(block) * 100.0 / blockCount, false)) {
          FToolReach.StoppedAt = block;
          break;
        }
        const int64_t bytes = n * blockSize;
        errno = 0;
        const int64_t done = WriteAll(fd, buffer.get(), bytes);
        const int writeError = errno;
        if (done > 0) {
          written += done;
          EVP_DigestUpdate(md5.get(), buffer.get(), static_cast<size_t>(done));
        }
        if (done != bytes) {
          noteToolFailure(TDiskToolFailure::TKind::WriteFile, fileName, -1, ErrnoText(writeError, ENOSPC));
          LogFmt(ERROR, "Error writing %d bytes to image file at position %d. Disk full or FAT32 partition 2GB file limit?",
                 bytes, block * static_cast<int64_t>(blockSize));
          FToolReach.StoppedAt = block;
          break;
        }
        block += n;
        setLiveDone(block);
      } catch (const std::exception& e) {
        // Going on would shift every later byte of the image by the lost chunk.
        incFatalErrorCounter();
        LogCaught(e);
        errorExit = true;
        FToolReach.StoppedAt = block;
        break;
      }
    }
  } catch (const std::exception& e) {
    // A disk that does not open, or no room or no file for the image: 0 of 0 bytes is no success.
    LogCaught(e);
    errorExit = true;
  }

  if (fd >= 0) FileCloseUNC(fd);
  // An empty file made here is no image: it is not left behind under the name chosen.
  if (fd >= 0 && written == 0) FToolReach.Removed = DeleteFileUNC(fileName);
  buffer.reset();
  if (diskOpen) disk->close();
  takeUnread(disk, FToolReach.StoppedAt >= 0 ? written / static_cast<int64_t>(disk->GetBlockSize()) : INT64_MAX);
  FToolReach.Written = written;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(md5.get(), digest, &digestLength);
  const std::string md5Text = HexDigest(digest, digestLength);
  FImageMd5 = errorExit ? std::string() : md5Text;
  LogFmt(INFO, "Disk read errors: %d; totalBytesWritten=%d; disk.size=%d; md5 hash=%s", disk->GetReadErrorCount(),
         written, diskSize, md5Text);

  if (errorExit) return false;
  const bool complete = written == diskSize;
  if (written > 0) {
    try {
      const std::string lines[] = {
          Sprintf("Disk name: %s", disk->GetName()),
          Sprintf("Disk id: %s", disk->GetID()),
          Sprintf("Disk size: %d (%s)", diskSize, FormatSize(static_cast<uint64_t>(diskSize))),
          Sprintf("Disk blocksize: %d", disk->GetBlockSize()),
          Sprintf("Disk mountpoint: %s", disk->GetPath()),
          // The sectors that did not read and stand as zeros in the image, each once (a failed read of
          // several sectors is no error of its own); they are listed below.
          Sprintf("Disk read errors on image creation: %d", FUnread.Blocks),
          Sprintf("Image name: %s", ImageNameOf(fileName)),
          Sprintf("Image size: %d bytes (%s)", written, FormatSize(static_cast<uint64_t>(written))),
          Sprintf("Image md5 hash: %s", md5Text),
          Sprintf("Disk completely written to image: %d (1=yes, 0=no)", complete ? 1 : 0),
      };
      TTextReaderWriter info(ImageInfoFileName(fileName), fmCreate);
      if (info.FError) {
        LogFmt(ERROR, "error creating image information file %s", ImageInfoFileName(fileName));
      } else {
        for (const std::string& line : lines) {
          info.WriteLine(line);
          LogFmt(REPORT, "%s", line);
        }
        // Where the image holds zeros in place of the disk's bytes, block by block.
        for (const TReadFillRange& r : FUnread.Ranges)
          info.WriteLine(Sprintf("Unreadable blocks, zeros in the image: %d-%d", r.first, r.last));
        // An image cut short says where it ends, in the disk's blocks.
        if (!complete)
          info.WriteLine(Sprintf("Image ends before block: %d", written / static_cast<int64_t>(disk->GetBlockSize())));
        FToolReach.InfoWritten = !info.FError;
      }
    } catch (const std::exception& e) {
      LogCaught(e);
    }
  }
  return complete;
}

// ---------------------------------------------------------------------------------------------------
// Restore

bool TRecovery::doRestoreImageFile(TDisk* disk, const std::string& fileName) {
  LogFmt(INFO, "ImageFilename=%s, disk=%s", fileName, disk ? disk->GetName() : std::string());
  FToolFailure = {};
  if (!disk) return false;
  bool answer = true;
  std::unique_ptr<TCachedDisk> target;
  bool targetOpen = false;
  int fd = InvalidHandle;
  TBuffer buffer;
  int64_t failedWrites = 0;
  int64_t refused = 0;

  try {
    target = std::make_unique<TCachedDisk>(disk, 4194304, 262144);
    if (!target->open(true)) {
      noteToolFailure(TDiskToolFailure::TKind::OpenForWriting, disk->GetName(), -1, disk->OpenFailure());
      Log(ERROR, "Error opening disk!");
      throw EFatalError("Error opening disk!");
    }
    targetOpen = true;
    fd = FileOpenUNC(fileName, fmOpenRead);
    if (fd < 0) {
      noteToolFailure(TDiskToolFailure::TKind::ReadFile, fileName, -1, ErrnoText(errno, EIO));
      const std::string text = Sprintf("error opening image file \"%s\"!", fileName);
      LogFmt(ERROR, "%s", text);
      throw EFatalError(text);
    }
    const int64_t imageBytes = std::max<int64_t>(kvplatform::FileSizeOf(fd), 0);
    // Written in part, an image too large leaves a disk that is neither the old one nor the image.
    if (imageBytes > target->GetSize()) {
      LogFmt(ERROR, "disk %s has a size of %s. That is not enough space to store the image file with a size of %s",
             target->GetName(), FormatSize(static_cast<uint64_t>(target->GetSize())),
             FormatSize(static_cast<uint64_t>(imageBytes)));
      answer = false;
    } else if (imageBytes > 0) {
      const uint32_t blockSize = target->GetBlockSize();
      const uint32_t chunk = ChunkBlocks(blockSize, scanParams->ScanBurstSize);
      const int64_t bufSize = static_cast<int64_t>(chunk) * blockSize;
      const int64_t imageBlocks = imageBytes / blockSize;
      const int64_t tail = imageBytes % blockSize;
      LogFmt(INFO, "Image file blockCount=%d ; disk.imgBlkCount=%d, bufSize=%d", imageBlocks, target->GetBlockCount(),
             bufSize);
      buffer.reset(static_cast<uint8_t*>(AllocMem(bufSize)));

      bool cancelled = false;
      // A refused chunk is written again block by block up to its end, then full chunks follow.
      int64_t singleUntil = -1;
      TProgressPacer pacer;
      for (int64_t block = 0; block < imageBlocks;) {
        int64_t n = block < singleUntil ? 1 : std::min<int64_t>(chunk, imageBlocks - block);
        const int64_t pos = block * static_cast<int64_t>(blockSize);
        const int64_t bytesToRead = n * blockSize;
        errno = 0;
        const int64_t got = kvplatform::PreadFull(fd, buffer.get(), bytesToRead, pos);
        if (got != bytesToRead) {
          noteToolFailure(TDiskToolFailure::TKind::ReadFile, fileName, -1, ErrnoText(errno, EIO));
          LogFmt(ERROR, "Error reading from image file. Pos=%d, bytesToRead=%d, bytesRead=%d. Exiting.", pos,
                 bytesToRead, got);
          answer = false;
          break;
        }
        if (!target->writeBlocks(block, static_cast<uint32_t>(n), buffer.get())) {
          LogFmt(ERROR, "Error writing to disk at block %d, count=%d. Trying to write single blocks.", block, n);
          ++failedWrites;
          // The block refused alone is the one told; a chunk is tried again block by block first.
          if (n == 1) noteToolFailure(TDiskToolFailure::TKind::Write, disk->GetName(), block, target->WriteFailure());
          if (n > 1) {
            singleUntil = block + n;
            n = 0;  // the same blocks again, one at a time
          } else {
            ++refused;
            LogFmt(ERROR, "block %d refused; its image data are not on the disk", block);
          }
        }
        // Counted here: a disk's read-error count does not see every failed write.
        if (failedWrites > 100) {
          Log(ERROR, "More than 100 write errors. Stopping operation.");
          answer = false;
          break;
        }
        block += n;
        if (ReportDue(pacer, this) && !fireProgressEvent(static_cast<double>(block) * 100.0 / imageBlocks, true)) {
          cancelled = true;
          break;
        }
      }
      // The trailing part block goes over the target's own bytes of that block.
      if (answer && !cancelled && tail > 0) {
        std::vector<uint8_t> last(blockSize, 0);
        if (!target->readBlocks(imageBlocks, 1, last.data()))
          LogFmt(WARNING, "block %d could not be read before its tail was written", imageBlocks);
        const int64_t got = kvplatform::PreadFull(fd, last.data(), tail, imageBlocks * static_cast<int64_t>(blockSize));
        if (got != tail) {
          LogFmt(ERROR, "Error reading from image file. Pos=%d, bytesToRead=%d, bytesRead=%d. Exiting.",
                 imageBlocks * static_cast<int64_t>(blockSize), tail, got);
          answer = false;
        } else if (!target->writeBlocks(imageBlocks, 1, last.data())) {
          noteToolFailure(TDiskToolFailure::TKind::Write, disk->GetName(), imageBlocks, target->WriteFailure());
          LogFmt(ERROR, "Error writing to disk at block %d, count=%d. Trying to write single blocks.", imageBlocks, 1);
          ++failedWrites;
          ++refused;
        }
      }
      if (cancelled) answer = false;
      if (refused > 0) {
        LogFmt(ERROR, "%d block(s) could not be written", refused);
        answer = false;
      }
      // The system holds what was written in its caches for a while: the image is on the disk only once
      // the device has taken it, and only then is it told written.
      if (!target->flushWrites()) {
        noteToolFailure(TDiskToolFailure::TKind::Flush, disk->GetName(), -1, target->WriteFailure());
        LogFmt(ERROR, "the data written could not be flushed onto %s", disk->GetName());
        answer = false;
      }
    }
  } catch (const std::exception& e) {
    incFatalErrorCounter();
    LogCaught(e);
    answer = false;
  }

  LogFmt(INFO, "Disk write errors: %d", failedWrites);
  if (fd >= 0) FileCloseUNC(fd);
  buffer.reset();
  if (target) {
    if (targetOpen) target->close();
    target.reset();
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------------
// Copy

bool TRecovery::doCopyDisk(TDisk* source, TDisk* destination) {
  FToolFailure = {};
  FToolReach = {};
  if (!source || !destination) return false;
  LogFmt(INFO, "srcDisk=%s (%s); destDisk=%s (%s)", source->GetName(), FormatSize(source->GetSize()),
         destination->GetName(), FormatSize(destination->GetSize()));
  FToolReach.Whole = source->GetSize();
  bool answer = false;
  int64_t failedWrites = 0;
  bool sourceOpen = false, destOpen = false;
  TBuffer buffer;
  int64_t destPos = 0;
  // The blocks the destination gets as zeros because they do not read: counted and listed.
  beginUnread(source);
  try {
    if (source == destination) {
      Log(ERROR, "source and destination are the same disk");
      throw EFatalError("source and destination are the same disk");
    }
    if (!source->open(false)) {
      noteToolFailure(TDiskToolFailure::TKind::OpenForReading, source->GetName(), -1, source->OpenFailure());
      Log(ERROR, "Error opening source disk!");
      throw EFatalError("Error opening source disk!");
    }
    sourceOpen = true;
    if (!destination->open(true)) {
      noteToolFailure(TDiskToolFailure::TKind::OpenForWriting, destination->GetName(), -1, destination->OpenFailure());
      Log(ERROR, "Error opening destination disk. Check that you have administrator privileges for writing to destination disk.");
      throw EFatalError("Error opening destination disk.");
    }
    destOpen = true;
    if (destination->GetSize() < source->GetSize()) {
      LogFmt(ERROR, "destDisk.size < srcDisk.Size (%d < %d)", destination->GetSize(), source->GetSize());
    } else {
      const uint32_t srcBlock = source->GetBlockSize();
      const uint32_t dstBlock = destination->GetBlockSize();
      const uint32_t larger = std::max(srcBlock, dstBlock);
      const int64_t bufSize = std::max(larger, scanParams->ScanBurstSize) / larger * larger;
      const int64_t chunk = bufSize / srcBlock;
      const int64_t blockCount = source->GetBlockCount();
      LogFmt(DEBUG, "srcDisk.BlockCount=%d ; bufSize=%d ; scanParams.ScanBurstSize=%d", blockCount, bufSize,
             scanParams->ScanBurstSize);
      buffer.reset(static_cast<uint8_t*>(AllocMem(bufSize)));
      setLiveSpan(source, 0, blockCount - 1, true);

      bool stopped = false;
      for (int64_t block = 0; block < blockCount;) {
        const int64_t n = std::min(chunk, blockCount - block);
        const int64_t bytes = n * srcBlock;
        // Sectors that do not read are zeros on the destination, counted and listed; a source that no
        // longer answers at all ends the copy: the rest of the destination keeps what it holds.
        if (!ReadOnToTheEnd(source, block, n, buffer.get())) {
          noteToolFailure(TDiskToolFailure::TKind::Read, source->GetName(), block, source->GoneReason());
          LogFmt(ERROR, "%s no longer answers at block %d: the copy ends there", source->GetName(), block);
          stopped = true;
          break;
        }
        // Told what is written so far. A cancel given while the chunk was read writes nothing more: the
        // destination is overwritten up to where the progress window stood.
        if (!fireProgressEvent(static_cast<double>(block) * 100.0 / blockCount, false)) {
          stopped = true;
          break;
        }
        // A short last chunk fills its last destination block with zeros.
        const int64_t count = (bytes + dstBlock - 1) / dstBlock;
        const int64_t padded = count * dstBlock;
        if (padded > bytes) std::memset(buffer.get() + bytes, 0, static_cast<size_t>(padded - bytes));
        if (!destination->writeBlocks(destPos / dstBlock, static_cast<uint32_t>(count), buffer.get())) {
          noteToolFailure(TDiskToolFailure::TKind::Write, destination->GetName(), destPos / dstBlock, destination->WriteFailure());
          ++failedWrites;
        }
        destPos += bytes;
        block += n;
        setLiveDone(block);
      }
      if (stopped) FToolReach.StoppedAt = destPos / srcBlock;
      // Reached the end with every write taken: the copy is whole but for the sectors that did not read,
      // which are told apart.
      answer = !stopped && failedWrites == 0;
    }
  } catch (const std::exception& e) {
    incFatalErrorCounter();
    LogCaught(e);
    answer = false;
  }
  FToolReach.Written = destPos;
  LogFmt(INFO, "Source disk read errors: %d (%d) / Dest. disk write errors: %d (%d)", source->GetReadErrorCount(),
         source->UnreadMetCount(), destination->GetReadErrorCount(), failedWrites);
  buffer.reset();
  if (sourceOpen) source->close();
  if (destOpen) destination->close();
  takeUnread(source, FToolReach.StoppedAt >= 0 ? FToolReach.StoppedAt : INT64_MAX);
  return answer;
}

// ---------------------------------------------------------------------------------------------------
// Refresh

bool TRecovery::doRefreshDisk(TDisk* disk) {
  FToolFailure = {};
  if (!disk) return false;
  LogFmt(INFO, "aDisk=%s (%s)", disk->GetName(), FormatSize(disk->GetSize()));
  bool answer = false;
  int64_t failedReads = 0, failedWrites = 0;
  bool opened = false;
  TBuffer buffer;
  const bool skippedBefore = disk->autoSkipBadBlocks;
  try {
    if (!disk->open(true)) {
      noteToolFailure(TDiskToolFailure::TKind::OpenForWriting, disk->GetName(), -1, disk->OpenFailure());
      Log(ERROR, "Error opening disk. Check that you have administrator privileges for writing to destination disk.");
      throw EFatalError("Error opening disk.");
    }
    opened = true;
    // Bad-listed blocks are read too: writing back zeros in their place would destroy them.
    disk->autoSkipBadBlocks = false;
    const uint32_t blockSize = disk->GetBlockSize();
    const int64_t blockCount = disk->GetBlockCount();
    const int64_t chunk = ChunkBlocks(blockSize, scanParams->ScanBurstSize);
    const int64_t bufSize = chunk * blockSize;
    LogFmt(DEBUG, "aDisk.BlockCount=%d ; bufSize=%d ; scanParams.ScanBurstSize=%d", blockCount, bufSize,
           scanParams->ScanBurstSize);
    buffer.reset(static_cast<uint8_t*>(AllocMem(bufSize)));
    std::vector<bool> readOk(static_cast<size_t>(chunk));

    bool cancelled = false;
    TProgressPacer pacer;
    for (int64_t block = 0; block < blockCount;) {
      const int64_t n = std::min(chunk, blockCount - block);
      uint8_t* buf = buffer.get();
      const int64_t errorsBefore = disk->GetReadErrorCount();
      const auto badBefore = BadEntriesIn(disk, block, block + n - 1);
      const bool ok = disk->readBlocks(block, static_cast<uint32_t>(n), buf);
      const bool troubled =
          !ok || disk->GetReadErrorCount() != errorsBefore || BadEntriesIn(disk, block, block + n - 1) != badBefore;
      if (!troubled) {
        if (!disk->writeBlocks(block, static_cast<uint32_t>(n), buf)) {
          noteToolFailure(TDiskToolFailure::TKind::Write, disk->GetName(), block, disk->WriteFailure());
          ++failedWrites;
        }
      } else {
        // Block by block: only what was really read goes back.
        for (int64_t i = 0; i < n; ++i) {
          const int64_t b = block + i;
          const int64_t errors = disk->GetReadErrorCount();
          const bool wasBad = disk->badBlockTable.IsBad(b);
          const bool one = disk->readBlocks(b, 1, buf + i * blockSize);
          readOk[static_cast<size_t>(i)] =
              one && disk->GetReadErrorCount() == errors && disk->badBlockTable.IsBad(b) == wasBad;
          if (!readOk[static_cast<size_t>(i)]) {
            noteToolFailure(TDiskToolFailure::TKind::Read, disk->GetName(), b, std::strerror(EIO));
            ++failedReads;
            LogFmt(ERROR, "block %d could not be read; left as it is", b);
          }
        }
        for (int64_t i = 0; i < n;) {
          if (!readOk[static_cast<size_t>(i)]) {
            ++i;
            continue;
          }
          int64_t j = i;
          while (j < n && readOk[static_cast<size_t>(j)]) ++j;
          if (!disk->writeBlocks(block + i, static_cast<uint32_t>(j - i), buf + i * blockSize)) {
            noteToolFailure(TDiskToolFailure::TKind::Write, disk->GetName(), block + i, disk->WriteFailure());
            ++failedWrites;
          }
          i = j;
        }
      }
      block += n;
      if (ReportDue(pacer, this) && !fireProgressEvent(static_cast<double>(block) * 100.0 / blockCount, true)) {
        cancelled = true;
        break;
      }
    }
    answer = !cancelled && failedReads == 0 && failedWrites == 0;
  } catch (const std::exception& e) {
    incFatalErrorCounter();
    LogCaught(e);
    answer = false;
  }
  disk->autoSkipBadBlocks = skippedBefore;
  LogFmt(INFO, "disk read errors: %d / write errors: %d / errorcounter: %d", failedReads, failedWrites,
         disk->GetReadErrorCount());
  buffer.reset();
  if (opened) disk->close();
  // Whatever the cache held of the disk is stale now.
  if (FDisk) FDisk->invalidate();
  return answer;
}

// ---------------------------------------------------------------------------------------------------
// Free-space cleanup

bool TRecovery::doCleanupDisk(TDisk* disk) {
  FCleanupFolder.clear();
  FCleanupFolderLeft = false;
  if (!disk) return false;
  bool errorMark = false, cancelMark = false;
  if (disk->GetIsPhysical()) {
    Log(ERROR, "Cannot cleanup a physical disk!");
    LogFmt(INFO, "Result=%d; userCancel=%d", 0, 0);
    return false;
  }
  const std::string path = disk->GetPath();
  if (path.empty()) {
    Log(ERROR, "Cannot cleanup an unmounted volume!");
    LogFmt(INFO, "Result=%d; userCancel=%d", 0, 0);
    return false;
  }
  ICleanupFileLayer& files = FCleanupFiles ? *FCleanupFiles : DefaultCleanupFileLayer();
  const std::string root = (path.back() == PathDelim) ? path : path + PathDelim;
  const std::string store = root + "cufiles" + PathDelim;
  FCleanupFolder = root + "cufiles";
  const int64_t freeBytes = files.FreeBytes(path);
  LogFmt(INFO, "disk=%s (%s); freeSpace=%d (%s); disk.whole=%d; mountpoint=%s; storePath=%s", disk->GetName(),
         FormatSize(disk->GetSize()), freeBytes, FormatSize(static_cast<uint64_t>(std::max<int64_t>(freeBytes, 0))),
         disk->GetIsPhysical() ? 1 : 0, path, store);

  void* buffer = GetMemPageAligned(kCleanupPiece);
  if (!buffer) {
    LogFmt(ERROR, "Could not allocate %d bytes page aligned mem. Exiting", kCleanupPiece);
    LogFmt(INFO, "Result=%d; userCancel=%d", 0, 0);
    return false;
  }
  const int64_t blockPiece = std::clamp<int64_t>(disk->GetBlockSize(), 512, kCleanupPiece);
  files.ForceDirectories(store);
  const std::string bigName = store + "cufile.bin";
  if (files.FileExists(bigName)) files.DeleteFile(bigName);
  const int firstHandle = files.CreateWriteThrough(bigName);
  if (firstHandle < 0) {
    LogFmt(ERROR, "Error creating file %s", bigName);
    files.RemoveDir(store);
    FreeMemPageAligned(buffer);
    LogFmt(INFO, "Result=%d; userCancel=%d", 0, 0);
    return false;
  }

  int64_t written = 0;
  double lastPercent = 0.0;
  TProgressPacer pacer;
  auto bigProgress = [&] {
    if (!ReportDue(pacer, this)) return true;
    lastPercent = freeBytes < 1 ? 0.0 : static_cast<double>(written) * 80.0 / static_cast<double>(freeBytes);
    return fireProgressEvent(lastPercent, true);
  };
  // Two passes over one file: large pieces, then block-sized ones, each until a write is short.
  auto fillFile = [&](int handle) {
    try {
      for (const int64_t piece : {kCleanupPiece, blockPiece}) {
        for (;;) {
          const int64_t n = files.Write(handle, buffer, piece);
          if (n > 0) written += n;
          if (n != piece) break;
          if (!bigProgress()) {
            Log(INFO, "User canceled cleanup operation (bigfile)");
            cancelMark = true;
            return;
          }
        }
      }
    } catch (const std::exception& e) {
      LogCaught(e);
      errorMark = true;
    }
  };

  std::vector<std::string> bigFiles{bigName};
  fillFile(firstHandle);
  files.Close(firstHandle);
  // A file-size limit (FAT32's 4 GiB) ends a file long before the volume is full: go on in new files.
  while (!cancelMark && !errorMark && files.FreeBytes(path) > kCleanupFreeLimit &&
         static_cast<int32_t>(bigFiles.size()) < kMaxCleanupBigFiles) {
    const std::string name = store + "cufile" + std::to_string(bigFiles.size()) + ".bin";
    const int handle = files.CreateWriteThrough(name);
    if (handle < 0) break;
    bigFiles.push_back(name);
    const int64_t before = written;
    fillFile(handle);
    files.Close(handle);
    if (written == before) break;
  }
  LogFmt(INFO, "Big file write operation finished. %d bytes (%s) written.", written,
         FormatSize(static_cast<uint64_t>(written)));

  int64_t smallCount = 0;
  // Leaf folders begun, and the levels of folders the last of them got (fewer where the volume refused one).
  int64_t leaves = 0;
  int lastLevels = 0;
  if (!cancelMark) {
    try {
      while (smallCount < kMaxCleanupSmallFiles) {
        if (smallCount % kSmallFanOut == 0) {
          const int64_t leaf = smallCount / kSmallFanOut;
          ++leaves;
          lastLevels = FirstNewLevel(leaf) - 1;
          while (lastLevels < kSmallDepth && files.ForceDirectories(SmallFolder(store, leaf, lastLevels + 1))) ++lastLevels;
          if (lastLevels < kSmallDepth) break;
        }
        const int handle = files.Create(SmallFileName(store, smallCount));
        if (handle < 0) break;
        ++smallCount;
        const int64_t n = files.Write(handle, buffer, blockPiece);
        if (n > 0) written += n;
        files.Close(handle);
        if (ReportDue(pacer, this) && !fireProgressEvent(lastPercent, true)) {
          Log(INFO, "User canceled cleanup operation (smallfiles)");
          cancelMark = true;
          break;
        }
        if (n != blockPiece) break;
      }
    } catch (const std::exception& e) {
      LogCaught(e);
      errorMark = true;
    }
  }
  if (!cancelMark && !errorMark) {
    const int64_t left = files.FreeBytes(path);
    if (left > kCleanupFreeLimit) {
      LogFmt(ERROR, "cleanup: %d bytes (%s) of free space were not overwritten", left,
             FormatSize(static_cast<uint64_t>(left)));
      errorMark = true;
    }
  }

  fireProgressEvent(90.0, true);
  LogFmt(INFO, "All write operations finished. %d bytes (%s) written. SmallFileCount=%d. Deleting created files now.",
         written, FormatSize(static_cast<uint64_t>(written)), smallCount);
  // What cannot be removed leaves the free space overwritten all the same: told apart from a failed fill.
  bool leftMark = false;
  for (const std::string& name : bigFiles) {
    if (!files.DeleteFile(name)) {
      LogFmt(ERROR, "Error deleting %s", name);
      leftMark = true;
    }
  }
  // The deletion always runs to its end: a cancel here would leave the volume full of filler files.
  for (int64_t i = 0; i < smallCount; ++i) {
    const std::string name = SmallFileName(store, i);
    if (!files.DeleteFile(name)) {
      LogFmt(ERROR, "Error deleting %s", name);
      leftMark = true;
    }
    if (pacer.Due()) fireProgressEvent(90.0 + static_cast<double>(i + 1) * 10.0 / smallCount, true);
  }
  // The folders go last to first, each after those made inside it.
  for (int64_t leaf = leaves - 1; leaf >= 0; --leaf) {
    const int levels = leaf == leaves - 1 ? lastLevels : kSmallDepth;
    for (int k = levels; k >= FirstNewLevel(leaf); --k) {
      const std::string folder = SmallFolder(store, leaf, k);
      if (!files.RemoveDir(folder)) {
        LogFmt(ERROR, "Error deleting %s", folder);
        leftMark = true;
      }
    }
  }
  if (!files.RemoveDir(store)) {
    LogFmt(ERROR, "Error deleting %s", store);
    leftMark = true;
  }
  FCleanupFolderLeft = leftMark;
  const bool answer = !errorMark && !cancelMark;
  Log(INFO, "All created files deleted. Cleanup finished.");
  LogFmt(INFO, "Result=%d; userCancel=%d; folder left=%d", answer ? 1 : 0, cancelMark ? 1 : 0, leftMark ? 1 : 0);
  FreeMemPageAligned(buffer);
  return answer;
}

// ---------------------------------------------------------------------------------------------------
// Disk wipe

bool TRecovery::doWipeDisk(TDisk* disk) {
  FToolFailure = {};
  FBytesProcessed = 0;
  const time_t started = ::time(nullptr);
  bool cancelled = false;
  // The report the person asked for in the options tells how the wipe ended, also when it failed.
  auto finish = [&](bool result) {
    if (disk && FWipeParams->FWriteReport && FWipeParams->FReportStream) {
      FWipeParams->FReportDate = WipeReportDateText(started);
      WriteDiskWipeReport(this, FWipeParams.get(), disk, FBytesProcessed, result, cancelled, started);
    }
    return result;
  };
  if (disk && disk->IsReadOnlyKind()) {
    LogFmt(ERROR, "wipedisk: %s is read from files (an image, a VMDK or a RAID set) that are opened for reading only; nothing was written",
           disk->GetName());
    return finish(false);
  }
  if (!disk || !disk->open(true)) {
    if (disk) noteToolFailure(TDiskToolFailure::TKind::OpenForWriting, disk->GetName(), -1, disk->OpenFailure());
    LogFmt(ERROR, "unable to open disk %s for writing", disk ? disk->GetName() : std::string());
    return finish(false);
  }
  const uint32_t blockSize = disk->GetBlockSize();
  const int64_t chunk = FWipeParams->FBlockSize / static_cast<int64_t>(blockSize);
  if (chunk == 0) {
    LogFmt(ERROR, "scanParams.ScanBurstSize < disk.Blocksize (%d < %d). Set larger scanburstsize in options!",
           scanParams->ScanBurstSize, blockSize);
    disk->close();
    return finish(false);
  }
  const int64_t blockCount = disk->GetBlockCount();
  LogFmt(INFO, "scanParams.ScanBurstSize=%d; disk.Blocksize=%d; bufSize=%d; disk.BlockCount=%d",
         scanParams->ScanBurstSize, blockSize, chunk * blockSize, blockCount);
  TBuffer buffer(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(chunk), blockSize)));
  if (!buffer) {
    Log(ERROR, "wipedisk: no memory for the buffer");
    disk->close();
    return finish(false);
  }
  bool lastWriteOk = true;
  TProgressPacer pacer;
  for (int64_t block = 0; block < blockCount;) {
    // A cancel stops before the next chunk is written.
    if (ReportDue(pacer, this) && !fireProgressEvent(static_cast<double>(block) * 100.0 / blockCount, true)) {
      cancelled = true;
      break;
    }
    const int64_t n = std::min(chunk, blockCount - block);
    if (!disk->writeBlocks(block, static_cast<uint32_t>(n), buffer.get())) {
      noteToolFailure(TDiskToolFailure::TKind::Write, disk->GetName(), block, disk->WriteFailure());
      LogFmt(ERROR, "wipedisk: error while wiping disk. blocks: %d..%d", block, block + n - 1);
      lastWriteOk = false;
      break;
    }
    block += n;
    FBytesProcessed = block * static_cast<int64_t>(blockSize);
  }
  disk->close();
  return finish(lastWriteOk && !cancelled);
}
