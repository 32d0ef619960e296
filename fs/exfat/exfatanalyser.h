#pragma once
// The exFAT scanner: lost exFAT volumes from their boot sectors, and rebuilt volumes from the FATs,
// bitmaps, upcase tables and runs of directory entries found anywhere on the disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analyser.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatsettails.h"
#include "fs/exfat/exfatsuperblock.h"

class TExFATVolume;
class TVolume;
class TexFATAnalyser;

// The geometry of a valid boot sector met before or during a scan, and where its volume starts.
struct TExFATBootGeometry {
  int64_t volumeOfs = 0;
  int64_t blockstart = 0;
  int64_t blockcount = 0;
  int64_t fatblockstart = 0;
  int64_t fatblockcount = 0;
  int64_t clusterblockstart = 0;
  int64_t clustercount = 0;
  int64_t rootdircluster = 0;
  uint16_t volumestate = 0;
  uint8_t fatcount = 0;
  uint8_t blockbits = 9;
  uint8_t blocksperclusterbits = 0;

  static TExFATBootGeometry From(const TExFATSuperBlock& sb, int64_t volumeOfs);
  uint32_t clusterSize() const { return uint32_t{1} << (blockbits + blocksperclusterbits); }
  // Whether a root entry found at this disk offset lies in the first cluster of this geometry's root.
  bool holdsRootEntry(int64_t rootOfs) const;
  // Disk offset of a cluster of this volume.
  int64_t clusterDiskOffset(int64_t cluster) const;
};

class TExFATLostFileScanVisitor : public TExFATDirectoryVisitor {
public:
  TExFATLostFileScanVisitor(TExFATDirectoryParser* parser, TexFATAnalyser* scanner)
      : TExFATDirectoryVisitor(parser, "TExFATLostFileScanVisitor"), FScanner(scanner) {}

  void visitLabel(const std::string& label) override;
  void visitBitmap() override;
  // The root's bitmap all the same: its volume reads it as long as its clusters need.
  void visitOversizedBitmap() override { visitBitmap(); }
  void visitUpcaseTable(uint32_t checksum) override;
  void visitFile() override;

private:
  void RootHeapFound();

  TexFATAnalyser* FScanner;
  std::string FLabel;
  int64_t FLabelOfs = -1;
  uint32_t FBitmapClus = 0;
  int64_t FBitmapSize = 0;
  uint32_t FUpcaseClus = 0;
  int64_t FUpcaseSize = 0;
};

class TexFATAnalyser : public TAbstractAnalyser {
public:
  explicit TexFATAnalyser(TRecovery* engine);
  ~TexFATAnalyser() override;

  void scanBegin() override;
  void scan() override;
  // In a lost-file scan, blocks that hold none of the structures the scan looks for, their entry
  // candidates walked as the search walks them; passing them, the scanner keeps the last block's offset.
  uint32_t quietBlocks(const TQuietRun& run) override;
  void passedQuiet(const TQuietRun& run) override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  // On the mounted volume only the clusters of its live files' data: its folders' listings keep deleted
  // entry sets, its system files place the volume, and clusters the bitmap marks while no live entry names
  // them may hold anything.
  bool canSkipBlock(int64_t allocBlock, bool isUsed) override;
  int64_t skippableUsedRun(int64_t allocBlock, int64_t count) override;

  // The tests of one scan buffer; each answers on its own, without changing the scanner.
  bool isBootSector(const uint8_t* buffer, int64_t length);
  int64_t findFATStart(const uint8_t* buffer, int64_t length, int64_t scanOfs) const;
  uint32_t findBitmap(const uint8_t* buffer, int64_t length) const;
  bool isUpcaseTable(const uint8_t* buffer, int64_t length) const;
  // Entry sets that start in the first length bytes; a parse runs on through the held bytes of the
  // buffer (the scan's window, at least length) before it reads the disk.
  bool detectAndSaveItemEntries(const uint8_t* buffer, int64_t length, int64_t scanOfs, int64_t held = 0);

  // The cluster size that the distances between found runs suggest.
  bool CalcClusterSize(TExFATVolume* volume, uint32_t& size);

  int32_t maxDistanceCount = 0;
  int32_t maxCountDistance = 0;
  int32_t minDistance = 0;
  int32_t minDistanceCount = 0;
  int32_t maxDistance = 0;
  int32_t maxDistanceCountOfMax = 0;

  std::unique_ptr<TExFATSuperBlock> probeSuperBlock;
  int64_t lastFoundFATOfs = 0;
  int64_t skipUntilOfs = 0;
  TExFATVolume* currVol = nullptr;
  std::vector<TExFATVolume*> foundVolumes;
  int64_t upcaseOfs = 0;
  int64_t bitmapOfs = 0;
  int64_t bitmapCandidateOfs = 0;
  uint32_t bitmapRun = 0;
  int64_t lastSeqStartOfs = 0;
  std::vector<TExFATVolume*> retiredVolumes;
  // Disk offset of the last lost volume added, -1 for none.
  int64_t lastLostVolumeOfs = -1;
  // Disk offset of the block being scanned, for the visitor.
  int64_t scanOfs = 0;
  // Boot sectors known to the scan: the analysed volume's and every valid one met on the way (a backup
  // boot sector gives two, as it may be either).
  std::vector<TExFATBootGeometry> bootGeometries;
  static constexpr size_t kMaxBootGeometries = 256;
  // The mounted volume's own boot sector, when the scan reads a volume that mounts: its root folder is
  // the live one, no lost root.
  std::optional<TExFATBootGeometry> liveGeometry;

