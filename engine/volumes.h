#pragma once
// The volume and item model that every file system implements: a tree of items, each a file or a
// folder, each belonging to the volume it was found on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/kvtypes.h"
#include "engine/params.h"
#include "storage/disks.h"

class TDataBlock;
class TRangeCollection;
class TVolume;
class TFolderNames;

// Item flags kept in fStatus; the names are also the texts of getStatusText, in bit order.
namespace TVolumeItemFlag {
constexpr uint64_t DELETED = 0x1;
constexpr uint64_t LOST = 0x2;
constexpr uint64_t KEEPENCRYPTED = 0x4;
constexpr uint64_t ISENCRYPTED = 0x8;
constexpr uint64_t CONTAINER = 0x10;
constexpr uint64_t ADDEDTOGUI = 0x20;
constexpr uint64_t PROCESSED = 0x40;
constexpr uint64_t NOADDCHILDREN = 0x80;
constexpr uint64_t SKIPFOREACH = 0x100;
constexpr uint64_t WIPED = 0x200;
constexpr uint64_t IS_FS_ROOT = 0x400;
constexpr uint64_t CHECKED = 0x800;
constexpr uint64_t CHECKEDMIXED = 0x1000;
constexpr uint64_t FAT_HIGHCLUSRECONSTRUCTED = 0x2000;
constexpr uint64_t DATA_CONTIGUOUS = 0x4000;
// A folder whose listing its reader could not read whole (a part lies past the disk's end or could not
// be read): entries may be missing from its children.
constexpr uint64_t LISTING_INCOMPLETE = 0x8000;
// Where the file's data lie on the disk is not known (a lost file of a volume whose cluster size nothing
// proves): it is listed, never read and never saved.
constexpr uint64_t DATA_UNLOCATED = 0x10000;
// Other files' bytes stand, or may well stand, in the file's data (why: doubtReason): a file read as one
// run after its table was lost whose bytes do not fit its kind, a deleted file of which a live file or a
// later deleted one holds clusters. Set through markDoubt.
constexpr uint64_t POSSIBLY_DAMAGED = 0x20000;
// A file whose data are read where they most likely lie, not where its file system says (a deleted
// file's cluster chain that no FAT keeps): it may hold other files' bytes. Set through markDoubt.
constexpr uint64_t DATA_GUESSED = 0x40000;
// A part of the file's data cannot be decoded (a compression unit that does not decompress; it reads as
// zeros there), or its read ends before its size (a guessed read cut where another file begins, a chain
// past the disk's end: it reads the bytes before); the save tells the file incomplete.
constexpr uint64_t DATA_INCOMPLETE = 0x80000;
// A folder that lies where a folder above it lies (its entry points back up, a damaged table), or where a
// folder at its own path lies while its own listing names that one's parent (its entry links it in from
// elsewhere): it is listed empty and never entered; pointsBackAt names that folder. Set through
// markPointsBack.
constexpr uint64_t POINTS_BACK = 0x100000;
}  // namespace TVolumeItemFlag

// The place of an item that is no folder of its volume's own tree: a file, or a folder that exists only in the
// results (roots of a scan, "Deleted", "Lost").
constexpr int64_t kNoFolderPlace = -1;

// Volume flags; the names are translation keys shown by TVolume::getStatusText.
namespace TVolumeFlag {
constexpr uint64_t flag_bsrebuilt = 0x1;
constexpr uint64_t flag_mountSuccess = 0x2;
constexpr uint64_t flag_bsondisk = 0x4;
constexpr uint64_t flag_notyetmounted = 0x8;
constexpr uint64_t flag_rootEmpty = 0x10;
constexpr uint64_t flag_fsoriginal = 0x20;
constexpr uint64_t flag_addToGUI = 0x40;
constexpr uint64_t flag_addedToGUI = 0x80;
constexpr uint64_t flag_fsreconstructed = 0x100;
constexpr uint64_t flag_bsvalid = 0x200;
constexpr uint64_t flag_bsInvalid = 0x400;
// Record the disk blocks that read touches in FReadBitmap; has no text.
constexpr uint64_t flag_recordReads = 0x800;
// Of the scanners: the volume outlives the end of the scan, and its items are listed from the records the scan
// found (the NTFS lost-file scan's pools).
constexpr uint64_t flag_keep = 0x20000;
constexpr uint64_t flag_pooled = 0x40000;
}  // namespace TVolumeFlag

