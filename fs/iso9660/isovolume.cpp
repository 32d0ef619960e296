/*
 * Mounts an ISO 9660 volume and serves its files. mount reads the descriptors from sector 16 on,
 * taking the primary's name, space size and root, and a Joliet supplementary descriptor's in their
 * place when one follows. Each TISOVolumeItem reads from one extent or from a list of parts. A
 * folder lists itself through parseDir with the volume's name mode and does not expand a child
 * that repeats an ancestor's extent. addSystemRanges marks the descriptors, path tables and root
 * directory as disk blocks of the volume, and PostSave gives a saved file its recorded time.
 */
#include "fs/iso9660/isovolume.h"

#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "core/ranges.h"
#include "core/timestamps.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {
const char* const kDashes = "------------------------------------------------------------------------------";

// Volume ids are padded at the end; any byte up to 0x20, spaces and zeros alike, is removed.
std::string trimTrailing(std::string text) {
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= 0x20) text.pop_back();
  return text;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// TISOVolume

TISOVolume::TISOVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams, "TISOVolume") {}

bool TISOVolume::mount(bool addRootItem) {
  TVolume::mount(addRootItem);
  Log(DEBUG, "mount");
  bool result = false;
  bool primaryFound = false;
  // Descriptors are counted in 2048-byte sectors from the last session (or what a caller set), in bytes.
  const int64_t start = FDisk ? FDisk->GetStartBlock() : 0;
  uint8_t desc[kISOSectorSize];
  int64_t rootExtent = 0, rootSize = 0;
  // Descriptors begin at sector 16; the scan ends at the terminator, an unreadable sector, a
  // missing standard id, or after 84 sectors.
  for (int n = 16; n < 100; ++n) {
    const int64_t ofs = start + int64_t{n} * kISOSectorSize;
    if (!read(ofs, kISOSectorSize, desc)) {
      Log(ERROR, "error reading ISO volume descriptor");
      break;
    }
    if (std::memcmp(desc + 1, "CD001", 5) != 0) {
      if (Logger) Logger->LogHexDump("standard id", desc + 1, 5);
      LogFmt(DEBUG, "block %d: not an ISO volume!", n);
      break;
    }
    const uint8_t type = desc[0];
    LogFmt(DEBUG, "ISO volume descriptor at block %d - type=%d, version=%d", n, type, desc[6]);
    if (type == 255) break;
    // Types other than primary (1) and supplementary (2), such as boot records, are passed over.
    if (type != 1 && type != 2) continue;
    Log(DEBUG, "-------------prim/suppl descriptor data-----------------------------------");
    if (Logger) {
      Logger->LogHexDump("system id", desc + 8, 32);
      Logger->LogHexDump("volume id", desc + 40, 32);
    }
    const uint32_t spaceSize = LE32(desc + 80);
    LogFmt(DEBUG, "volume space size (blocks): %d", spaceSize);
    LogFmt(DEBUG, "volume set size (count): %d", LE16(desc + 120));
    LogFmt(DEBUG, "volume sequence number (index): %d", LE16(desc + 124));
    LogFmt(DEBUG, "logical block size (bytes): %d", LE16(desc + 128));
    LogFmt(DEBUG, "path table size (bytes): %d", LE32(desc + 132));
    LogFmt(DEBUG, "location of occurrence of type L path table (block): %d", LE32(desc + 140));
    LogFmt(DEBUG, "location of optional occurrence of type L path table (block): %d", LE32(desc + 144));
    LogFmt(DEBUG, "location of occurrence of type M path table (block): %d", BE32(desc + 148));
    LogFmt(DEBUG, "location of optional occurrence of type M path table (block): %d", BE32(desc + 152));
    if (Logger) Logger->LogHexDump("root directory record", desc + 156, 34);
    LogFmt(DEBUG, "file structure version: %d", desc[881]);
    // The little-endian halves of the root record's both-endian extent and size fields.
    const uint32_t extent = LE32(desc + 156 + 2), size = LE32(desc + 156 + 10);
    LogFmt(DEBUG, "root block: %d", extent);
    LogFmt(DEBUG, "root size:  %d", size);
    // After the primary the loop goes on, looking for a Joliet supplementary descriptor to take
    // over.
    if (type == 1) {
      FPrimDescOfs = ofs;
      Log(DEBUG, "this is a primary volume desriptor");
      FName = trimTrailing(std::string(reinterpret_cast<const char*>(desc + 40), 32));
      primaryFound = true;
      std::memcpy(FVolDesc, desc, sizeof desc);
      FVolSpaceSize = spaceSize;
      rootExtent = extent;
      rootSize = size;
      const uint16_t logical = LE16(desc + 128);
      // Any other logical block size, e.g. 0 or 4096, falls back to 2048.
      FLogicalBlockSize = (logical == 512 || logical == 1024 || logical == 2048) ? logical : kISOSectorSize;
      Log(DEBUG, kDashes);
      continue;
    }
    FSupplDescOfs = ofs;
    Log(DEBUG, "this is a supplementary volume desriptor");
    if (Logger) Logger->LogHexDump("escape sequences", desc + 88, 32);
    const uint8_t* esc = desc + 88;
    // Escape sequences %/@, %/C and %/E mark Joliet UCS-2 levels 1 to 3. Such a descriptor
    // replaces the primary's name, descriptor copy, space size and root, and ends the loop.
    if (esc[0] == '%' && esc[1] == '/' && (esc[2] == '@' || esc[2] == 'C' || esc[2] == 'E')) {
      LogFmt(DEBUG, "UCS-2, Level: %d", esc[2] == '@' ? 1 : esc[2] == 'C' ? 2 : 3);
      // The 32-byte volume id read as 16 UTF-16 units.
      FName = trimTrailing(UTF16ToStr(desc + 40, 16, 32, true));
      FJoliet = true;
      std::memcpy(FVolDesc, desc, sizeof desc);
      FVolSpaceSize = spaceSize;
      rootExtent = extent;
      rootSize = size;
      break;
    }
    Log(DEBUG, kDashes);
  }
  // Without a primary descriptor the mount fails, even when a Joliet one was read.
  if (!primaryFound) {
    Log(ERROR, "no primary descriptor found");
  } else {
    LogFmt(DEBUG, "volume name: %s", FName);
    // Allocation blocks are always 2048 bytes here, whatever FLogicalBlockSize holds.
    setAllocBlockSize(kISOSectorSize);
    FRootExtent = rootExtent;
    FRootSize = rootSize;
    // The root item is made only once, and only when asked for.
    if (addRootItem && !FRoot) setRootItem(TISOVolumeItem::CreateRoot(this, rootExtent, rootSize));
    result = true;
  }
  setFlag(TVolumeFlag::flag_mountSuccess, result);
  setFlag(TVolumeFlag::flag_notyetmounted, false);
  return result;
}

