/*
 * Presents a VMDK image as a read-only disk of 512-byte sectors. Create reads the descriptor,
 * either as a text file or embedded in a sparse header, and resolves each extent's file beside the
 * descriptor. It reads each extent's header and builds the parent disk named by parentFileNameHint
 * recursively, sharing one set of visited files so a loop ends the chain. readBlocksImpl goes
 * through readSector, which picks the extent by its cumulative sector count. A flat extent reads
 * through a per-extent cache; a sparse one looks up its grain directory and grain table through
 * one-sector caches and falls back to the parent for unallocated grains. MissingRanges reports,
 * once, the disk sectors that will read as fill.
 */
#include "storage/vmdkdisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/byteorder.h"
#include "core/lang.h"
#include "storage/platform/fileio.h"

using enum TLogLevel;
namespace fs = std::filesystem;

namespace {

// Splits on both separators, so "C:\VMs\base.vmdk" gives "base.vmdk".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only '/' counts here and the slash is kept: "dir/a.vmdk" gives "dir/", and a bare name gives "",
// so names resolved against it stay relative to the working folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Opens without blocking and only a regular file: a name from a crafted descriptor may point at a
// pipe or a device node.
int OpenRegular(const std::string& fileName, int64_t* size = nullptr) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is checked on the opened descriptor, not on the path, so the test applies to the file
  // actually opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (size) *size = st.st_size;
  return fd;
}

// -1 for a missing or non-regular file; the rest of this file uses it as the test that a file can
// be read at all.
int64_t RegularFileSize(const std::string& fileName) {
  int64_t size = -1;
  const int fd = OpenRegular(fileName, &size);
  if (fd < 0) return -1;
  ::close(fd);
  return size;
}

}  // namespace

namespace {
// Up to size bytes at offset of a regular file: the bytes read (fewer at the file's end), or -1 when it
// cannot be opened as one.
int64_t ReadRegularFile(const std::string& fileName, int64_t offset, uint32_t size, void* buffer) {
  // Each call opens and closes the file again; no descriptor is kept between reads.
  const int fd = OpenRegular(fileName);
  if (fd < 0) {
    Logger->LogFmt(ERROR, "error opening file %s", fileName);
    return -1;
  }
  const int64_t got = kvplatform::PreadFull(fd, buffer, size, offset);
  ::close(fd);
  return got;
}
}  // namespace

bool VmdkReadFileRange(const std::string& fileName, int64_t offset, uint32_t size, void* buffer) {
  // True only when every requested byte came back, so a range cut short by the file's end fails
  // here, unlike in readCachedSector.
  return ReadRegularFile(fileName, offset, size, buffer) == static_cast<int64_t>(size);
}

// ---------------------------------------------------------------------------------------------------

TVmdkDisk::TVmdkDisk(const std::string& name) : TDisk("TVmdkDisk"), fileName(name) {
  // The outer disk starts an empty chain at depth 0; parents are built through the second
  // constructor and share their child's chain.
  std::set<std::string> chain;
  Create(chain, 0);
}

TVmdkDisk::TVmdkDisk(const std::string& name, std::set<std::string>& chain, int depth)
    : TDisk("TVmdkDisk"), fileName(name) {
  Create(chain, depth);
}

TVmdkDisk::~TVmdkDisk() { releaseDevice(); }

