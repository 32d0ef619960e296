#pragma once
// The FAT copy a volume reads, read a group of pages at a time when first asked for, each part once: every
// reader of the table takes what it needs from here. Which clusters are free, which are used and how often
// each is linked to are kept as bits, drawn from each page the first time it is read; the entries themselves
// (for the walks along chains) are kept as read for the pages read last only, each decoded when asked, and a
// page let go is read again. So a scan reads the table once however many of its readers ask, and keeps a few bits per
// cluster, not the table (memory first touched costs more than reading it again from the page cache).
// The table is read beside the disk's read cache (a table read through its lines would push out the lines
// the scan reads), in whole sectors; a sector that neither copy of the table gives leaves its entries unread.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fs/fat/fattypes.h"

class TDisk;

// Bits over a volume's clusters in zeroed words that cost no memory until written (a large calloc maps zero
// pages): a scan sets few of them on most pages, and memory first touched costs more than the work on it.
class TClusterBits {
public:
  explicit TClusterBits(size_t words = 0);
  size_t size() const { return FSize; }
  uint64_t* data() { return FWords.get(); }
  const uint64_t* data() const { return FWords.get(); }
  bool test(uint64_t bit) const { return bit / 64 < FSize && (FWords[bit / 64] >> (bit % 64)) & 1; }
  void set(uint64_t bit) { FWords[bit / 64] |= uint64_t(1) << (bit % 64); }
  // Bits from .. to - 1 (within the words), word by word.
  void setRange(uint64_t from, uint64_t to);
  // The first set bit from .. to - 1; to when none is.
  uint64_t firstSet(uint64_t from, uint64_t to) const;
  // Sets bits from .. to - 1 and answers whether any of them was set before (those are set in twice).
  bool setRangeNoting(uint64_t from, uint64_t to, TClusterBits& twice);

private:
  struct TFree {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint64_t[], TFree> FWords;
  size_t FSize = 0;
};

class TFATTablePages {
public:
  static constexpr uint32_t kShift = 12;
  static constexpr uint32_t kClusters = uint32_t{1} << kShift;
  static constexpr uint32_t kWords = kClusters / 64;
  // Pages read together (a group of pages is one read of the disk).
  static constexpr uint32_t kGroupShift = 3;
  // Decoded pages kept, by page number modulo.
  static constexpr uint32_t kSlots = 64;
  // Tables of more clusters keep no counts of links (two bits a cluster).
  static constexpr uint32_t kMaxLinkClusters = uint32_t{1} << 27;

  // Where the table lies: the copy in use at a disk offset, the other copy (if any) otherDelta bytes from it.
  struct TPlace {
    TDisk* Disk = nullptr;
    int64_t TableOfs = 0;
    int64_t OtherDelta = 0;  // 0: no other copy
    TFatType Type = FATnone;
    uint32_t Last = 0;  // the volume's last cluster
    bool operator==(const TPlace&) const = default;
  };

  // A page's entries as the table holds them, decoded when asked: a walk along a chain or a look at a few
  // entries asks for few of a page's thousands, and the bytes are those its group was read into.
  struct TPage {
    uint32_t First = 0;
    uint32_t Count = 0;
    TFatType Type = FATnone;
    // The bytes of the page's group, from table byte offset From on.
    std::shared_ptr<const uint8_t[]> Bytes;
    int64_t From = 0;
    // One mark per entry that no copy gave; empty when every entry was read.
    std::vector<uint8_t> Unread;
    bool gives(uint32_t cluster) const {
      return cluster >= First && cluster - First < Count && (Unread.empty() || !Unread[cluster - First]);
    }
    uint32_t value(uint32_t cluster) const;
  };

  explicit TFATTablePages(const TPlace& place);

  const TPlace& place() const { return FPlace; }
  uint32_t pageCount() const { return FPageCount; }
  // The pages whose entries lie on the disk; every page past them answers as one (used, not free).
  uint32_t diskPageCount() const { return FDiskPages; }
  // The entries of the page of clusters index << kShift on (cluster 0 on for the first), up to the
  // last cluster; null for an index past it.
  std::shared_ptr<const TPage> page(uint32_t index);
  // The page's bits (bit n: cluster (index << kShift) + n): free clusters (an entry of 0 that was read) and
  // used ones (a link or an end mark, or an entry that no copy gives). Clusters 0 and 1 are neither.
  const uint64_t* freeBits(uint32_t index);
  const uint64_t* usedBits(uint32_t index);
  // How often some entry of the table links to the cluster: 0, 1, or 2 for twice and more (all pages read).
  uint32_t linksTo(uint32_t cluster);
  // Some cluster is linked to twice, or some link names a cluster past the last.
  bool linksDamaged();
  // Every entry of the table was read (from one copy or the other).
  bool allRead();
  // Bytes of the table read from the disk so far.
  uint64_t bytesRead() const { return FBytesRead; }

private:
  // Reads the page with the rest of its group. Their bits are drawn when first asked for: a walk along a
  // chain or a look at a few entries needs none of them.
  std::shared_ptr<const TPage> load(uint32_t index);
  std::shared_ptr<const TPage> pageLocked(uint32_t index);
  // Draws the page's bits where they were not yet.
  void deriveLocked(uint32_t index);
  void derive(const TPage& page, uint32_t index);
  // Entries from .. to - 1 (their values decoded) that each link to the next cluster (a file written in one
  // run): used, and each target linked to once more. False where one does not, where some entry was not
  // read, or the links are no plain links of the table.
  bool deriveRun(const uint32_t* values, uint32_t from, uint32_t to, bool unread);
  void deriveAll();
  // The page of clusters first to last over bytes (holding the table from byte offset from on).
  std::shared_ptr<TPage> makePage(uint32_t first, uint32_t last, int64_t from,
                                  const std::shared_ptr<const uint8_t[]>& bytes, const std::vector<uint8_t>& bad);
  // Reads bytes from .. to of the table into bytes (to - from of them, each written: zeros where no copy
  // gave them); bad (empty when all read) marks the bytes no copy gave.
  void readRange(int64_t from, int64_t to, uint8_t* bytes, std::vector<uint8_t>& bad);
  // count bytes at a disk offset; false where they do not read or some of them only as zeros.
  bool readSound(int64_t offset, uint32_t count, uint8_t* buffer);

  TPlace FPlace;
  uint32_t FPageCount = 0;
  std::mutex FLock;
  std::shared_ptr<TPage> FSlots[kSlots];
  std::vector<uint8_t> FDerived;
  uint32_t FDerivedCount = 0;
  // Pages with entries on the disk, in either copy: a boot sector may claim far more clusters than its disk
  // holds. The pages past them are no copy's: their clusters are used and not free, never read nor kept as
  // bits.
  uint32_t FDiskPages = 0;
  std::vector<uint64_t> FPastUsed;  // the used bits of a page past them (its clusters up to the last)
  TClusterBits FFree, FUsed;
  // One bit per cluster for "linked to", one for "linked to twice", up to FLinkBits - 1; links from the
  // entries on the disk to clusters past that are counted in FFarLinks. Empty for a table too large.
  TClusterBits FOnce, FTwice;
  uint32_t FLinkBits = 0;
  std::unordered_map<uint32_t, uint8_t> FFarLinks;
  // Counts a link to value; false where it was linked to before.
  bool countLink(uint32_t value);
  bool FDamage = false;
  bool FAllRead = true;
  uint64_t FBytesRead = 0;
};
