#pragma once
// The entries of the FAT copy a volume reads, decoded a page of many clusters at a time when first asked
// for and kept: every reader of the table (single entries, which clusters are free or used, how often each
// is linked to, the walk of the live files' chains) takes its entries from these pages, so that a scan reads
// each part of the table once however many of them ask. Pages are read beside the disk's read cache (a
// table read through cache lines would push out the lines the scan reads), in whole sectors; a sector that
// neither copy of the table gives leaves its entries unread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/fat/fattypes.h"

class TDisk;

class TFATTablePages {
public:
  static constexpr uint32_t kShift = 15;
  static constexpr uint32_t kClusters = uint32_t{1} << kShift;
  // Decoded entries past this many bytes are let go, the earliest read first (read again when asked).
  static constexpr size_t kKeptBytes = size_t(128) << 20;

  // Where the table lies: the copy in use at a disk offset, the other copy (if any) otherDelta bytes from it.
  struct TPlace {
    TDisk* Disk = nullptr;
    int64_t TableOfs = 0;
    int64_t OtherDelta = 0;  // 0: no other copy
    TFatType Type = FATnone;
    uint32_t Last = 0;  // the volume's last cluster
    bool operator==(const TPlace&) const = default;
  };

  struct TPage {
    uint32_t First = 0;
    std::vector<uint32_t> Values;
    // One mark per entry that no copy gave; empty when every entry was read.
    std::vector<uint8_t> Unread;
    bool gives(uint32_t cluster) const {
      return cluster >= First && cluster - First < Values.size() && (Unread.empty() || !Unread[cluster - First]);
    }
    uint32_t value(uint32_t cluster) const { return Values[cluster - First]; }
  };

  explicit TFATTablePages(const TPlace& place);

  const TPlace& place() const { return FPlace; }
  uint32_t pageCount() const { return static_cast<uint32_t>(FPages.size()); }
  // The page of clusters index << kShift on (cluster 0 on for the first), up to the last cluster; null for
  // an index past it.
  std::shared_ptr<const TPage> page(uint32_t index);
  // The entry of cluster, when its page gives it (a cluster past the last is not in the pages).
  bool entry(uint32_t cluster, uint32_t& value);
  // Bytes of the table read from the disk so far.
  uint64_t bytesRead() const { return FBytesRead; }

private:
  void load(TPage& page, uint32_t first, uint32_t last);
  // count bytes at a disk offset; false where they do not read or some of them only as zeros.
  bool readSound(int64_t offset, uint32_t count, uint8_t* buffer);

  TPlace FPlace;
  std::mutex FLock;
  std::vector<std::shared_ptr<const TPage>> FPages;
  std::deque<uint32_t> FKeptOrder;
  size_t FKept = 0;
  std::vector<uint8_t> FBytes;
  uint64_t FBytesRead = 0;
};