void TVmdkDisk::Create(std::set<std::string>& chain, int depth) {
  // These fields are set before any check, so a disk whose file is missing still has a name, an
  // empty descriptor and a block size.
  FMediaType = 0;
  FIsPhysical = true;
  FName = TrFmtOr("other_vmdkfilename", "VMDK file (%s)", BaseName(fileName));
  descriptor = std::make_unique<TVmdkDescriptor>();
  SetPhysicalBlockSize(512);
  if (fileName.empty()) return;
  if (RegularFileSize(fileName) < 0) {
    Logger->LogFmt(ERROR, "VMDK file not found: %s", fileName);
    return;
  }
  std::error_code ec;
  const std::string canonical = fs::weakly_canonical(fileName, ec).string();
  // The canonical form lets the same file reached by two names match in the chain; the raw name is
  // stored only when canonicalisation fails.
  chain.insert(ec ? fileName : canonical);
  try {
    readDescriptor();
  } catch (const std::exception& e) {
    // A number that does not convert ends the creation: a disk of 0 blocks, not an exception in the window.
    Logger->LogFmt(ERROR, "VMDK descriptor of %s cannot be read: %s", fileName, e.what());
    // Creation ends before openImpl, so FLockCount stays 0, and a child whose parent ended here
    // refuses to open.
    descriptor = std::make_unique<TVmdkDescriptor>();
    return;
  }
  // The result only logs here; openImpl checks again and fails the open.
  IsCreateTypeSupported();
  for (auto& extent : descriptor->extents) {
    extent->fileName = ResolveName(extent->fileName);
    Logger->LogFmt(INFO, "parsing extent: %s ...", extent->fileName);
    readHeader(*extent);
  }
  if (!descriptor->parentFileNameHint.empty()) {
    const std::string parentName = ResolveName(descriptor->parentFileNameHint);
    Logger->LogFmt(INFO, "parsing parents: %s ...", parentName);
    const std::string key = fs::weakly_canonical(parentName, ec).string();
    // Example: A names B and B names A. A is in the chain when B is built, so B's parent lookup
    // finds A and stops.
    if (chain.count(ec ? parentName : key)) {
      Logger->LogFmt(ERROR, "VMDK parent chain of %s loops back to %s; the chain ends here", fileName, parentName);
    } else if (depth + 1 >= kMaxParentDepth) {
      Logger->LogFmt(ERROR, "VMDK parent chain of %s is deeper than %d; the chain ends here", fileName, kMaxParentDepth);
    } else {
      parent.reset(new TVmdkDisk(parentName, chain, depth + 1));
    }
  }
  dump();
  // The lock count rises only on a successful open; a child's openImpl reads it to judge this disk
  // as a parent.
  if (openImpl(false)) ++FLockCount;
}

std::string TVmdkDisk::ResolveName(const std::string& name) const {
  // Order of choice: a name with no folder goes beside the descriptor; an existing absolute path
  // is kept; an existing path relative to the descriptor's folder is used; otherwise only its last
  // component is taken.
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  const bool hasFolder = path.find('/') != std::string::npos;
  if (!hasFolder) return FolderOf(fileName) + path;
  std::error_code ec;
  if (path[0] == '/' && fs::exists(path, ec)) return path;
  if (path[0] != '/' && fs::exists(FolderOf(fileName) + path, ec)) return FolderOf(fileName) + path;
  // A hint written on another machine ("C:\VMs\base.vmdk"): its file beside this descriptor.
  return FolderOf(fileName) + BaseName(path);
}

void TVmdkDisk::readHeader(TVmdkExtent& extent) {
  uint8_t block[512] = {};
  extent.header = TSparseExtentHeader();
  const int64_t size = RegularFileSize(extent.fileName);
  // A flat extent stays readable even when its first 512 bytes cannot be read whole, so a flat
  // file shorter than one sector still serves its bytes.
  extent.readable = size >= 0 && (VmdkReadFileRange(extent.fileName, 0, 512, block) || extent.type == "FLAT");
  if (size < 0) Logger->LogFmt(ERROR, "error opening file %s", extent.fileName);
  const TSparseExtentHeader header = ParseSparseExtentHeader(block);
  if (extent.type == "SPARSE") {
    const char* why = nullptr;
    if (!ValidSparseExtentHeader(header, size, &why)) {
      Logger->LogFmt(ERROR, "sparse extent %s is unreadable: %s", extent.fileName, why ? why : "");
      extent.readable = false;
      return;
    }
    extent.header = header;
    // The cache then holds one grain-sized run, aligned to a multiple of grainSize, per fill.
    extent.diskCacheSecCount = static_cast<uint32_t>(header.grainSize);
  } else if (header.HasMagic()) {
    extent.header = header;
  }
}