// Destroyed items, only logged; items die on worker threads too.
extern std::atomic<int64_t> volumeItemFrees;

// While set, the calling thread counts what a save takes next: a reader lists a folder's files at the sizes
// its entries give, leaving each file's own record to the save, which reads it once.
extern thread_local bool CountingForSave;
struct TCountingForSaveScope {
  bool Was;
  TCountingForSaveScope() : Was(CountingForSave) { CountingForSave = true; }
  ~TCountingForSaveScope() { CountingForSave = Was; }
  TCountingForSaveScope(const TCountingForSaveScope&) = delete;
  TCountingForSaveScope& operator=(const TCountingForSaveScope&) = delete;
};

// The name with "_" and the counter (at least four digits) before its last point: one of two equal names.
std::string NameWithCounter(const std::string& name, int64_t counter);
// Compares names folding only the bytes a-z onto A-Z; any other byte (UTF-8 included) compares as is.
int32_t CompareNamesAsciiNoCase(const std::string& a, const std::string& b);
// The name with a-z folded onto A-Z.
std::string FoldNameAscii(const std::string& name);

class TVolumeItem : public TBaseObject {
public:
  // stop ends the walk; changed keeps a child that the walk loaded from being dropped again.
  using TWalkCallback = std::function<void(TVolumeItem* item, bool& stop, bool& changed)>;

  TVolumeItem(const std::string& name, TVolume* volume, bool isContainer, const char* className = "TVolumeItem");
  ~TVolumeItem() override;

