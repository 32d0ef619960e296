/*
 * Judges how sound an exFAT volume's live structure looks by passing each finding, true or false,
 * to add(). The allocation bitmap and up-case table come first; then folders are walked breadth
 * first from the root. Each folder's clusters are followed through the bitmap and FAT, its listing
 * is read up to a bound, and each in-use entry set is checked for checksum, fields, name hash and
 * where its data lie. Where the extension names a kind, the file's first bytes are checked as
 * well. checkSet appends subfolders to FFolders, which run() keeps walking, while FSeen,
 * FChainSteps, FHeads and FTally.Done() bound the work.
 */
#include "fs/exfat/exfatstructurecheck.h"

#include <algorithm>
#include <unordered_set>

#include "core/byteorder.h"
#include "engine/kindsignature.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"

namespace {
constexpr size_t E = 32;
// Bounds: folders walked, bytes of each listing read, chain steps over the whole check, files whose first
// bytes are read, bytes of the up-case table (at most 65536 units).
constexpr size_t kFoldersChecked = 4096;
constexpr int64_t kListingBytesChecked = 262144;
constexpr int64_t kChainStepBudget = 1 << 20;
constexpr uint32_t kHeadsChecked = 4096;
constexpr int64_t kMaxUpcaseBytes = 131072;

// Gives the text after the last dot, with each non-ASCII unit turned into '?', or an empty string
// where the name has no dot. For example, "archive.tar.gz" gives "gz".
std::string AsciiExtension(const std::u16string& name) {
  std::string ascii;
  for (char16_t unit : name) ascii += unit < 0x80 ? static_cast<char>(unit) : '?';
  const size_t dot = ascii.rfind('.');
  return dot == std::string::npos ? std::string() : ascii.substr(dot + 1);
}
}  // namespace

void TExFATStructureCheck::run() {
  checkSystemFiles();
  // Breadth first from the root, so the folders checked spread over the tree.
  const auto root = static_cast<uint32_t>(FVolume.superBlock->rootdircluster);
  FFolders.push_back({root, false, 0});
  FSeen.insert(root);
  // The size is read again on each pass because checkFolder appends the subfolders it finds. Index
  // 0 is the root, the one folder where volume-level entries are allowed.
  for (size_t i = 0; i < FFolders.size() && i < kFoldersChecked && !FTally.Done(); ++i) {
    // Taken as a copy because checkFolder may add to FFolders while it runs.
    const TFolder folder = FFolders[i];
    checkFolder(folder, i == 0);
  }
}

void TExFATStructureCheck::checkSystemFiles() {
  TExFATVolume& v = FVolume;
  TDisk* disk = v.getDisk();
  const int64_t clusters = v.superBlock->clustercount;
  // The bitmap needs one bit per cluster, rounded up to whole bytes: 1000 clusters need 125 bytes,
  // and 1001 need 126.
  add(v.bitmapClus != 0 && v.bitmapSize == (clusters + 7) / 8);
  // The bitmap and the up-case table lie in clusters the bitmap marks used, chained in the FAT.
  if (v.isValidCluster(v.bitmapClus) && v.bitmapSize > 0) add(dataFits(v.bitmapClus, v.bitmapSize, false) != TFit::DoesNotFit);
  // The size is bounded before the table is read into memory, and the whole table must lie on the
  // disk.
  bool upcaseSound = v.upcaseClus != 0 && v.upcaseSize > 0 && v.upcaseSize <= kMaxUpcaseBytes &&
                     v.isReadableCluster(v.upcaseClus) && v.clusterDiskOffset(v.upcaseClus) + v.upcaseSize <= disk->GetSize();
  if (upcaseSound) {
    // Formatters write the table in one piece.
    std::vector<uint8_t> table(static_cast<size_t>(v.upcaseSize));
    upcaseSound = disk->read(v.clusterDiskOffset(v.upcaseClus), static_cast<uint32_t>(v.upcaseSize), table.data()) &&
                  ExFATTableChecksum(table.data(), table.size()) == v.upcaseChecksum;
  }
  add(upcaseSound);
  if (v.isValidCluster(v.upcaseClus) && v.upcaseSize > 0) add(dataFits(v.upcaseClus, v.upcaseSize, false) != TFit::DoesNotFit);
}