  // The secondary entries that clusters of the known boot geometries begin with: the rests of entry sets
  // cut by their folder's cluster boundary, which the volumes this scan lists join their sets with.
  std::shared_ptr<TExFATSetTails> setTails;
  void noteSetTail(const uint8_t* buffer, int64_t length);
  // A block at ofs is a cluster's start of a volume whose boot sector the scan met: where a set's tail is noted.
  bool clusterStartAt(int64_t ofs) const;

  // The boot geometry whose root directory, upcase table and bitmap lie where the scan found this
  // volume's, or null.
  const TExFATBootGeometry* bootGeometryFor(const TExFATVolume& volume) const;
  // Whether a boot sector the scan knows has its root folder where root entries were found.
  bool rootPlacedByBootSector(int64_t rootOfs) const;
  // Whether root entries found there are those of the mounted volume's own root folder.
  bool isLiveRoot(int64_t rootOfs) const { return liveGeometry && liveGeometry->holdsRootEntry(rootOfs); }

private:
  friend class TExFATLostFileScanVisitor;

  TExFATVolume* OpenVolume(const std::string& name, uint64_t rootFlags);
  void CloseCurrVol();
  // Frees the volumes closed without runs; a parse may still be reading through one of them.
  void FreeRetiredVolumes();
  // Keeps the disk's bytes of a structure found from..to: a disk that stops answering later still lists it.
  void keepFound(int64_t from, int64_t to);
  void finishFoundVolumes();
  void finishVolume(TExFATVolume* volume);
  // Whether the volume is the one that lives at its place now (the analysed volume, or a partition's): the
  // same cluster heap and cluster size.
  bool livesAtItsPlace(TExFATVolume* volume);
  // Marks the runs that folders found in the volume's runs list when they are opened.
  // Answers the disk ranges the root's listing was read from along its chain (none where the FAT is not used).
  std::vector<std::pair<int64_t, int64_t>> markFolderContents(TExFATVolume* volume);
  void scanLostVolume(const uint8_t* buffer, int64_t length);
  // Mounts a volume at the offset and adds it to the disk as a lost partition.
  bool addLostPartition(int64_t volumeOfs, bool needSystemEntries);
  void scanStructures(const uint8_t* buffer, int64_t length);
  bool adaptVolumeToClusterSize(TExFATVolume* volume, int64_t startOfs, uint32_t size);
  void noteBootSector(int64_t bootOfs);
  // Cluster size and heap from the system files, else from probing the folder entries, else estimated. True
  // when the system files or a folder entry proved the size (an estimate proves nothing).
  bool placeWithoutBootSector(TExFATVolume* volume, int64_t startOfs);
  // Nothing proves where the volume's clusters lie: its files are listed, not read.
  void unplace(TExFATVolume* volume);
  // The volume's entries may name any cluster the disk could hold (clusters as small as its sectors).
  void takeAnyCluster(TExFATVolume* volume);
  // Lists the volume's runs: the root's under its root item, the others under "OrphanedFolders".
  void listRuns(TExFATVolume* volume, bool livesHere);
  // Runs in clusters the live volume at its place does not hold are what an older volume left: those its
  // layout does not place (no folder entry names them or is named there, their files neither lie cluster after
  // cluster nor fit their kinds there) go to a volume of their own, placed by the cluster size that places
  // them from the same heap, or not located.
  void placeRemains(TExFATVolume* live);
  // That older volume (clusterSize 0: not located), added to the results; null when the engine refused it.
  TExFATVolume* addOlderVolume(TExFATVolume* live, uint32_t clusterSize);
  // Finds the bitmap of a rebuilt volume from its entry, the upcase table and the root directory: the
  // smallest cluster size whose place for it marks those three in use. False when none does.
  bool locateBitmap(TExFATVolume* volume);
  void applyBootGeometry(TExFATVolume* volume, const TExFATBootGeometry& g);
  TDisk* ScannedDisk() const;
  // The bytes a quiet walk of a candidate near the end of the scan's window looks at: the window's rest and
  // the disk's bytes after it.
  std::vector<uint8_t> FQuietBytes;
  // FLiveBits and FLiveStructures of the analysed exFAT volume, walked when first asked; false where no exFAT
  // volume with a known geometry is analysed.
  bool liveWalked();
  // The clusters the analysed volume's live tree names (bit n: cluster n + 2), and those of them that are
  // listings or system files; walked when a scan first asks to skip a block.
  const TVolume* FLiveOf = nullptr;
  TExFATVolume* FLiveVolume = nullptr;
  bool FLiveWalked = false;
  std::vector<uint64_t> FLiveBits;
  std::vector<uint64_t> FLiveStructures;
};
