#pragma once
// Walks exFAT directory entries, along a directory's clusters or from a disk offset on, and reports
// the system entries and every acceptable file entry set to a visitor.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/streams.h"

class TDirEntriesSeq;
class TExFATDirectoryParser;
class TExFATVolume;
class TVolumeItem;

// Each stamp: time in the low 16 bits, date in the high 16 bits; a zero half is always accepted.
bool CheckExFATTimestamps(uint32_t created, uint32_t modified, uint32_t accessed);
// An item time from a packed stamp and its UTC-offset byte (0: local time of this machine).
uint32_t ExFATStampToUnix(uint32_t stamp, uint8_t utcOffset);

// The checksum of an entry set (its first entry's checksum field left out) and of the up-case table.
uint16_t ExFATSetChecksum(const uint8_t* set, size_t length);
uint32_t ExFATTableChecksum(const uint8_t* data, size_t length);

// The tests of one file entry and of one stream extension's fields that every walk of entries applies.
bool ExFATFileEntryAcceptable(const uint8_t* entry);
bool ExFATStreamEntryAcceptable(const TExFATVolume& volume, uint32_t firstCluster, int64_t validDataLength,
                                int64_t dataLength);
// The hash a stream extension keeps of its name, for names of ASCII letters only (the up-case table maps
// those the same on every volume); false for other names.
bool ExFATAsciiNameHash(const std::u16string& name, uint16_t& hash);
// The set checksum carried on over more bytes (the first entry's checksum field is skipped by its caller).
uint16_t ExFATSetChecksumOn(uint16_t sum, const uint8_t* bytes, size_t length);

// The entry set being collected, from a file entry until its secondary count runs out.
struct TExFATEntrySet {
  uint32_t firstCluster = 0;
  uint8_t nameLength = 0;
  uint16_t checksum = 0;
  int32_t remaining = -1;
  std::u16string nameUnits;
  uint32_t created = 0;
  uint32_t modified = 0;
  uint32_t accessed = 0;
  // Hundredths of a second past the creation and modification stamps' even seconds (0..199).
  uint8_t created10ms = 0;
  uint8_t modified10ms = 0;
  uint8_t attributes = 0;
  uint8_t secondaryFlags = 0;
  uint16_t nameHash = 0;
  int64_t validDataLength = 0;
  int64_t dataLength = 0;
  int64_t fileOfs = 0;
  bool deleted = false;
  // The set's entries read in order from its file entry on, each what it must be there (the stream
  // extension, then name entries), as read, with their disk offsets. Fewer entries than the file entry
  // counts: the set was cut, by a folder cluster's end or by entries that are not its own.
  uint8_t secondaries = 0;
  std::vector<uint8_t> prefix;
  std::vector<int64_t> prefixOfs;
  bool prefixBroken = false;

  size_t prefixEntries() const { return prefix.size() / 32; }
  bool cut() const { return !prefix.empty() && prefixEntries() < size_t{secondaries} + 1; }
  // The checksum of the first entries of prefix, as the file entry's checksum field sums them (in use).
  uint16_t prefixChecksum(size_t entries) const;
  // The name units the name entries among the first entries of prefix hold.
  std::u16string prefixUnits(size_t entries) const;
  // The name its entries hold; a cut set whose name entries are all missing is named by its first cluster.
  std::string name() const;
};

// When the set's file was last written and when it was created, in hundredths of a second since 1970; 0
// when not known.
int64_t ExFATWrittenAt(const TExFATEntrySet& set);
int64_t ExFATCreatedAt(const TExFATEntrySet& set);

class TExFATDirectoryVisitor : public TBaseObject {
public:
  explicit TExFATDirectoryVisitor(TExFATDirectoryParser* parser, const char* className = "TExFATDirectoryVisitor")
      : TBaseObject(className), FParser(parser) {}

  virtual void visitLabel(const std::string& label) = 0;
  virtual void visitBitmap() = 0;
  // The root's bitmap entry gives its bitmap more bytes than the volume's clusters need (damage): a visitor
  // that reads the bitmap reads it as long as the clusters need; others pass it by.
  virtual void visitOversizedBitmap() {}
  virtual void visitUpcaseTable(uint32_t checksum) = 0;
  virtual void visitFile() = 0;