void TVmdkDisk::readDescriptor() {
  uint8_t block[512] = {};
  const int64_t size = RegularFileSize(fileName);
  VmdkReadFileRange(fileName, 0, 512, block);
  const TSparseExtentHeader header = ParseSparseExtentHeader(block);
  std::string text;
  if (!header.HasMagic()) {
    // Without sparse magic the file is taken as a text descriptor, read whole up to 10000 bytes.
    text.resize(static_cast<size_t>(std::min<int64_t>(size, 10000)));
    if (!text.empty() && !VmdkReadFileRange(fileName, 0, static_cast<uint32_t>(text.size()), text.data())) text.clear();
  } else if (header.descriptorOffset != 0) {
    const char* why = nullptr;
    if (!ValidSparseExtentHeader(header, size, &why)) {
      Logger->LogFmt(ERROR, "embedded descriptor of %s not read: %s", fileName, why ? why : "");
    } else {
      Logger->Log(INFO, "embedded descriptor");
      text.resize(static_cast<size_t>(header.descriptorSize * 512));
      // The offset is checked in sectors against the file size before reading, and a failed read
      // clears the text so the "no descriptor" path runs.
      if (header.descriptorOffset > static_cast<uint64_t>(size) / 512 ||
          !VmdkReadFileRange(fileName, static_cast<int64_t>(header.descriptorOffset) * 512,
                             static_cast<uint32_t>(text.size()), text.data()))
        text.clear();
    }
  }
  // A sparse file with a descriptorOffset of 0 also lands here and leaves the descriptor with no
  // extents.
  if (text.empty()) {
    Logger->Log(INFO, "no descriptor");
    return;
  }
  descriptor->parse(text);
}

bool TVmdkDisk::IsCreateTypeSupported() {
  // An exact, case-sensitive match; both the "2Gb" and "twoGb" spellings are accepted.
  static const char* const kSupported[] = {"monolithicSparse",   "monolithicFlat",      "2GbMaxExtentSparse",
                                           "2GbMaxExtentFlat",   "twoGbMaxExtentSparse", "twoGbMaxExtentFlat"};
  for (const char* t : kSupported)
    if (descriptor->createType == t) return true;
  Logger->LogFmt(ERROR, "createType not supported: %s", descriptor->createType);
  return false;
}

int64_t TVmdkDisk::TotalSectors() const {
  int64_t total = 0;
  for (auto& e : descriptor->extents)
    if (e->sectors > 0 && total <= INT64_MAX / 512 - e->sectors) total += e->sectors;
  return total;
}

std::string TVmdkDisk::GetID() { return "VMDKDisk_" + BaseName(fileName); }

bool TVmdkDisk::openImpl(bool /*writable*/) {
  LogFmt(INFO, "TVMDKDisk.openImpl %s", fileName);
  // The disk is read-only whatever the caller asks. The checks run in order: createType, its own
  // file, every extent file, then the parent. The block count is set only after all of them pass.
  FWritable = false;
  if (!IsCreateTypeSupported()) {
    SetOpenFailure("createType not supported: " + descriptor->createType);
    return false;
  }
  if (RegularFileSize(fileName) < 0) {
    SetOpenFailure("not a readable file");
    return false;
  }
  // Without an extent's file (or the parent's) the disk would read as zeros where its data are.
  for (const auto& e : descriptor->extents) {
    if (RegularFileSize(e->fileName) >= 0) continue;
    std::error_code ec;
    // A name that exists but cannot be opened as a regular file gets a different message from one
    // that is absent.
    if (fs::exists(e->fileName, ec))
      SetOpenFailure(TrFmtOr("other_vmdkextentunreadable", "the extent %s cannot be read", e->fileName));
    else
      SetOpenFailure(TrFmtOr("other_vmdkextentmissing", "the extent %s is missing", e->fileName));
    Logger->LogFmt(ERROR, "TVMDKDisk.openImpl %s: extent %s cannot be read", fileName, e->fileName);
    return false;
  }
  // A parent with a lock count of 0 never finished opening in its own Create.
  if (parent && parent->LockCount() == 0) {
    if (RegularFileSize(parent->fileName) < 0)
      SetOpenFailure(TrFmtOr("other_vmdkparentmissing", "the parent disk %s is missing", parent->fileName));
    else
      SetOpenFailure(TrFmtOr("other_vmdkparentrefused", "the parent disk %s cannot be opened: %s", parent->fileName,
                             parent->OpenFailure()));
    Logger->LogFmt(ERROR, "TVMDKDisk.openImpl %s: parent %s cannot be opened", fileName, parent->fileName);
    return false;
  }
  SetPhysicalBlockSize(512);
  FBlockCount = TotalSectors();
  return true;
}