  virtual void setParent(TVolumeItem* parent);
  virtual int64_t getID() { return 0; }
  virtual int64_t getParentID();
  virtual int64_t getFSEntryOffset() { return 0; }
  virtual int64_t getFSChainStart() { return 0; }
  virtual int64_t getFirstDataBlock() { return 0; }
  virtual int64_t getFirstDataCluster() { return 0; }
  // Where the folder's listing lies on its volume, in its reader's own terms (first cluster, record, inode,
  // catalog id, extent): two folders of one volume at one place list the same entries. kNoFolderPlace for
  // files and for folders that exist only in the results. The tree walks know a folder by it.
  virtual int64_t folderPlace() { return kNoFolderPlace; }
  // A folder whose place is one its parent's listing was read from (not the parent's own first place): it
  // lies inside its parent, and listed it would give the parent's entries again from there.
  virtual bool liesInsideParent() { return false; }
  // Found by its content, not listed by a file system's records: whether it was deleted is not known.
  virtual bool foundByContent() const { return false; }
  // The place of the folder that the folder's own listing names as its parent (a ".." entry), in its
  // reader's terms as folderPlace gives them; kNoFolderPlace where its listing names none or the reader
  // keeps no such entry. A folder whose entry was linked in from elsewhere names another parent than the
  // folder it is listed in.
  virtual int64_t parentPlaceNamed() { return kNoFolderPlace; }
  virtual uint32_t getModifiedTime() { return 0; }
  virtual uint32_t getCreatedTime() { return 0; }
  virtual uint32_t getLastWriteTime() { return 0; }
  virtual uint32_t getLastAccessTime() { return 0; }
  // Whether the last access is a day only, with no time of day (FAT keeps the date alone).
  virtual bool lastAccessIsDateOnly() { return false; }
  virtual void getStatusText(std::string& text);
  virtual void getStreamInfoText(std::string& text) { text.clear(); }
  virtual void getAttributesText(std::string& text) { text.clear(); }
  virtual int64_t getSize();
  virtual int64_t calcSize() = 0;
  // Copies up to count bytes from offset; 0 or less ends the reader's loop.
  virtual int32_t readData(int64_t offset, void* buffer, int32_t count) = 0;
  virtual bool addChildren(int32_t level, int32_t maxLevel);
  // Answers whether the save is to write the main data through readData.
  virtual bool PreSave(const std::string& targetPath);
  virtual void PostSave(const std::string& targetPath);
  // What the last PostSave wrote beside the file (named streams) and could not write whole, each under
  // its own path; the save counts and tells them. Taking them clears them.
  virtual std::vector<TSaveParams::TFailureNote> TakeSideFailures() { return {}; }
  // What the last PreSave wrote in place of the file's data when it answered false: the raw (still
  // encrypted) form (Raw, its path), or that it could not write it (Failed, with the system's text where
  // there is one). The save tells either. Taking it clears it.
  struct TRawForm {
    std::string Raw;
    bool Failed = false;
    std::string Why;
  };
  virtual TRawForm TakeRawForm() { return {}; }
  // readData, and where the disk handed out zeros for blocks of it that it could not read, the item is
  // told from then on (possibly damaged, incomplete): the list shows it, not only the save.
  int32_t readDataTold(int64_t offset, void* buffer, int32_t count);
  // Tells the item as readDataTold does.
  void markUnreadable();
  virtual int32_t wipe(TWipeParams* params);
  // The disk byte ranges (offset, length) a read of its data takes, in file order; empty where the reader
  // cannot tell (and for folders).
  virtual std::vector<std::pair<int64_t, int64_t>> readRanges() { return {}; }
  // The disk byte range (offset, length) of the item's own entry that reading its details or data reads
  // first (a file record), found without reading it; length 0 where it is read already or none is read.
  virtual std::pair<int64_t, int64_t> entryRange() { return {0, 0}; }
  // Lets go of what reading the item loaded and can read again (a file record): a save does once the
  // file is written, so that a save of many files keeps no more than a batch of them in memory.
  virtual void releaseDetails() {}
  // Listing this folder again gives its items the marks they have now (deleted, lost, told and why, where
  // their data are read from): its reader sets them from the volume at each listing, not from what a scan
  // held. Where it does, the count at a scan's end lets its listing go and the window lists it again.
  virtual bool listingRepeats() { return false; }
  // How many children the folder has, and how many of them are folders, where its reader knows without
  // making an item for each (records it keeps compactly); false where it would have to list them.
  virtual bool knownChildCounts(uint32_t& all, uint32_t& folders) {
    (void)all;
    (void)folders;
    return false;
  }
  // The counts of a folder whose listing was counted and let go again (CountChildren); false where none
  // are kept. A child added drops them.
  bool countedChildren(uint32_t& all, uint32_t& folders) const {
    if (!FRare || !FRare->CountedChildren) return false;
    all = FRare->CountedChildren->first;
    folders = FRare->CountedChildren->second;
    return true;
  }
  void setCountedChildren(uint32_t all, uint32_t folders) { rare().CountedChildren.emplace(all, folders); }
  void dropCountedChildren() {
    if (FRare) FRare->CountedChildren.reset();
  }