  TExFATDirectoryParser* FParser;
  TDirEntriesSeq* FSequence = nullptr;
};

class TExFATDirectoryParser : public TBaseObject {
public:
  static constexpr uint32_t kEntrySize = 32;
  static constexpr uint32_t kMaxSkippedInARow = 8;

  // Cluster mode; a directory with a known data length ends there.
  static std::unique_ptr<TExFATDirectoryParser> CreateAtCluster(TExFATVolume* volume, uint32_t startCluster,
                                                                bool contiguous, int64_t dataLength = 0);
  static std::unique_ptr<TExFATDirectoryParser> CreateAtOffset(TExFATVolume* volume, int64_t diskOffset);
  // Offset mode over a caller's buffer whose first byte lies at diskOffset; the walk goes on on the disk.
  static std::unique_ptr<TExFATDirectoryParser> CreateOnBuffer(TExFATVolume* volume, const void* buffer,
                                                               int64_t length, int64_t diskOffset);
  ~TExFATDirectoryParser() override;

  void parse(TExFATDirectoryVisitor* visitor, bool followChain);
  // The answer of an offset-mode parse over buffer (followChain, no entry limit) for the many runs of
  // a scan that come to nothing, without a parser, a visitor or a copy. True when that parse would end
  // inside the buffer having completed no set and without meeting a root directory's three system
  // entries in a row; entries is then its entriesParsed(). Label, bitmap and upcase entries met on
  // their own would still reach a visitor there. False: only the parse can tell.
  static bool WalksQuietly(const TExFATVolume& volume, const uint8_t* buffer, int64_t length, uint32_t& entries);

  TExFATVolume* volume() const { return FVolume; }
  const TExFATEntrySet& set() const { return FSet; }
  int64_t entryOffset() const { return FEntryOfs; }
  uint32_t currentCluster() const { return FCurrentCluster; }
  bool clusterMode() const { return FClusterMode; }
  uint32_t rootMask() const { return FRootMask; }
  int64_t rootFirstEntryOfs() const { return FRootFirstOfs; }
  int64_t lastKnownEnd() const { return FLastKnownEnd; }
  uint32_t entriesParsed() const { return FEntriesParsed; }
  int64_t setsFound() const { return FSetsFound; }
  int64_t setsReported() const { return FSetsReported; }
  // The first cluster and data length of the bitmap or upcase entry just visited.
  uint32_t entryCluster() const { return FEntryCluster; }
  int64_t entryDataLength() const { return FEntryDataLength; }
  // A cluster of the folder before its end could not be read (past the disk's end, a failing read, or
  // unreadable blocks given as zeros, which end the parse), or held garbage that was passed over: entries
  // may be missing.
  bool incomplete() const { return FIncomplete; }
  // Whether the parse read entries from the cluster (cluster mode).
  bool readCluster(uint32_t cluster) const { return FVisited.count(cluster) > 0; }

  int64_t maxEntries = -1;
  // When set, receives the disk ranges of the entries walked, [start, end), one per stretch of adjacent
  // entries.
  std::vector<std::pair<int64_t, int64_t>>* walkedRanges = nullptr;

private:
  TExFATDirectoryParser(TExFATVolume* volume, bool clusterMode);

  // Makes at least one entry available; false ends the parse.
  bool fillStream(bool followChain);
  bool nextDirectoryCluster(uint32_t& next);
  // readCluster of the volume, noting a piece that could not be read.
  bool readDirectoryPiece(uint32_t cluster, int64_t from, int64_t count);
  // In cluster mode, where the folder's next cluster is known (a link of the FAT, or within the length of
  // a folder kept without a chain).
  bool nextClusterKnown();
  // An end-of-folder entry followed by entries in use in the bytes read of its cluster.
  bool endMarkerIsDamage() const;
  // Leaves a cluster that holds garbage for the folder's next one, noting the loss; false where that next
  // cluster is not known.
  bool skipDamagedCluster();
  bool handleEntry(uint8_t type, const uint8_t* e, bool deletedForm);
  bool handleFile(const uint8_t* e, bool deleted);
  bool handleStream(const uint8_t* e);
  bool handleName(const uint8_t* e);
  bool handleBitmap(const uint8_t* e);
  bool handleUpcase(const uint8_t* e);
  bool handleLabel(const uint8_t* e);
  // Takes an entry of the current set into its ordered part, or ends that part.
  void extendPrefix(const uint8_t* e, uint8_t type, bool accepted);
  // A deleted set whose entries do not sum to its checksum ran on from one cluster into another that is
  // not its folder's: it ends where the second began.
  void cutAtForeignCluster();
  // Whether the current set, cut short, ends where a cluster ends: the rest of it lay in the folder's next
  // cluster.
  bool cutAtClusterEnd() const;
  // A set cut at a cluster's end that the volume's FAT links, in use, to a next cluster in use (a live
  // folder's listing, which an offset-mode parse reads on past): its rest from that cluster.
  bool joinLinkedRest();
  // Whether the folder's link from cluster to next is its own: known (see nextClusterKnown) and both in use.
  bool ownLink(uint32_t cluster, uint32_t next);
  void completeSet();

