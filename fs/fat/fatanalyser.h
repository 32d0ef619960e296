#pragma once
// The FAT scanner: finds boot sectors of lost FAT volumes, and in deleted-file and lost-file scans the
// starts of tables and directory clusters, from which it rebuilds volumes at the end of the scan.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/analyser.h"
#include "engine/jpegjoin.h"
#include "fs/fat/fattypes.h"

class TFATDir;
class TFATLiveClusters;
class TFATVolume;
class TFATVolumeItem;
class TVolume;

// Routines on a block buffer.
// The buffer holds at least 12 bytes.
bool IsFatTableStart(const uint8_t* buffer, TFatType fatType);
bool IsAnyFatTableStart(const uint8_t* buffer);
// Entries 0 and 1 of a FAT only: the media byte and an end mark (FAT16 and FAT32 may have cleared the
// two status bits of entry 1). Entry 2 on are the first clusters' chains, links as often as end marks.
bool IsFatHead(const uint8_t* buffer, TFatType fatType);
bool IsAnyFatHead(const uint8_t* buffer);
uint32_t GetFatEntryFromBuffer(const uint8_t* buffer, uint32_t size, TFatType fatType, uint32_t n);
bool ProbeFatFragment(const uint8_t* buffer, uint32_t size, bool& isStart, TFatType& fatType, uint32_t& maxEntry);
// 0 for a plausible directory cluster, else entry index x 256 + the code of the first failed check. Without
// datesChecked the times are not looked at (a live folder of a volume's own tree lists entries whatever
// their times).
int32_t ValidateDirCluster(const uint8_t* buffer, uint32_t size, uint32_t clusterBound, bool datesChecked = true);
// Blocks per cluster and first data block of the volume in which directories at two blocks have these
// clusters; false when no volume fits both.
bool PairDirectories(int64_t blockI, uint32_t clusterI, int64_t blockJ, uint32_t clusterJ, int64_t diskBlocks,
                     int64_t& blocksPerCluster, int64_t& firstDataBlock);

class TFATAnalyser : public TAbstractAnalyser {
public:
  explicit TFATAnalyser(TRecovery* engine);
  ~TFATAnalyser() override;

  void scanBegin() override;
  void scan() override;
  // In a lost-file scan beside no intact volume, blocks that hold no boot sector signature, no table's
  // head and no directory entries.
  uint32_t quietBlocks(const TQuietRun& run) override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  // On the analysed volume only the clusters of its live files' data: its folders' listings keep deleted
  // entries, and clusters the table links without any live entry reaching them may hold anything.
  bool canSkipBlock(int64_t allocBlock, bool used) override;
  int64_t skippableUsedRun(int64_t allocBlock, int64_t count) override;

  bool probeBootSector(int64_t diskOffset, const uint8_t* buffer, uint32_t size);
  // Where the volume starts whose FAT32 boot sector copy b (read at ofs) is, its first sector destroyed; -1
  // where b is a volume's own boot sector.
  int64_t copyOf(int64_t ofs, const uint8_t* b);
  void rebuildVolumes();

  bool DefaultParseDeleted = false;
  uint32_t MaxClusterCount = 0;
  // Places checked whole as a folder's listing in this scan: the few looks before tell most blocks of
  // free space at once.
  mutable uint64_t FQuietWholeChecks = 0;
  int64_t FLastDirEnd = 0;
  std::vector<std::unique_ptr<TFATDir>> dirList;
  std::vector<std::pair<TFatType, int64_t>> fatStartList;

private:
  using TLinkList = std::vector<std::pair<std::unique_ptr<TFATVolumeItem>, uint32_t>>;
  void scanLostVolume(const uint8_t* data, uint32_t size);
  void scanDirectories(const uint8_t* data, uint32_t size);
  // The disk's block: the smallest cluster an older volume at this place may have had.
  uint32_t sectorStep() const;
  // Whether a listing may start at b: the quick looks, then the whole check over window bytes.
  bool mayStartListing(const uint8_t* b, uint32_t window) const;
  // Tables and listings of an older volume that start inside the engine block, at a sector of their own.
  void lookInsideBlock(const uint8_t* data, uint32_t size, uint32_t engineBlock);
  void noteFatStart(const uint8_t* data, uint32_t size, int64_t ofs, int64_t block);
  // Parses the run of entries found at this disk offset, pieceSize bytes at a time, into a found directory.
  void parseFoundListing(int64_t ofs, uint32_t pieceSize);
  // Pairs the directories found into volumes and hangs their items there (judged afterwards).
  void linkFoundDirectories();
  void linkItems(TFATVolume* volume, TLinkList& items, std::map<uint32_t, TFATVolumeItem*>& folderMap);
  // Links the analysed volume's items and the pieces no other volume took, with one folder map.
  void linkIntact();
  // Marks the folders whose listings the scan read, then links.
  void linkWithFolders(TFATVolume* volume, TLinkList& items, std::map<uint32_t, TFATVolumeItem*>& folderMap);
  // Judges the files linked to each volume, once every volume's items are linked.
  void judgeLinked();
  // Judges the reads of files without a live chain, and marks those read as one run (their chains lost)
  // whose bytes do not fit their kind.
  void markPossiblyDamaged(TFATVolume* volume, const std::vector<TFATVolumeItem*>& files);
  // Photos among them whose rest lies further on are joined: their reads follow the two pieces. taken:
  // the clusters of the files that read right.
  void joinPieces(TFATVolume* volume, std::vector<TJpegToJoin>& pieced, const std::vector<TFATVolumeItem*>& items,
                  const std::vector<std::pair<int64_t, int64_t>>& taken);
  void dumpFolderMap(const std::map<uint32_t, TFATVolumeItem*>& folderMap);
  // Reads the live directory starting at this cluster along its chain; false when it is none.
  bool scanLiveDirectory(TFATVolume* volume, uint32_t cluster, const uint8_t* data, uint32_t size);
  // The analysed volume when it was mounted from its own boot sector, else null.
  TFATVolume* intactVolume() const;
  // Hangs the directories found under the volume mounted from the boot sector at this disk offset (the
  // analysed volume's own, or one found during the scan); false when it cannot mount.
  bool rebuildFromBootSector(int64_t diskOffset, bool analysed);
  // True when the block is a FAT boot sector whose volume is (or was already) taken from it.
  bool noteFoundBootSector(const uint8_t* data, uint32_t size);
  // Whether the volume's first FAT starts as a FAT of its type and its root reads as a directory.
  bool tableAndRootAgree(TFATVolume* volume);
  // Whether the volume is the one that lives at its place now (the analysed volume, or a partition's): the
  // same data area and clusters.
  bool livesAtItsPlace(TFATVolume* volume);
  // A listing the scan found in clusters the volume's table marks free is what an older structure left (a
  // folder a quick format orphaned): the entries it keeps in use name no live file, and their chains in
  // this table are other files'. They are read as lost files are.
  // Answers how many it marked.
  int64_t markRemains(TFATVolume* volume, TFATDir* dir);
  // Whether a file of a checked kind in the listings an older volume left (remains, by FUnplaced's index) fits
  // its kind where the analysed volume's layout puts it.
  bool remainsFitLiveLayout(const std::vector<bool>& remains);
  // The layout of the older volume a folder that pairs with no other lies in: the cluster size (in blocks) and
  // first data block that some other mark proves (the root's listing naming it at cluster 2, a file of a
  // checked kind that fits there), else the one a formatter could have made. False when none is proven.
  bool placeLoneFolder(size_t index, const std::vector<size_t>& pieces, int64_t diskBlocks, int64_t& blocksPerCluster,
                       int64_t& firstDataBlock);