void TVmdkDisk::closeImpl() { LogFmt(INFO, "TVMDKDisk.closeImpl (%s)", fileName); }

// Every write is refused.
bool TVmdkDisk::writeBlocksImpl(int64_t, uint32_t, const void*) { return false; }

bool TVmdkDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  bool ok = true;
  auto* out = static_cast<uint8_t*>(buffer);
  // The call comes before "&& ok", so every sector is still read after a failure. One read error
  // is counted per call, not per sector.
  for (uint32_t i = 0; i < count; ++i) ok = readSector(first + i, out + static_cast<size_t>(i) * 512) && ok;
  if (!ok) IncReadErrorCount(1);
  return ok;
}

// sector counts file sectors from the start of the extent's file, not disk sectors.
bool TVmdkDisk::readCachedSector(TVmdkExtent& extent, int64_t sector, uint8_t* buffer) {
  if (extent.cache.empty()) {
    Logger->LogFmt(INFO, "TVmdkExtent - diskCacheSecCount=%d", extent.diskCacheSecCount);
    extent.cache.resize(static_cast<size_t>(extent.diskCacheSecCount) * 512);
  }
  const int64_t n = extent.diskCacheSecCount;
  // Example with n = 128: sector 300 misses, the run starts at 256 and covers 256..383, so sectors
  // up to 383 are then served from memory.
  if (extent.cacheStart < 0 || sector < extent.cacheStart || sector >= extent.cacheStart + n) {
    // The run is dropped before reading, so a failed read leaves no cache claiming to hold it.
    extent.cacheStart = -1;
    const int64_t start = sector / n * n;
    // A run cut short by the file's end is still good up to that end.
    const int64_t got =
        ReadRegularFile(extent.fileName, start * 512, static_cast<uint32_t>(extent.cache.size()), extent.cache.data());
    if (got < 0) return false;
    // Bytes past a short read are zeroed so nothing left over from the previous run remains in the
    // buffer.
    std::memset(extent.cache.data() + got, 0, extent.cache.size() - static_cast<size_t>(got));
    extent.cacheStart = start;
    extent.cacheValidBytes = got;
  }
  const int64_t at = (sector - extent.cacheStart) * 512;
  // Example: a run that got 1000 bytes serves its first sector, but its second sector needs bytes
  // 512..1023 and fails.
  if (at + 512 > extent.cacheValidBytes) return false;
  std::memcpy(buffer, extent.cache.data() + at, 512);
  return true;
}

bool TVmdkDisk::getGDE(TVmdkExtent& extent, int64_t index, uint32_t& entry) {
  // Each 512-byte sector holds 128 four-byte entries. Example: index 300 lies in sector gdOffset +
  // 2 at entry 44.
  const int64_t sector = (static_cast<int64_t>(extent.header.gdOffset) * 512 + index * 4) / 512;
  if (sector != extent.gdSectorNo) {
    // The cached sector number is cleared before the read, so a failed read never leaves old bytes
    // filed under the new number.
    extent.gdSectorNo = -1;
    if (!VmdkReadFileRange(extent.fileName, sector * 512, 512, extent.gdSector)) return false;
    extent.gdSectorNo = sector;
  }
  entry = LE32(extent.gdSector + (index % 128) * 4);
  return true;
}

bool TVmdkDisk::getGTE(TVmdkExtent& extent, uint32_t table, int64_t index, uint32_t& entry) {
  // table is a grain directory entry, the file sector where that grain table starts; the rest
  // works like getGDE.
  const int64_t sector = (static_cast<int64_t>(table) * 512 + index * 4) / 512;
  if (sector != extent.gtSectorNo) {
    extent.gtSectorNo = -1;
    if (!VmdkReadFileRange(extent.fileName, sector * 512, 512, extent.gtSector)) return false;
    extent.gtSectorNo = sector;
  }
  entry = LE32(extent.gtSector + (index % 128) * 4);
  return true;
}