  TExFATDirectoryVisitor* FVisitor = nullptr;
  TExFATVolume* FVolume;
  bool FClusterMode;
  // The entries in memory: one cluster, the caller's buffer or a piece of the disk.
  std::unique_ptr<TCustomMemoryStream> FStream;
  int64_t FStreamBase = 0;
  bool FOnDisk = false;
  // The piece of the disk an offset-mode stream reads.
  std::vector<uint8_t> FPiece;
  uint32_t FStartCluster = 0;
  uint32_t FCurrentCluster = 0;
  bool FHaveCluster = false;
  bool FContiguous = false;
  int64_t FDataLength = 0;
  int64_t FClustersRead = 0;
  int64_t FClusterBytesRead = 0;  // of the current cluster, read a piece at a time
  std::unordered_set<uint32_t> FVisited;
  // Disk offsets of the clusters the walk entered by the folder's own link: a set runs on into them.
  std::unordered_set<int64_t> FOwnLinkStarts;
  int64_t FStartOfs = 0;
  int64_t FEntryOfs = 0;
  int64_t FLastKnownEnd = 0;
  uint32_t FSkippedInARow = 0;
  TExFATEntrySet FSet;
  int64_t FSetsFound = 0;
  int64_t FSetsReported = 0;
  uint32_t FEntriesParsed = 0;
  uint32_t FRootMask = 0;
  int64_t FRootFirstOfs = 0;
  uint32_t FEntryCluster = 0;
  int64_t FEntryDataLength = 0;
  bool FIncomplete = false;
};

// Turns every file entry set into an item below its parent.
class TExFATVolumeItemVisitor : public TExFATDirectoryVisitor {
public:
  TExFATVolumeItemVisitor(TVolumeItem* parentItem, TExFATDirectoryParser* parser)
      : TExFATDirectoryVisitor(parser, "TExFATVolumeItemVisitor"), FParentItem(parentItem) {}

  void visitLabel(const std::string&) override {}
  void visitBitmap() override {}
  void visitUpcaseTable(uint32_t) override {}
  void visitFile() override;

  uint64_t extraFlags = 0;
  // Sets whose file entry lies before this disk offset are another folder's: no item for them.
  int64_t listFrom = 0;
  // When set, only sets whose file entry lies in one of these disk ranges [start, end) are the folder's.
  const std::vector<std::pair<int64_t, int64_t>>* listWithin = nullptr;
  // The sets lie in what an older structure left in the clusters of the volume living here now (a folder a
  // quick format orphaned): those still in use are read and judged as deleted ones are.
  bool remains = false;

private:
  TVolumeItem* FParentItem;
};

// Takes the label, the allocation bitmap and the upcase table of a root directory for the mount.
class TExFATGetRootInfoVisitor : public TExFATDirectoryVisitor {
public:
  TExFATGetRootInfoVisitor(TExFATVolume* volume, TExFATDirectoryParser* parser)
      : TExFATDirectoryVisitor(parser, "TExFATGetRootInfoVisitor"), FVolume(volume) {}

  void visitLabel(const std::string& label) override;
  void visitBitmap() override;
  // Its bitmap all the same, as long as the volume's clusters need (the structure check tells the entry).
  void visitOversizedBitmap() override { visitBitmap(); }
  void visitUpcaseTable(uint32_t checksum) override;
  void visitFile() override {}

private:
  TExFATVolume* FVolume;
};