void TISOVolume::addSystemRanges(TRangeCollection& ranges) {
  if (!FDisk || FDisk->GetBlockSize() == 0) return;
  const int64_t diskBlock = FDisk->GetBlockSize();
  // The volume's address serves as the tag for all its ranges.
  const int64_t tag = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  // A byte range of the volume as the disk blocks it covers.
  auto add = [&](int64_t ofs, int64_t length) {
    const int64_t first = (FDiskOffset + ofs) / diskBlock;
    const int64_t last = (FDiskOffset + ofs + std::max<int64_t>(length, 1) - 1) / diskBlock;
    ranges.AddRange(first, last, tag);
  };
  // Path tables and root are read from FVolDesc, which after a Joliet descriptor is that one's
  // copy; FPrimDescOfs still points at the primary.
  if (FPrimDescOfs >= 0) {
    add(FPrimDescOfs, kISOSectorSize);
    const uint32_t pathSize = LE32(FVolDesc + 132);
    // Two little-endian (type L) and two big-endian (type M) path table locations; 0 is taken as
    // absent.
    for (uint32_t location : {LE32(FVolDesc + 140), LE32(FVolDesc + 144), BE32(FVolDesc + 148), BE32(FVolDesc + 152)})
      if (location > 0) add(extentOfs(location), pathSize);
    const uint32_t rootExtent = LE32(FVolDesc + 156 + 2);
    if (rootExtent > 0) add(extentOfs(rootExtent), LE32(FVolDesc + 156 + 10));
  }
  if (FSupplDescOfs >= 0) add(FSupplDescOfs, kISOSectorSize);
}

// ---------------------------------------------------------------------------------------------------
// TISOVolumeItem