bool TVmdkDisk::readSector(int64_t sector, uint8_t* buffer) {
  int64_t start = 0;
  TVmdkExtent* extent = nullptr;
  for (auto& e : descriptor->extents) {
    // Example with extents of 100 and 200 sectors: sector 150 is past the first, so it falls in
    // the second at rel 50.
    if (sector < start + e->sectors) {
      extent = e.get();
      break;
    }
    start += e->sectors;
  }
  // Whatever cannot be read comes back as zeros and a failed answer, never as stale bytes.
  std::memset(buffer, 0, 512);
  // A negative sector matches the first extent in the loop, so it is rejected here.
  if (!extent || sector < 0) {
    Logger->LogFmt(WARNING, "sector out of range: %d", sector);
    return false;
  }
  const int64_t rel = sector - start;
  if (!extent->readable) return false;
  // A flat extent's data start offset sectors into its file.
  if (extent->type == "FLAT") return readCachedSector(*extent, extent->offset + rel, buffer);
  if (extent->type == "SPARSE") {
    const int64_t grain = static_cast<int64_t>(extent->header.grainSize);
    const int64_t coverage = static_cast<int64_t>(extent->header.numGTEsPerGT) * grain;
    uint32_t gde = 0, gte = 0;
    // Example with grainSize 128 and numGTEsPerGT 512: coverage is 65536. rel 70000 uses directory
    // entry 1 and table entry 4464 / 128 = 34, at 112 sectors into the grain, so the data sit at
    // file sector gte + 112.
    if (!getGDE(*extent, rel / coverage, gde)) return false;
    // A directory entry of 0 has no grain table: every grain of it is unallocated.
    if (gde != 0 && !getGTE(*extent, gde, (rel % coverage) / grain, gte)) return false;
    // The parent is asked for the same disk sector, not rel. With no parent the sector reads as
    // zeros and succeeds.
    if (gte == 0) return parent ? parent->readSector(sector, buffer) : true;
    // An entry of 1 reads as zeros with success and never consults the parent.
    if (gte == 1) return true;
    return readCachedSector(*extent, static_cast<int64_t>(gte) + rel % grain, buffer);
  }
  Logger->LogFmt(WARNING, "extentType not supported: %s", extent->type);
  return false;
}

namespace {
// Grain tables looked at for the sectors a cut file no longer holds; a directory claiming more is a
// crafted one, and its rest is not judged.
constexpr int64_t kMaxTablesJudged = 1 << 20;
constexpr int64_t kEntriesPerSector = 128;
}  // namespace

// The list is computed once and kept in FMissing; later calls return it even if the files change.
// Ranges are inclusive disk-sector pairs.
std::vector<TReadFillRange> TVmdkDisk::MissingRanges() {
  if (FMissing) return *FMissing;
  std::vector<TReadFillRange> out;
  int64_t start = 0;
  for (const auto& e : descriptor->extents) {
    const int64_t sectors = std::max<int64_t>(e->sectors, 0);
    // The same bound as the disk's size: extents past it are not part of the disk.
    if (sectors > INT64_MAX / 512 - start) break;
    if (sectors > 0) {
      // An unreadable extent, or one of a type readSector cannot serve, is missing in full.
      if (!e->readable || (e->type != "FLAT" && e->type != "SPARSE")) {
        out.push_back({start, start + sectors - 1});
      } else if (e->type == "FLAT") {
        const int64_t size = RegularFileSize(e->fileName);
        // Example: a 1,000,000-byte file holds 1953 sectors. With offset 0 and a 2048-sector
        // extent, held is 1953, so start+1953..start+2047 is missing.
        const int64_t held = size < 0 ? 0 : std::clamp<int64_t>(size / 512 - e->offset, 0, sectors);
        if (held < sectors) out.push_back({start + held, start + sectors - 1});
      } else {
        AddMissingOfSparse(*e, start, out);
      }
    }
    start += sectors;
  }
  FMissing = out;
  return out;
}