// Checks that data of the given length lie in clusters the bitmap marks used. For a chain, the FAT
// must also end exactly at the last cluster the length needs: 5000 bytes in 4096-byte clusters
// need two clusters, then the end of the chain. The result is Unknown without a loaded bitmap, or
// where the walk would exceed the step budget shared by the whole check.
TExFATStructureCheck::TFit TExFATStructureCheck::dataFits(uint32_t first, int64_t bytes, bool contiguous) {
  TExFATVolume& v = FVolume;
  const int64_t size = v.superBlock->clustersize;
  if (bytes <= 0 || size <= 0 || !v.bitmapLoaded) return TFit::Unknown;
  const int64_t need = (bytes + size - 1) / size;
  if (need > kChainStepBudget - FChainSteps) return TFit::Unknown;
  const auto used = [&v](int64_t c) { return v.isValidCluster(c) && v.isAllocationBlockUsed(c - 2); };
  if (contiguous || v.superBlock->fatcount == 0) {
    // A run: its first and its last cluster; with no FAT only the first is known.
    FChainSteps += 2;
    if (!contiguous) return used(first) ? TFit::Fits : TFit::DoesNotFit;
    // Only the two ends of a run are looked at, and each costs one step.
    return used(first) && used(int64_t{first} + need - 1) ? TFit::Fits : TFit::DoesNotFit;
  }
  uint32_t current = first;
  for (int64_t i = 0; i < need; ++i) {
    ++FChainSteps;
    if (!used(current)) return TFit::DoesNotFit;
    const uint32_t next = v.getNextFatCluster(current);
    // A chain longer than the length needs does not fit.
    if (i + 1 == need) return next == TExFATVolume::kEndOfChain ? TFit::Fits : TFit::DoesNotFit;
    if (!v.isValidCluster(next)) return TFit::DoesNotFit;
    current = next;
  }
  return TFit::DoesNotFit;
}

// Collects the clusters of a folder's listing, at most kListingBytesChecked worth and at least
// one. It fails on an invalid cluster, an unused cluster (where the bitmap is loaded) or a
// repeated cluster. With 4096-byte clusters the limit is 64 clusters; with 1 MiB clusters it is 1.
bool TExFATStructureCheck::folderClusters(const TFolder& folder, std::vector<uint32_t>& clusters) {
  TExFATVolume& v = FVolume;
  const int64_t size = v.superBlock->clustersize;
  const int64_t limit = std::max<int64_t>(kListingBytesChecked / size, 1);
  const auto used = [&v](int64_t c) { return v.isValidCluster(c) && (!v.bitmapLoaded || v.isAllocationBlockUsed(c - 2)); };
  // A length of 0, as the root has, walks until the chain ends or the limit is reached.
  const int64_t need = folder.dataLength > 0 ? (folder.dataLength + size - 1) / size : limit;
  uint32_t current = folder.cluster;
  std::unordered_set<uint32_t> passed;
  for (int64_t i = 0; i < std::min(need, limit); ++i) {
    if (!used(current) || !passed.insert(current).second) return false;
    clusters.push_back(current);
    ++FChainSteps;
    if (folder.contiguous) {
      ++current;
      continue;
    }
    const uint32_t next = v.superBlock->fatcount ? v.getNextFatCluster(current) : TExFATVolume::kEndOfChain;
    // An early end is sound only where the length is unknown, or where there is no FAT and so only
    // the first cluster can be known.
    if (next == TExFATVolume::kEndOfChain) return folder.dataLength == 0 || i + 1 == need || v.superBlock->fatcount == 0;
    if (!v.isValidCluster(next)) return false;
    current = next;
  }
  return true;
}

void TExFATStructureCheck::checkFolder(const TFolder& folder, bool root) {
  TExFATVolume& v = FVolume;
  TDisk* disk = v.getDisk();
  const int64_t size = v.superBlock->clustersize;
  std::vector<uint32_t> clusters;
  add(folderClusters(folder, clusters));
  std::vector<uint8_t> bytes;
  const int64_t piece = std::min<int64_t>(size, kListingBytesChecked);
  for (const uint32_t c : clusters) {
    // Stops at the byte bound, at an unreadable cluster or at the end of the disk; whatever was
    // already read is still judged.
    if (static_cast<int64_t>(bytes.size()) >= kListingBytesChecked || !v.isReadableCluster(c) ||
        v.clusterDiskOffset(c) + piece > disk->GetSize())
      break;
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(piece));
    if (!disk->read(v.clusterDiskOffset(c), static_cast<uint32_t>(piece), bytes.data() + at)) {
      bytes.resize(at);
      break;
    }
    // A listing of clusters larger than the bytes read: its first bytes only.
    if (piece < size) break;
  }
  bool sound = true, judged = false;
  for (size_t at = 0; at + E <= bytes.size() && !FTally.Done();) {
    const uint8_t* e = bytes.data() + at;
    const uint8_t type = e[0];
    if (type == 0) break;  // the end of the folder
    if ((type & 0x80) == 0) {  // deleted or never used
      at += E;
      continue;
    }
    judged = true;
    // The allocation bitmap, up-case table and volume label entries belong to the root folder
    // only.
    if (type == 0x81 || type == 0x82 || type == 0x83) {
      if (!root) {
        sound = false;
        add(false);
      }
      at += E;
      continue;
    }
    if (type == 0xA0 || type == 0xA1 || type == 0xA2) {  // volume GUID, padding, access control
      at += E;
      continue;
    }
    // A file entry needs at least a stream extension and one name entry.
    if (type != 0x85 || e[1] < 2) {  // a secondary outside a set, or a kind no system writes
      sound = false;
      add(false);
      at += E;
      continue;
    }
    const size_t entries = size_t{e[1]} + 1;
    if (at + entries * E > bytes.size()) break;  // cut off by the end of what was read: not judged
    if (checkSet(e, entries)) {
      at += entries * E;
    } else {
      sound = false;
      // Only one entry is skipped, so the entries that follow are judged on their own.
      at += E;
    }
  }
  // An empty folder says nothing.
  if (judged) add(sound);
}