  uint64_t status() const { return fStatus.load(std::memory_order_relaxed); }
  bool hasFlag(uint64_t flag) const { return (status() & flag) != 0; }
  void setFlag(uint64_t flag, bool on) {
    if (on)
      fStatus.fetch_or(flag, std::memory_order_relaxed);
    else
      fStatus.fetch_and(~flag, std::memory_order_relaxed);
  }
  bool isContainer() const { return hasFlag(TVolumeItemFlag::CONTAINER); }
  void setContainer(bool on);
  bool getChecked() const { return hasFlag(TVolumeItemFlag::CHECKED); }
  void setChecked(bool on) { setFlag(TVolumeItemFlag::CHECKED, on); }
  bool getCheckedMixed() const { return hasFlag(TVolumeItemFlag::CHECKEDMIXED); }
  void setCheckedMixed(bool on) { setFlag(TVolumeItemFlag::CHECKEDMIXED, on); }
  bool isDeleted() const { return hasFlag(TVolumeItemFlag::DELETED); }
  bool isLost() const { return hasFlag(TVolumeItemFlag::LOST); }
  // Sets flag (POSSIBLY_DAMAGED or DATA_GUESSED) and the reason the save names. A file already possibly
  // damaged keeps its first reason; damage outranks a guess.
  void markDoubt(uint64_t flag, TDoubtReason why);
  // The same, naming the files it shares clusters with where that reason is the one kept.
  void markDoubt(uint64_t flag, TDoubtReason why, const TDoubtPeers& peers);
  TDoubtReason doubtReason() const { return FDoubtReason; }
  // The files the reason kept names, or null.
  const TDoubtPeers* doubtPeers() const { return FRare && FRare->DoubtPeers ? &*FRare->DoubtPeers : nullptr; }
  // Marks the folder as lying where the folder at path lies, one above it (POINTS_BACK).
  void markPointsBack(const std::string& path);
  // The path of the folder it points back at; empty when it is not marked.
  std::string pointsBackAt() const { return FRare && FRare->PointsBackAt ? *FRare->PointsBackAt : std::string(); }

  void setVolume(TVolume* volume);
  TVolume* getVolume() const { return FVolume; }
  TVolumeItem* getParent() const { return FParent; }
  const std::string& getName() const { return FName; }
  void setName(const std::string& name) { FName = name; }
  // A name the person typed (a rename, the name a save of the item alone was given): later saves write
  // it as typed, changing only what no folder entry can hold.
  void setTypedName(const std::string& name) {
    FName = name;
    FNameTyped = true;
  }
  bool nameTyped() const { return FNameTyped; }
  void getPath(std::string& path);
  std::string getPath() {
    std::string p;
    getPath(p);
    return p;
  }

  uint32_t getChildCount(bool all);
  TVolumeItem* getChild(uint32_t index, bool all);
  bool hasChildren() const { return FChildren.Count() > 0; }
  // Takes ownership when the child list owns its children.
  bool addChild(TVolumeItem* child);
  TVolumeItem* findOrCreateFolder(const std::string& name);
  bool removeChild(TVolumeItem* child);
  void clearChildren();
  void setOwnsChildren(bool on) { FChildren.FOwnsObjects = on; }
  bool ownsChildren() const { return FChildren.FOwnsObjects; }
  bool isInParentChain(const TVolumeItem* item) const;

  int32_t compareItems(TVolumeItem* other, bool useDate, bool useSize, bool useID);
  void sortChildren();
  bool walkChildren(const TWalkCallback& callback, bool skipMarked, bool recursive, int32_t level, bool& changed);
  void removeEmptyFolders(bool loadChildren);
  void makeChildNamesUnique(bool recursive, bool loadChildren);

  // Item walks: size count, save and the base wipe.
  void calcOverAllSize(TCalcOverAllSizeParams* params);
  bool saveItem(TSaveParams* params);
  // Saves under the name the folder's other items left it (TFolderNames::Plan).
  bool saveItem(TSaveParams* params, const std::string& name, TFolderNames& folderNames);

  // No database keeps the items: their ids there are 0, as the properties show them.
  static constexpr int64_t FDBId = 0;
  static constexpr int64_t FParentDBId = 0;
  // The kind the content search found (a MIME type); empty for the items a file system lists. Kept apart for
  // them; an item of the content search, which always has one, keeps its own.
  virtual const std::string& mimeType() const;
  virtual void setMimeType(const std::string& mime);
  // The size the person gave the file (a carved file cut by hand), or -1: its own.
  int64_t userSize() const { return FRare ? FRare->FUserSize : -1; }
  void setUserSize(int64_t size);
  int32_t FIndex = -1;

protected:
  // Direct access for the readers and the walks that rebuild or prune the list in place.
  TManagedVector<TVolumeItem>& children() { return FChildren; }