  // The items linked to each volume in this scan, in the order the volumes were made.
  std::vector<std::pair<TFATVolume*, std::vector<TFATVolumeItem*>>> FLinked;
  // A folder an older volume left names its own cluster where the analysed volume's layout puts it (or a file
  // it left fits its kind there): the older volume's listings are read by that layout.
  bool FRemainsAtLiveLayout = false;
  // Disk offsets of FAT boot sectors found during a deleted-file or lost-file scan, besides the
  // analysed volume's own.
  std::vector<int64_t> FFoundBootOffsets;

  // Clusters of live directories already read along their chains (intact volume only).
  std::set<uint32_t> FChainClusters;
  // The volume rebuilt from the analysed volume's boot sector (owned by the engine), or null, with its
  // items and folders, linked once the pieces no other volume takes have joined them.
  TFATVolume* FIntactRebuilt = nullptr;
  TLinkList FIntactItems;
  std::map<uint32_t, TFATVolumeItem*> FIntactFolders;
  // Directories found that no volume takes; they join the analysed volume's.
  std::vector<std::unique_ptr<TFATDir>> FUnplaced;
  // Disk blocks of the backup boot sectors of FAT32 volumes already found.
  std::set<int64_t> FBackupBootBlocks;
  // FLiveClusters of the intact volume; null where no intact FAT volume is analysed (otherKind: another kind
  // of volume is).
  const TFATLiveClusters* liveClusters(bool& otherKind);
  // Which clusters the analysed volume's live files hold, walked when a scan first asks to skip one.
  std::unique_ptr<TFATLiveClusters> FLiveClusters;
  const TVolume* FLiveClustersOf = nullptr;
  // The analysed volume as a FAT volume, cast once per volume rather than at every block.
  mutable const TVolume* FCastOf = nullptr;
  mutable TFATVolume* FCast = nullptr;

  // A deleted-file scan without the content search reads the free clusters once; the judging at its end
  // checks each deleted file read as one run of them. Those checks are made here from the bytes the scan
  // holds, as soon as it has passed a file's last cluster, and their answers kept by place (checkplace.h):
  // the judging then reads them neither again nor walks them.
  struct TPendingCheck {
    int64_t Start = 0;  // disk offsets of the file's bytes
    int64_t End = 0;
    std::string Name;
  };
  // Plans the checks of a deleted file of a live folder of the intact volume at each place the judging may
  // read it from as one run of free clusters not yet scanned.
  void planChecks(TFATVolume* volume, TFATVolumeItem& item);
  // Checks the files whose bytes the scan has passed up to the disk offset scannedTo.
  void runDueChecks(int64_t scannedTo);
  // Asks the cache to keep the lines of the files planned from the first one on.
  void keepPending();
  bool FChecksInScan = false;
  // By where each ends; their starts; the checks planned in this scan (start, end, extension).
  std::multimap<int64_t, TPendingCheck> FPending;
  std::multiset<int64_t> FPendingStarts;
  std::set<std::tuple<int64_t, int64_t, std::string>> FPlanned;
  std::pair<int64_t, int64_t> FKeptForChecks{-1, -1};
};
