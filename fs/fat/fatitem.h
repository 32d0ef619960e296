#pragma once
// A file or folder of a FAT volume, made from one short directory entry.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/volumes.h"

class TFATVolume;

// Where the first cluster of a deleted FAT32 entry that kept only the low word of its number was put.
enum class TRebuiltFirst : uint8_t {
  // Not rebuilt: the entry names it whole.
  NotRebuilt,
  // Its bytes prove it: its kind's start and check fit there (or its start alone where the kind has no check
  // and only one candidate starts so), or a folder's listing names itself there.
  Proven,
  // Not proven; settled once the claims of the other deleted files are known.
  Pending,
  // The one place it can be: the place the entry names where no other candidate may be it, or the one
  // candidate no live file holds, no other deleted file's entry claims and whose bytes may start it where the
  // entry's own place cannot be it. Not a guess.
  OnlyFree,
  // Nothing tells which of the candidates it is.
  Guessed,
};

class TFATVolumeItem : public TVolumeItem {
public:
  TFATVolumeItem(const std::string& name, TVolume* volume, bool isFolder, const char* className = "TFATVolumeItem");

  int64_t getID() override { return FDataCluster; }
  // A folder's first cluster; 0 for the fixed root folder of FAT12/16, which lies before the clusters.
  int64_t folderPlace() override;
  bool liesInsideParent() override { return FInsideParent; }
  // The folder its ".." entry names: its first cluster, or the root's place for a folder in the root.
  int64_t parentPlaceNamed() override;
  int64_t getParentID() override { return FParentCluster; }
  int64_t getFSEntryOffset() override;
  int64_t getFSChainStart() override;
  int64_t getFirstDataBlock() override;
  int64_t getFirstDataCluster() override { return FDataCluster; }
  uint32_t getModifiedTime() override { return FModified; }
  uint32_t getCreatedTime() override { return FCreated; }
  uint32_t getLastAccessTime() override { return FLastAccess; }
  bool lastAccessIsDateOnly() override { return true; }
  void getAttributesText(std::string& text) override;
  // The bytes its read gives where that is all a listing can offer (a read that ends at the volume's last
  // cluster); else its entry's size.
  int64_t calcSize() override { return FListsReadEnd && FReadEnd >= 0 ? std::min(FSize, FReadEnd) : FSize; }
  // The size its entry gives (or the one the user set): what its read and its claims are planned by.
  int64_t entrySize() { return userSize() >= 0 ? userSize() : FSize; }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  // Each listing judges its deleted files from the volume's table, its claims (gathered from the volume's
  // folders, by the entries' places) and its rebuilt first clusters (kept by place): the same marks each time.
  // What the scan judges beyond that (a kind that does not fit, a photo joined from two pieces) it judges on
  // the items it links into folders it fills itself.
  bool listingRepeats() override { return true; }
  void PostSave(const std::string& targetPath) override;
  int32_t wipe(TWipeParams* params) override;

  void SetFirstCluster(uint32_t value) { FDataCluster = value; }

  // What the check of a file read without a live chain found, before the file is listed.
  enum class TReadJudgement {
    // Read along its chain, every link given by the table, or nothing to read: not judged.
    NotJudged,
    // One run of free clusters from its first (or one run where the volume has no table): as ever.
    OneFreeRun,
    // Marked possibly damaged: a live file holds a cluster it is read from, another deleted file claims
    // one, or (stepping over live clusters) its bytes do not fit its kind.
    Told,
    // It stepped over live clusters and the check of its kind finds nothing wrong with the bytes read (or
    // links of its chain were unreadable and the check confirms them).
    Confirmed,
    // The same, and no check of its kind judges the bytes (confirms them): marked guessed.
    Guessed,
  };
  // Judges where a read without a live chain takes the file's bytes from, the same walk the read takes,
  // and marks the file by what it found; a live chain, whether the table gives all of its links.
  TReadJudgement judgeRead();
  std::vector<std::pair<int64_t, int64_t>> readRanges() override;
  // Where on its disk a read of the file's first size bytes takes them from, in one run; -1 where it does not.
  int64_t oneRunPlace(int64_t size);
  // Whether this folder's entries must name real moments to be listed: a live folder of a volume mounted
  // from its boot sector is one of its own tree and lists every entry, whatever its times; anything else
  // (a deleted or lost folder, whose clusters may hold other data now, or a rebuilt volume) is a guess.
  bool checksEntryTimes() const;
  // Rebuilds the high word of the first cluster of a deleted FAT32 item; once per item.
  void fixHighCluster();
  // The first clusters from which the judging of this deleted file of a kind with a check may read its bytes
  // as one run: the one its entry names, or where only the low word is kept, the places fixHighCluster tries.
  std::vector<uint32_t> judgedPlaces() const;
  // Looks at the first bytes of the places where fixHighCluster will look for these items (a folder's
  // piece of entries), reading places near each other in one request beside the read cache: a folder of
  // photos has thousands of such places, a few clusters apart in each 64K-cluster stretch, and a system call
  // each costs more than the bytes between them. A span that does not read whole is left to the items' own
  // looks.
  static void LookAheadAtHeads(const std::vector<TFATVolumeItem*>& items);
  // A first cluster rebuilt from the low word that its bytes do not prove claims no cluster from the
  // files whose own entries name them.
  // A pending first cluster, once the claims are known: the place the entry names where no other candidate
  // may be it, else the one other candidate that may be where the entry's own place cannot, else a guess.
  void settleRebuiltFirst();
  bool claimsByEntry() const {
    return FRebuiltFirst == TRebuiltFirst::NotRebuilt || FRebuiltFirst == TRebuiltFirst::Proven ||
           (FRebuiltFirst == TRebuiltFirst::OnlyFree && FDataCluster <= 0xFFFF);
  }
  TFATVolume* fatVolume() const;