// Reports the checksum and the fields, then the name hash, the data's placement and the first
// bytes. It returns false only when the checksum or the fields fail, and then its caller moves on
// by a single entry.
bool TExFATStructureCheck::checkSet(const uint8_t* e, size_t entries) {
  TExFATVolume& v = FVolume;
  const uint8_t* stream = e + E;
  const bool checksum = ExFATSetChecksum(e, entries * E) == LE16(e + 2);
  add(checksum);
  const uint8_t nameLength = stream[3];
  const uint32_t first = LE32(stream + 20);
  const auto valid = static_cast<int64_t>(LE64(stream + 8));
  const auto dataLength = static_cast<int64_t>(LE64(stream + 24));
  // Each name entry holds 15 units, so a 16-unit name needs 2 name entries.
  const size_t names = (size_t{nameLength} + 14) / 15;
  bool fields = ExFATFileEntryAcceptable(e) && stream[0] == 0xC0 && nameLength != 0 && names + 2 <= entries &&
                ExFATStreamEntryAcceptable(v, first, valid, dataLength);
  // The name entries follow the stream extension, as many as the name needs; every secondary is in use.
  std::u16string name;
  for (size_t k = 2; fields && k < entries; ++k) {
    const uint8_t* n = e + k * E;
    if (k < 2 + names) {
      fields = n[0] == 0xC1;
      for (size_t u = 0; u < 15 && name.size() < nameLength; ++u) name.push_back(static_cast<char16_t>(LE16(n + 2 + 2 * u)));
    } else {
      // Secondaries past the name may be of any kind, but they must be in use.
      fields = (n[0] & 0xC0) == 0xC0;
    }
  }
  add(fields);
  if (!checksum || !fields) return false;
  uint16_t hash = 0;
  // The hash can be checked only for an ASCII name.
  if (ExFATAsciiNameHash(name, hash)) add(hash == LE16(stream + 4));
  const bool folder = (e[4] & 0x10) != 0;
  const bool contiguous = (stream[1] & 0x02) != 0;
  if (folder) {
    // Each subfolder is queued once, by its first cluster. Its listing is judged later by
    // folderClusters rather than here.
    if (v.isValidCluster(first) && FFolders.size() < kFoldersChecked && FSeen.insert(first).second)
      FFolders.push_back({first, contiguous, dataLength});
    return true;
  }
  if (dataLength <= 0) return true;
  if (const TFit fit = dataFits(first, dataLength, contiguous); fit != TFit::Unknown) add(fit == TFit::Fits);
  const std::string extension = AsciiExtension(name);
  if (FHeads < kHeadsChecked && ExtensionGivesKind(extension) && v.isReadableCluster(first)) {
    ++FHeads;
    uint8_t head[kKindHeadBytes];
    // Bytes past the valid length were never written.
    const auto n = static_cast<uint32_t>(
        std::min<int64_t>({dataLength, valid, int64_t{sizeof head}, int64_t{v.superBlock->clustersize}}));
    if (n > 0 && v.clusterDiskOffset(first) + n <= v.getDisk()->GetSize() &&
        v.getDisk()->read(v.clusterDiskOffset(first), n, head)) {
      const TKindFit fit = FileHeadFitsExtension(extension, head, n);
      if (fit != TKindFit::Unknown) add(fit == TKindFit::Fits);
    }
  }
  return true;
}