  // The members are laid out so that no padding lies between them: a scan keeps an item for each of
  // hundreds of thousands of files.
  int32_t FFolderCount = -1;
  TVolume* FVolume = nullptr;
  std::string FName;
  // A reader on another thread (the thumbnail collector) may mark what it finds while the window reads.
  std::atomic<uint64_t> fStatus{0};
  // What few items have: the files a doubt's reason names, the folder it points back at, a kind the content
  // search gave, a size the person gave, the counts of a folder the tree shows without its listing.
  struct TRare {
    std::optional<TDoubtPeers> DoubtPeers;
    std::optional<std::string> PointsBackAt;
    std::optional<std::pair<uint32_t, uint32_t>> CountedChildren;
    std::string FMimeType;
    int64_t FUserSize = -1;
  };
  std::unique_ptr<TRare> FRare;
  TRare& rare() {
    if (!FRare) FRare = std::make_unique<TRare>();
    return *FRare;
  }
  // Files have no children: their list takes memory only once a child comes.
  TManagedVector<TVolumeItem> FChildren{0};
  TVolumeItem* FParent = nullptr;
  TDoubtReason FDoubtReason = TDoubtReason::None;
  bool FNameTyped = false;

public:
  // The volume's sort key and direction the children were last sorted by; 0 0: not sorted. Small, beside
  // the flags above: only folders sort, and every item holds them.
  int8_t FSortDir = 0;
  int16_t FSortType = 0;

private:
  friend class TVolume;
  friend class TTreeWalk;
  friend class TSaveWalk;
  bool saveFile(TSaveParams* params, std::string target, TFolderNames& folderNames);
  // Makes the names of its own children unique; false when cancelled.
  bool makeOwnChildNamesUnique();
  bool cancelRequested();
};

// Tells the files among the folder's children (with recursive, the loaded folders below it too; nothing is
// loaded) whose data lie in blocks their disk knows not to read: listed bad blocks, or the part of an image
// file that its file no longer holds (TDisk::UnreadableRanges).
void TellUnreadableFiles(TVolumeItem* folder, bool recursive);

// The file name an item is saved under when no name is typed for the save and the destination takes it:
// its own, as the disk holds it or as the person typed it, made safe only so that it never leaves the
// folder it is saved in.
std::string SaveNameOf(const TVolumeItem* item);

// A folder that exists only in the result tree: root items, "Deleted", "Lost", "SearchResults".
class TDummyVolumeItem : public TVolumeItem {
public:
  TDummyVolumeItem(const std::string& name, TVolume* volume, bool isContainer,
                   const char* className = "TDummyVolumeItem")
      : TVolumeItem(name, volume, isContainer, className) {}
  int64_t getID() override { return 0; }
  uint32_t getModifiedTime() override { return 0; }
  int64_t calcSize() override { return 0; }
  int32_t readData(int64_t, void*, int32_t) override { return 0; }
  bool addChildren(int32_t, int32_t) override { return false; }
};

// What a check of a volume's structures found: places read that agree with the rest of the volume, and
// places that contradict it.
struct TStructureTally {
  uint32_t Agree = 0;
  uint32_t Disagree = 0;
  // A check that only needs to know whether anything disagrees stops at the first place that does.
  bool StopAtFirstDisagree = false;
  void Add(bool agrees) { ++(agrees ? Agree : Disagree); }
  bool Done() const { return StopAtFirstDisagree && Disagree > 0; }
};

class TVolume : public TBaseObject {
public:
  TVolume(TDisk* disk, TScanParams* scanParams, const char* className = "TVolume");
  ~TVolume() override;

