#pragma once
// Directory indexes: the $I30 index root with its allocation, and the entries they yield.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common.h"
#include "fs/ntfs/ntfsattributes.h"

class THashTable64;

class TIdxDirEntry : public TBaseObject {
public:
  TIdxDirEntry() : TBaseObject("TIdxDirEntry") {}
  // Laid out without padding between them: a folder's index and each file listed from it keep one.
  int64_t MFTNo = 0;
  std::string Name;
  int64_t ParentMFTNo = 0;
  uint32_t CreationTime = 0, ModifiedTime = 0, MFTChangeTime = 0, LastAccessTime = 0;
  uint64_t RealSize = 0;
  uint32_t EntryFlags = 0;
  uint32_t FileFlags = 0;
  bool Valid = false;
  uint8_t NameSpace = 0;
};

// Builds a directory entry from an index entry of entryLen bytes; nullptr when its key does not fit.
TIdxDirEntry* CreateIdxDirEntry(const uint8_t* entry, uint32_t entryLen);

class TAttributeIndexAllocation : public TAttribute {
public:
  TAttributeIndexAllocation(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
      : TAttribute(h, record, copyMode, "TAttributeIndexAllocation") {}
  bool LoadBody();
  void FreeBody() {
    Body.clear();
    Body.shrink_to_fit();
  }
  // Whether any of the bytes [ofs, ofs + count) of the body lie in a cluster that LoadBody could not
  // read (it holds zeros there).
  bool IsUnread(int64_t ofs, uint32_t count) const;
  std::vector<uint8_t> Body;
  int64_t FirstLcn = -1;
  // VCNs of the clusters the last LoadBody could not read (past the disk's end, no run, or blocks the
  // disk gave up on), in order.
  std::vector<int64_t> UnreadVcns;
};

class TAttributeIndexRoot : public TAttribute {
public:
  TAttributeIndexRoot(const uint8_t* h, TFileRecord* record, uint32_t copyMode);
  ~TAttributeIndexRoot() override;

  void ParseIndex(uint32_t flags);
  // The entry at entry (entryLen bytes): false only when its parent contradicts the record.
  bool AddDirEntry(const uint8_t* entry, uint32_t entryLen);
  bool IsLargeIndex() const { return (IndexFlags & 1) != 0; }
  bool IsComplete() const;
  bool IsIndexValid() const;
  // A VCN's byte offset inside the allocation body, or -1 when it cannot lie there.
  int64_t BlockOffset(uint64_t vcn) const;
  // Entries by MFT number; the table owns them.
  THashTable64* DirEntries = nullptr;
  // Entries in the order they were found (the same objects as DirEntries).
  std::vector<TIdxDirEntry*> EntryList;
  // Entries left out because another entry names their record already (hard links; short names are not kept):
  // the record number and the name each gives.
  std::set<std::pair<int64_t, std::string>> LeftOut;
  uint32_t ParseFlags = 0;
  uint32_t SampleCount = 0;
  std::vector<uint64_t> SubNodes;
  TAttributeIndexAllocation* Allocation = nullptr;
  uint32_t IndexedType = 0, CollationRule = 0, BytesPerIndexBlock = 0, ClusPerIndexBlock = 0, IndexFlags = 0;
  // An index block that a walk reached could not be read: the entries it holds are missing.
  bool BlocksUnread = false;
  // The index is damaged where a walk reached it (no index block where one must be, entries that break
  // off before the end mark, an allocation that is missing): the entries it held are missing.
  bool BlocksDamaged = false;

  bool WalkIndexBlock(uint64_t vcn, uint32_t level);

private:
  void ClearEntries();
  std::vector<uint8_t> FRootValue;
  std::unordered_set<uint64_t> FVisited;
};

constexpr int MaxBTreeDepth = 16;

// An INDX block found anywhere on the disk by the lost-file scan: up to four of its entries tie
// files to the folder they name as parent.
class TRcvdIndxBlk : public TBaseObject {
public:
  TRcvdIndxBlk();
  ~TRcvdIndxBlk() override;
  TRcvdIndxBlk(const TRcvdIndxBlk&) = delete;
  TRcvdIndxBlk& operator=(const TRcvdIndxBlk&) = delete;
  // block holds size bytes with "INDX" found and the update sequence applied.
  static TRcvdIndxBlk* CreateFromBuf(const uint8_t* block, uint32_t size, int64_t diskOfs);
  bool AddDirEntry(const uint8_t* entry, uint32_t entryLen);

  int64_t ParentMFTNo = 0;
  int64_t DiskOfs = -1;
  uint64_t VCN = 0;
  THashTable64* DirEntries = nullptr;
  bool Valid = false;
};