void TVmdkDisk::AddMissingOfSparse(const TVmdkExtent& extent, int64_t start, std::vector<TReadFillRange>& out) {
  const int64_t sectors = extent.sectors;
  const int64_t end = start + sectors - 1;
  // Every range is clipped to this extent's disk sectors, so neighbouring extents are never
  // marked.
  const auto add = [&](int64_t first, int64_t last) {
    first = std::max(first, start);
    last = std::min(last, end);
    if (first <= last) out.push_back({first, last});
  };
  const int64_t grain = static_cast<int64_t>(extent.header.grainSize);
  const int64_t perTable = extent.header.numGTEsPerGT;
  int64_t fileSize = -1;
  const int fd = OpenRegular(extent.fileName, &fileSize);
  // Without a usable geometry or file, the whole extent is reported missing.
  if (grain <= 0 || perTable <= 0 || fd < 0) {
    if (fd >= 0) ::close(fd);
    add(start, end);
    return;
  }
  // Where a grain is not allocated, the parent's sector shows through, with what the parent lacks.
  const std::vector<TReadFillRange> parentMissing = parent ? parent->MissingRanges() : std::vector<TReadFillRange>{};
  const auto fromParent = [&](int64_t first, int64_t last) {
    // Only the overlap with each range the parent lacks is added, since the parent serves the rest
    // of an unallocated grain.
    for (const TReadFillRange& r : parentMissing) add(std::max(first, r.first), std::min(last, r.last));
  };
  const int64_t fileSectors = fileSize / 512;
  const int64_t coverage = grain * perTable;
  // Example: 100000 sectors at a coverage of 65536 need 2 tables.
  const int64_t tables = sectors / coverage + (sectors % coverage != 0);
  // Directory and table entries are read a sector at a time: a sector cut short holds none of them.
  const int64_t directoryHeld =
      std::max<int64_t>(fileSectors - static_cast<int64_t>(extent.header.gdOffset), 0) * kEntriesPerSector;
  const int64_t inFile = std::min(tables, directoryHeld);
  // The cap keeps the directory buffer to at most 4 MiB.
  const int64_t judged = std::min(inFile, kMaxTablesJudged);
  std::vector<uint8_t> directory(static_cast<size_t>(judged) * 4);
  const int64_t got =
      judged > 0 ? kvplatform::PreadFull(fd, directory.data(), static_cast<int64_t>(directory.size()),
                                         static_cast<int64_t>(extent.header.gdOffset) * 512)
                 : 0;
  const int64_t read = std::max<int64_t>(got, 0) / 4;
  std::vector<uint8_t> table(static_cast<size_t>(perTable) * 4);
  for (int64_t g = 0; g < read; ++g) {
    const int64_t base = start + g * coverage;
    const uint32_t gde = LE32(directory.data() + g * 4);
    if (gde == 0) {
      fromParent(base, base + coverage - 1);
      continue;
    }
    const int64_t tableGot = std::max<int64_t>(
        kvplatform::PreadFull(fd, table.data(), static_cast<int64_t>(table.size()), static_cast<int64_t>(gde) * 512), 0);
    // A table read short holds entries only in its whole sectors. At the first entry past them,
    // the rest of that table's coverage is marked and the loop leaves.
    const int64_t held = tableGot / 512 * kEntriesPerSector;
    for (int64_t j = 0; j < perTable && base + j * grain <= end; ++j) {
      const int64_t first = base + j * grain;
      if (j >= held) {
        add(first, base + coverage - 1);
        break;
      }
      const uint32_t gte = LE32(table.data() + j * 4);
      if (gte == 0) {
        fromParent(first, first + grain - 1);
      } else if (gte != 1 && static_cast<int64_t>(gte) + grain > fileSectors) {
        add(first + std::max<int64_t>(fileSectors - gte, 0), first + grain - 1);
      }
    }
  }
  // Tables whose directory entries the file does not hold cannot be looked up.
  if (read < judged) add(start + read * coverage, start + judged * coverage - 1);
  if (inFile < tables) add(start + inFile * coverage, end);
  ::close(fd);
}