TISOVolumeItem::TISOVolumeItem(const std::string& name, TVolume* volume, int64_t extent, int64_t size, bool isFolder)
    : TVolumeItem(name, volume, isFolder, "TISOVolumeItem"), FExtent(extent), FSize(size) {}

TISOVolumeItem* TISOVolumeItem::CreateRoot(TISOVolume* volume, int64_t extent, int64_t size) {
  return new TISOVolumeItem(volume->FName, volume, extent, size, true);
}

// FExtent becomes the first part and FSize their sum: parts of 4294965248 and 100 bytes give
// 4294965348. An empty list leaves both as they were.
void TISOVolumeItem::setParts(std::vector<TISOExtentPart> parts) {
  FParts = std::move(parts);
  if (FParts.empty()) return;
  FExtent = FParts.front().Extent;
  FSize = 0;
  for (const TISOExtentPart& part : FParts) FSize += part.Size;
}

int32_t TISOVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  auto* volume = dynamic_cast<TISOVolume*>(FVolume);
  if (!volume || offset < 0 || count <= 0 || offset >= FSize) return 0;
  // The read is clipped to the file: FSize 1000, offset 900 and count 512 give want 100.
  const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(count, FSize - offset));
  // Each extent is contiguous.
  if (FParts.empty()) return volume->read(volume->extentOfs(FExtent) + offset, want, buffer) ? static_cast<int32_t>(want) : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  int64_t partStart = 0;
  // Example: parts of 3000 and 5000 bytes, offset 2500, count 1000 read 500 bytes from the first
  // part at 2500, then 500 from the second at 0.
  for (const TISOExtentPart& part : FParts) {
    const int64_t at = offset + done;
    if (done == want) break;
    if (at < partStart + part.Size) {
      const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(want - done, partStart + part.Size - at));
      // A failed read ends the loop; the bytes read so far are returned.
      if (!volume->read(volume->extentOfs(part.Extent) + (at - partStart), piece, out + done)) break;
      done += piece;
    }
    partStart += part.Size;
  }
  return static_cast<int32_t>(done);
}

bool TISOVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  auto* volume = dynamic_cast<TISOVolume*>(FVolume);
  if (!volume || !isContainer() || hasFlag(TVolumeItemFlag::NOADDCHILDREN)) return false;
  if (hasChildren()) return true;
  std::vector<TISOVolumeItem*> list;
  const TISOReader read = [volume](int64_t offset, uint32_t count, void* buffer) {
    return volume->read(offset, count, buffer);
  };
  bool incomplete = false;
  const bool parsed =
      TISOAnalyserRoutines::parseDir(read, volume->extentOfs(FExtent), list, FSize, volume->nameMode(), &incomplete);
  // The flag is set even when parseDir fails outright.
  if (incomplete) {
    LogFmt(ERROR, "the listing of folder %s could not be read whole", FName);
    setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
  }
  if (!parsed) return false;
  for (TISOVolumeItem* child : list) {
    // parseDir makes items with no volume; each gets this folder's.
    child->setVolume(FVolume);
    if (!addChild(child)) {
      delete child;
      continue;
    }
    if (!child->isContainer()) continue;
    // A folder record naming this folder or one above it would make the tree endless.
    for (TVolumeItem* up = this; up; up = up->getParent()) {
      auto* iso = dynamic_cast<TISOVolumeItem*>(up);
      if (iso && iso->FExtent == child->FExtent) {
        LogFmt(DEBUG, "folder %s repeats extent %d of a folder above it", child->getName(), child->FExtent);
        // The repeating child stays listed but is never expanded.
        child->setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
        break;
      }
    }
    if (level < maxLevel) child->addChildren(level + 1, maxLevel);
  }
  return TVolumeItem::addChildren(level, maxLevel);
}

void TISOVolumeItem::PostSave(const std::string& targetPath) {
  // A record keeps one time, when the file was recorded; the time it was last read is the save's own.
  if (FModified == 0) return;
  // Exceptions from setting the time are logged and not passed on.
  try {
    if (!SetFileDateWIN(targetPath, 0, 0, UnixToFileTime(FModified)))
      LogFmt(WARNING, "the time of %s could not be set on the saved file", targetPath);
  } catch (const std::exception& e) {
    LogCaught(e);
  }
}
