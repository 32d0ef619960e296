#pragma once
// Fakes for the engine's scan tests: a counting disk double, a tiny file system of our own that fake
// kinds mount, a recording scanner, and image files made at test time.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/capture_sink.h"
#include "../support/fakedisk.h"
#include "../support/run_capture.h"
#include "../support/tempdir.h"
#include "core/ranges.h"
#include "engine/analyser.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "engine/volumes.h"

// A disk double that counts device opens and closes and can refuse to open.
class TCountingDisk : public TFakeDisk {
public:
  explicit TCountingDisk(int64_t blocks, uint32_t blockSize = 512) : TFakeDisk(blocks, blockSize) {}
  ~TCountingDisk() override { releaseDevice(); }
  bool openImpl(bool writable) override {
    ++DeviceOpens;
    if (FailOpen) return false;
    return TFakeDisk::openImpl(writable);
  }
  void closeImpl() override {
    ++DeviceCloses;
    TFakeDisk::closeImpl();
  }
  int DeviceOpens = 0;
  int DeviceCloses = 0;
  bool FailOpen = false;
};

// Our own minimal file system: block 0 holds "KVFAKEFS", the allocation block size, the byte offset
// of allocation block 0, the allocation block count and a bitmap of used allocation blocks.
struct TFakeFsLayout {
  uint32_t allocSize = 4096;
  uint32_t firstAllocOfs = 0;
  std::vector<bool> used;
};

inline void WriteFakeFs(uint8_t* volumeStart, const TFakeFsLayout& layout) {
  std::memcpy(volumeStart, "KVFAKEFS", 8);
  const uint32_t count = static_cast<uint32_t>(layout.used.size());
  std::memcpy(volumeStart + 8, &layout.allocSize, 4);
  std::memcpy(volumeStart + 12, &layout.firstAllocOfs, 4);
  std::memcpy(volumeStart + 16, &count, 4);
  for (uint32_t i = 0; i < count && 20 + i / 8 < 512; ++i)
    if (layout.used[i]) volumeStart[20 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

enum class TFakeMount { Accept, Refuse, Throw };

class TFakeFsVolume : public TVolume {
public:
  TFakeFsVolume(TDisk* disk, TScanParams* params, TFakeMount mode) : TVolume(disk, params, "TFakeFsVolume"), Mode(mode) {}

  bool mount(bool addRootItem) override {
    if (Mode == TFakeMount::Throw) throw std::runtime_error("damaged boot sector");
    if (Mode == TFakeMount::Refuse) return false;
    uint8_t block[512] = {};
    if (!FDisk || !FDisk->readBlocks(0, 1, block) || std::memcmp(block, "KVFAKEFS", 8) != 0) return false;
    uint32_t count = 0;
    std::memcpy(&FAllocBlockSize, block + 8, 4);
    uint32_t first = 0;
    std::memcpy(&first, block + 12, 4);
    FFirstAllocBlockOfs = first;
    std::memcpy(&count, block + 16, 4);
    Bitmap.assign(block + 20, block + 512);
    Count = std::min<uint32_t>(count, 492 * 8);
    if (addRootItem || RootAlways) createRootItem("fake root");
    setFlag(TVolumeFlag::flag_mountSuccess, true);
    return true;
  }
  bool isAllocationBlockUsed(int64_t b) override {
    if (ThrowOnQuery) throw std::runtime_error("bitmap unreadable");
    if (ThrowForeign) throw 42;  // not derived from std::exception
    ++Questions;
    return bitSet(b);
  }
  int64_t usedAllocationBlockRun(int64_t b, int64_t count) override {
    ++Questions;
    int64_t n = 0;
    while (n < count && bitSet(b + n)) ++n;
    return n;
  }
  bool bitSet(int64_t b) const {
    if (b < 0 || b >= Count) return false;
    return (Bitmap[static_cast<size_t>(b / 8)] >> (b % 8)) & 1;
  }
  void addSystemRanges(TRangeCollection& ranges) override {
    const int64_t blocks = FFirstAllocBlockOfs / FDisk->GetBlockSize();
    if (blocks > 0) ranges.AddRange(0, blocks - 1, 0);
  }

  TFakeMount Mode;
  std::vector<uint8_t> Bitmap;
  int64_t Count = 0;
  static inline bool ThrowOnQuery = false;
  // A reader that makes its root item even when the caller asked for none.
  static inline bool RootAlways = false;
  static inline bool ThrowForeign = false;
  // Questions of which blocks are used, block by block or by runs.
  static inline int64_t Questions = 0;
};

inline void RegisterFakeKind(TFileSystemType kind, TFakeMount mode) {
  RegisterFileSystemKind(
      kind, [mode](TDisk* d, TScanParams* p) -> TVolume* { return new TFakeFsVolume(d, p, mode); }, nullptr);
}

// What a recording scanner saw; outlives the scanner, which the engine frees.
struct TScanRecord {
  std::vector<int64_t> engineBlocks;
  std::vector<int64_t> diskOffsets;
  std::vector<uint8_t> firstBufferAtZero;
  int begins = 0;
  int ends = 0;
  // Allocation blocks the scanner needs though they are used; questions of which it can skip.
  std::set<int64_t> needs;
  int64_t skipQuestions = 0;
};

class TRecordingAnalyser : public TCarvingAnalyser {
public:
  TRecordingAnalyser(TRecovery* engine, std::shared_ptr<TScanRecord> record)
      : TCarvingAnalyser(engine, "TRecordingAnalyser"), Record(std::move(record)) {}
  void scanBegin() override { ++Record->begins; }
  void scan() override {
    Record->engineBlocks.push_back(FEngine->FScanEngineBlock);
    Record->diskOffsets.push_back(FEngine->scanDiskOfs);
    if (FEngine->scanDiskOfs == 0 && Record->firstBufferAtZero.empty() && FEngine->FScanBuffer.data())
      Record->firstBufferAtZero.assign(FEngine->FScanBuffer.data(),
                                       FEngine->FScanBuffer.data() + std::min<int64_t>(16, FEngine->FScanBuffer.getSize()));
    if (OnScan) OnScan(this);
  }
  void scanEnd() override { ++Record->ends; }
  uint32_t getPreferredAnalyseSize() override { return PreferredSize; }
  bool canSkipBlock(int64_t allocBlock, bool isUsed) override {
    ++Record->skipQuestions;
    return isUsed && !Record->needs.count(allocBlock);
  }
  int64_t skippableUsedRun(int64_t allocBlock, int64_t count) override {
    ++Record->skipQuestions;
    const auto need = Record->needs.lower_bound(allocBlock);
    return need == Record->needs.end() ? count : std::min(count, *need - allocBlock);
  }
  void setMimeFilter(const std::string&) override {}
  bool getUseSigMatcher() const override { return false; }
  void setUseSigMatcher(bool) override {}

  std::shared_ptr<TScanRecord> Record;
  uint32_t PreferredSize = 512;
  std::function<void(TRecordingAnalyser*)> OnScan;
};

// A sparse image file of the given size.
inline std::string MakeSparseImage(const TTempDir& dir, const std::string& name, int64_t size) {
  const std::string path = dir / name;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, size) != 0) throw std::runtime_error("cannot create image");
  ::close(fd);
  return path;
}