  virtual void setAllocBlockSize(uint32_t size) { FAllocBlockSize = size; }
  virtual uint32_t getAllocBlockSize() { return FAllocBlockSize; }
  virtual bool read(int64_t offset, uint32_t count, void* buffer);
  virtual bool isAllocationBlockUsed(int64_t block) = 0;
  // How many allocation blocks from block on, at most count, are used one after another: a scan that passes
  // over used blocks steps over such a run at once.
  virtual int64_t usedAllocationBlockRun(int64_t block, int64_t count);
  // True when no live file of the volume holds a byte of [diskOffset, diskOffset + count) on its disk: the
  // range lies in space the volume marks free. A volume that cannot tell answers false.
  virtual bool isDiskRangeFree(int64_t /*diskOffset*/, int64_t /*count*/) { return false; }
  virtual bool mount(bool addRootItem);
  virtual void getStatusText(std::string& text);
  virtual int64_t getAllocBlockCount() { return 0; }
  virtual void addSystemRanges(TRangeCollection& ranges);
  // Reads structures spread over a mounted volume, far from its boot sector, and tells how many agree with
  // the rest (table copies, folders naming themselves, record numbers, checksums). A RAID set read with a
  // wrong layout can still place the boot sector right, so a mount alone does not tell layouts apart.
  // Bounded reads, safe on any bytes; a file system without such a check judges nothing.
  virtual TStructureTally checkStructures(bool /*stopAtFirstDisagree*/ = false) { return {}; }
  // Disk offsets of the clusters that deleted files' entries name as their first (where no live file took
  // them), ascending, each once: where such a file most likely began. Empty where the volume keeps none.
  virtual std::vector<int64_t> deletedFileStarts() { return {}; }

  void setDiskOffset(int64_t offset);
  int64_t getDiskOffset() const { return FDiskOffset; }
  void setFlag(uint64_t bits, bool on) { FFlags = on ? (FFlags | bits) : (FFlags & ~bits); }
  bool hasFlag(uint64_t bits) const { return (FFlags & bits) != 0; }
  uint64_t flags() const { return FFlags; }
  void setRootItem(TVolumeItem* item);
  TVolumeItem* createRootItem(const std::string& name);
  TVolumeItem* getRootItem() const { return FRoot; }
  TDisk* getDisk() const { return FDisk; }
  TScanParams* getScanParams() const { return FScanParams; }
  // Takes ownership of the bitmap that read fills while flag_recordReads is set.
  void setReadBitmap(TDataBlock* bitmap);

  int64_t FDBId = 0;
  int64_t FRootDBId = 0;
  uint32_t FSortType = 1;
  uint32_t FSortDir = 0;
  std::string FDiskId;
  std::string FName = "Unknown";
  int64_t FFirstAllocBlockOfs = 0;
  std::shared_ptr<void> FDiskLease;  // the factory's open of FDisk, closed once when the volume goes

protected:
  friend class TVolumeItem;
  TVolumeItem* FRoot = nullptr;
  int64_t FDiskOffset = 0;
  TDisk* FDisk = nullptr;
  TDataBlock* FReadBitmap = nullptr;
  uint32_t FAllocBlockSize = 0;
  uint64_t FFlags = TVolumeFlag::flag_notyetmounted;
  TScanParams* FScanParams = nullptr;
};

// A selection of items; never owns what it lists.
class TVolumeItemList : public TVector<TVolumeItem*> {
public:
  explicit TVolumeItemList(uint32_t capacity = 16) : TVector<TVolumeItem*>(capacity) {}

  TVolumeItem* topmostAncestor() const;
  void calcOverAllSize(TCalcOverAllSizeParams* params);
  void saveItems(TSaveParams* params);
  void wipeItems(TWipeParams* params);
};

// The label the volume's file system gives it; "" where it has none, which the readers name by a word
// of their own: "Unknown", FAT's "NO NAME", or the offset and disk of a volume without a name.
std::string VolumeLabel(const TVolume& volume);

// Sets bit number bit (least significant first) when the bitmap's memory reaches that far.
void SetBitInBitmap(TDataBlock* bitmap, uint64_t bit, bool value);