// Logs the descriptor, each extent's header fields, and for readable extents the first 3 directory
// entries and up to 10 table entries each, then the parent's dump. The entries are read through
// getGDE and getGTE, so the one-sector caches end up holding these sectors.
void TVmdkDisk::dump() {
  const TVmdkDescriptor& d = *descriptor;
  Logger->LogFmt(INFO, "----------------------------VMDK %s -------------------------------", fileName);
  Logger->Log(INFO, "---VMDK Descriptor---");
  Logger->LogFmt(INFO, "version              %s", d.version);
  if (d.version != "1") Logger->Log(WARNING, "unknown version - expected version 1");
  Logger->LogFmt(INFO, "contentID            %x", d.contentID);
  Logger->LogFmt(INFO, "parentContentID      %x", d.parentContentID);
  Logger->LogFmt(INFO, "parentFileNameHint   %s", d.parentFileNameHint);
  Logger->LogFmt(INFO, "createType           %s", d.createType);
  Logger->LogFmt(INFO, "adapterType          %s", d.adapterType);
  Logger->LogFmt(INFO, "geometrySectors      %d", d.geometrySectors);
  Logger->LogFmt(INFO, "geometryHeads        %d", d.geometryHeads);
  Logger->LogFmt(INFO, "geometryCylinders    %d", d.geometryCylinders);
  Logger->LogFmt(INFO, "totalSectors %d", TotalSectors());
  for (auto& e : d.extents) {
    Logger->LogFmt(INFO, "----------------Extent  access=%10s  sectors=%10d  type=%10s  ofs=%10d  file=%s---------------",
                   e->access, e->sectors, e->type, e->offset, e->fileName);
    const TSparseExtentHeader& h = e->header;
    if (!h.HasMagic()) continue;
    Logger->Log(INFO, "---SparseExtentHeader---");
    Logger->LogFmt(INFO, "magicNumber             %d", h.magicNumber);
    Logger->LogFmt(INFO, "version                 %d", h.version);
    if (h.version != 1 && h.version != 2) Logger->Log(WARNING, "unknown version - expected version 1 or 2");
    Logger->LogFmt(INFO, "flags                   %d", h.flags);
    Logger->LogFmt(INFO, "capacity         (sec)  %d", h.capacity);
    Logger->LogFmt(INFO, "grainSize        (sec)  %d", h.grainSize);
    Logger->LogFmt(INFO, "descriptorOffset (sec)  %d", h.descriptorOffset);
    Logger->LogFmt(INFO, "descriptorSize   (sec)  %d", h.descriptorSize);
    Logger->LogFmt(INFO, "numGTEsPerGT            %d", h.numGTEsPerGT);
    Logger->LogFmt(INFO, "rgdOffset        (sec)  %d", h.rgdOffset);
    Logger->LogFmt(INFO, "gdOffset         (sec)  %d", h.gdOffset);
    Logger->LogFmt(INFO, "overHead         (sec)  %d", h.overHead);
    Logger->LogFmt(INFO, "uncleanShutdown         %d", h.uncleanShutdown);
    Logger->LogFmt(INFO, "singleEndLineChar       %d", h.singleEndLineChar);
    Logger->LogFmt(INFO, "nonEndLineChar          %d", h.nonEndLineChar);
    Logger->LogFmt(INFO, "doubleEndLineChar1      %d", h.doubleEndLineChar1);
    Logger->LogFmt(INFO, "doubleEndLineChar2      %d", h.doubleEndLineChar2);
    Logger->LogFmt(INFO, "compressAlgorithm       %d", h.compressAlgorithm);
    if (!e->readable) continue;
    for (int64_t g = 0; g < 3; ++g) {
      uint32_t gde = 0;
      if (!getGDE(*e, g, gde)) break;
      Logger->LogFmt(INFO, "GDE %d=%d", g, gde);
      for (int64_t t = 0; t < 10 && gde != 0; ++t) {
        uint32_t gte = 0;
        if (!getGTE(*e, gde, t, gte)) break;
        Logger->LogFmt(INFO, "       GTE %d=%d", t, gte);
      }
    }
  }
  if (parent) parent->dump();
}
