#include "fs/ntfs/ntfsindex.h"

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"

TAttributeIndexRoot::TAttributeIndexRoot(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
    : TAttribute(h, record, copyMode, "TAttributeIndexRoot") {}

TAttributeIndexRoot::~TAttributeIndexRoot() { ClearEntries(); }

void TAttributeIndexRoot::ClearEntries() {
  for (auto* e : EntryList) delete e;
  EntryList.clear();
  delete DirEntries;
  DirEntries = nullptr;
}

void TAttributeIndexRoot::AddEntry(TIdxDirEntry* e) { EntryList.push_back(e); }

void TAttributeIndexRoot::ParseIndex(uint32_t flags) { ParseFlags = flags; }

bool TAttributeIndexRoot::WalkIndexBlock(const std::vector<uint8_t>&, uint64_t, int, std::vector<uint64_t>&, uint32_t,
                                         bool&) {
  return false;
}

TIdxDirEntry* CreateIdxDirEntry(const uint8_t*, uint32_t) { return nullptr; }