inline void WriteAt(const std::string& path, int64_t offset, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || pwrite(fd, data, size, offset) != static_cast<ssize_t>(size)) throw std::runtime_error("pwrite failed");
  ::close(fd);
}

inline std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, size_t size) {
  std::vector<uint8_t> out(size);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || pread(fd, out.data(), size, offset) != static_cast<ssize_t>(size)) throw std::runtime_error("pread failed");
  ::close(fd);
  return out;
}

// Partitions the image with sfdisk from a script.
inline bool RunSfdisk(const TTempDir& dir, const std::string& image, const std::string& script) {
  const std::string scriptPath = dir.WriteFile("sfdisk.script", script);
  return RunWithInput({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, scriptPath) == 0;
}

// The partitions mmls lists, as (first, last) sector pairs, and its unallocated gaps.
struct TMmlsEntry {
  int64_t first;
  int64_t last;
  bool unallocated;
};
inline std::vector<TMmlsEntry> RunMmls(const std::string& image) {
  std::vector<TMmlsEntry> out;
  const std::string text = RunCapture({"mmls", "-B", image});
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    long long slot = 0, start = 0, end = 0;
    char kind[64] = {};
    // "002:  000:000   0000002048   0000004095   0000002048   2048  Linux (0x83)"
    if (std::sscanf(line.c_str(), "%lld: %63s %lld %lld", &slot, kind, &start, &end) != 4) continue;
    const bool unalloc = line.find("Unallocated") != std::string::npos;
    if (std::string(kind) == "Meta") continue;  // table structures, not partitions
    out.push_back({start, end, unalloc});
  }
  return out;
}

// Forgets every registered kind around each test.
class ScanTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    ClearFileSystemKinds();
    TFakeFsVolume::Questions = 0;
    TFakeFsVolume::ThrowOnQuery = false;
    TFakeFsVolume::RootAlways = false;
    TFakeFsVolume::ThrowForeign = false;
  }
  void TearDown() override {
    ClearFileSystemKinds();
    TFakeFsVolume::Questions = 0;
    TFakeFsVolume::ThrowOnQuery = false;
    TFakeFsVolume::RootAlways = false;
    TFakeFsVolume::ThrowForeign = false;
    LoggedTest::TearDown();
  }
};
