#pragma once
// Helpers the parts of the NTFS scanner share: the record pools' look-ups and what a found record tells of
// its volume's cluster size.

#include <cstdint>
#include <vector>

#include "core/hashtable.h"
#include "engine/volumes.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsattributes.h"
#include "fs/ntfs/ntfsparams.h"
#include "fs/ntfs/ntfsutils.h"

namespace NtfsScan {
// The root of a volume the lost-file scan rebuilt.
constexpr uint64_t kLostRootFlags = TVolumeItemFlag::LOST | TVolumeItemFlag::IS_FS_ROOT;
// A volume that mounted from its own boot sector or system files and lists its own tree: kept, and handed to the
// engine at once.
constexpr uint64_t kOwnStructuresFlags = TVolumeFlag::flag_keep | TVolumeFlag::flag_addedToGUI | TVolumeFlag::flag_fsoriginal;
// A rebuilt volume that took a found record: kept, listed from the pools, handed to the engine at the end.
constexpr uint64_t kTookRecordFlags = TVolumeFlag::flag_pooled | TVolumeFlag::flag_keep | TVolumeFlag::flag_addToGUI;

inline bool IsPow2ClusterSize(uint64_t v) { return v >= 512 && v <= kNTFSMaxClusterSize && (v & (v - 1)) == 0; }

// The cluster size a record's own data attribute gives: the bytes it keeps allocated over the clusters its runs
// map. 0 where it gives none: resident data, data spread over an attribute list's parts, no power of two.
inline uint32_t OwnClusterSize(const TFileRecord* r) {
  const TAttribute* a = r ? r->dataObj : nullptr;
  if (!a || a->isResident() || r->AttrList || r->HasAttrListAttr || a->LowVCN() != 0) return 0;
  const int64_t clusters = a->HighVCN() + 1;
  const int64_t allocated = a->AllocatedSize();
  if (clusters <= 0 || allocated <= 0 || allocated % clusters != 0) return 0;
  const int64_t size = allocated / clusters;
  return IsPow2ClusterSize(static_cast<uint64_t>(size)) ? static_cast<uint32_t>(size) : 0;
}

// Every value under key, collected first so that nested lookups share no cursor (the order under a key is kept).
inline std::vector<TFileRecord*> RecordsUnder(THashTable64* t, int64_t key) {
  std::vector<TFileRecord*> out;
  for (void* p = t->findFirst(key); p; p = t->findNext(key)) out.push_back(static_cast<TFileRecord*>(p));
  return out;
}
inline std::vector<void*> AllValues(THashTable64* t) {
  std::vector<void*> out;
  for (void* p = t->first(); p; p = t->next()) out.push_back(p);
  return out;
}
inline bool IsFolderRecord(const TFileRecord* r) { return (r->State & TRecState::REC_VIRTUAL) || r->IsDirectory(); }
}  // namespace NtfsScan