  uint32_t FDataCluster = 0;
  // A folder whose first cluster is one its parent's listing was read from.
  bool FInsideParent = false;
  int64_t FDataOfs = 0;
  uint32_t FDirCluster = 0;
  uint32_t FModified = 0;
  uint32_t FCreated = 0;
  uint32_t FLastAccess = 0;
  int64_t FSize = 0;
  uint32_t FParentCluster = 0;
  uint8_t FAttr = 0;
  uint32_t FEntryOfs = 0;
  // Disk byte offset of the entry, recorded when it was parsed; -1 when not known.
  int64_t FEntryDiskOfs = -1;
  // A file joined from pieces after its table was lost is read through these runs, in file order;
  // empty for a file read along its chain or as one run.
  struct TRun {
    uint32_t Cluster;
    uint32_t Count;
  };
  std::vector<TRun> FJoinedRuns;
  TRebuiltFirst FRebuiltFirst = TRebuiltFirst::NotRebuilt;
  // Where its read ends, in bytes, before its size: a chain that comes back to a cluster it passed, links
  // past the volume's last cluster or runs past the disk's end; a guessed read that meets the volume's last
  // cluster or the disk's end. -1 where it reads its whole size. Its reads
  // and the disk ranges it is read from end there.
  int64_t FReadEnd = -1;
  // Its read ends there (the item is listed incomplete).
  void endReadAt(int64_t bytes);
  // It is listed with the size its read gives, not its entry's: the rest is nowhere it is read from.
  bool FListsReadEnd = false;

private:
  // The first cluster of a deleted file from the low word of its number (see TRebuiltFirst).
  void rebuildFirstCluster(uint32_t low);
  // The places low + k x 65536 of the volume, where the file most likely starts first.
  std::vector<uint32_t> firstClusterCandidates(uint32_t low) const;
  // Whether the first bytes of the cluster may begin this file: written, and its kind's start where it has one.
  bool mayStartAt(uint32_t cluster);
  // What the first bytes of the cluster say of this file: kHeadRead once read, kHeadZeros where nothing was
  // ever written there, and in the low bits how they fit the kind its name gives (TKindFit). Each place is
  // read once for the entry: placing its first cluster and settling it look at the same places.
  static constexpr uint8_t kHeadRead = 0x80, kHeadZeros = 0x40, kHeadFit = 0x03;
  uint8_t lookAtHead(uint32_t cluster);
  // What its looks are kept by: the extension of its name and the bytes looked at.
  std::string headExtension() const;
  uint32_t headBytes() const;
  static uint8_t HeadLook(const std::string& extension, const uint8_t* head, uint32_t n);
  // A file read along its live chain: guessed where links that no copy of the table gives made the read
  // take the next cluster and its kind check does not confirm the bytes.
  TReadJudgement judgeChain();
  // Where the data at fileOffset lie: the cluster and how many clusters (at most most) follow it on the
  // disk; along the joined runs where there are some, else as a read of the file takes them.
  bool runAt(int64_t fileOffset, uint32_t most, uint32_t& cluster, uint32_t& run);
  int32_t readJoined(int64_t offset, uint8_t* buffer, int32_t count);
  // Overwrites a deleted file's data and clears its entry and long-name entries on disk; 0 wiped, 4 wiped
  // in part, 3 write failed, 20 not wiped.
  int32_t wipeEntry(TWipeParams* params);
  // Overwrites the clusters of a deleted or lost file's data that the table marks free; written counts
  // the file's bytes overwritten of fileBytes. False when a write failed.
  bool wipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes);
  // Overwrites a deleted or lost folder's listing where the table marks it free, on the volume v of the
  // disk that wipeData checked. False when a write failed.
  bool wipeListing(TWipeParams* params, TFATVolume* v, TDisk* disk);
};
