/*
 * Reads and checks the exFAT boot sector, and lists the cluster sizes a volume may take.
 * readFromStream copies the 512-byte sector at superblockOfs into memory and reads its
 * little-endian fields through ReadExFATField. isValid then judges those fields, and the byte
 * sizes are derived from the two shifts only when the shifts are in bounds. setDisk,
 * setBlockSizeLogical and setClusterSize give a geometry before any sector is read, keeping
 * blocksperclusterbits equal to log2(clustersize) minus blockbits.
 */
#include "fs/exfat/exfatsuperblock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "storage/disks.h"
#include "storage/diskstream.h"

using enum TLogLevel;

namespace {
// Every power of two from 512 bytes to 32 MiB, in ascending order; ExFatClusterSizeList searches
// it with std::lower_bound, which needs that order.
constexpr std::array<uint32_t, 17> kClusterSizes = {512,     1024,    2048,    4096,     8192,    16384,
                                                    32768,   65536,   131072,  262144,   524288,  1048576,
                                                    2097152, 4194304, 8388608, 16777216, 33554432};
// Eight characters padded with spaces, compared with the eight bytes at offset 3 of the sector.
constexpr char kOemName[] = "EXFAT   ";
}  // namespace

uint64_t ReadExFATField(TStream& stream, int32_t width) {
  if (width != 1 && width != 2 && width != 4 && width != 8) return 0;
  uint8_t bytes[8] = {};
  if (stream.Read(bytes, width) != width) return 0;
  uint64_t value = 0;
  // Built from the last byte down, so the first byte ends up lowest: bytes 0x34 0x12 of width 2
  // give 0x1234.
  for (int32_t i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

uint64_t ReadExFATField(TStream& stream, int64_t offset, int32_t width) {
  if (stream.Seek(offset, TSeekOrigin::soBeginning) != offset) return 0;
  return ReadExFATField(stream, width);
}

uint32_t ExFatDefaultClusterSize(int64_t volumeSize) {
  if (volumeSize < 0) return 0;
  if (volumeSize < 0x10000000) return 4096;
  if (volumeSize < 0x800000000) return 32768;
  if (volumeSize < 0x1000000000000) return 131072;
  return 0;
}

bool ExFatIsValidClusterSize(uint64_t size) {
  return std::find(kClusterSizes.begin(), kClusterSizes.end(), size) != kClusterSizes.end();
}

void ExFatClusterSizeList(int64_t volumeSize, std::vector<uint32_t>* list) {
  if (!list) return;
  const uint32_t def = ExFatDefaultClusterSize(volumeSize);
  list->push_back(def);
  const uint64_t size = volumeSize < 0 ? 0 : static_cast<uint64_t>(volumeSize);
  // The index of the first table size not below v, or the table's length when every size is below
  // it.
  const auto firstNotBelow = [](uint64_t v) {
    return static_cast<int32_t>(std::lower_bound(kClusterSizes.begin(), kClusterSizes.end(), v) -
                                kClusterSizes.begin());
  };
  // Sizes below volumeSize / 2^32 would need more than 2^32 clusters: for 16 TiB (2^44) the shift
  // gives 4096, so low is index 3.
  const int32_t low = firstNotBelow(size >> 32);
  // The last size below the volume itself: for 1 MiB the search finds 1048576 at index 11, so high
  // is 10 (524288). The clamp keeps high at index 0 for a volume of 512 bytes or less.
  const int32_t high = std::max(firstNotBelow(size) - 1, 0);
  for (int32_t i = low; i <= high && i < static_cast<int32_t>(kClusterSizes.size()); ++i)
    if (kClusterSizes[i] != def) list->push_back(kClusterSizes[i]);
}

TExFATSuperBlock::TExFATSuperBlock() : TBaseObject("TExFATSuperBlock") {}

void TExFATSuperBlock::clearFields() {
  oemname.clear();
  fatcount = 0;
  blockstart = blockcount = fatblockstart = fatblockcount = clusterblockstart = clustercount = 0;
  rootdircluster = 4;
  volumeserial = 0;
  versionmajor = versionminor = 0;
  volumestate = 0;
  blockbits = 9;
  blocksperclusterbits = 6;
  signature = 0;
  clustersize = 32768;
  blocksizeLogical = 512;
}

void TExFATSuperBlock::setDisk(TDisk* aDisk) {
  disk = aDisk;
  if (!disk) return;
  setBlockSizeLogical(disk->GetBlockSize());
  // Until a boot sector is read, the cluster count is the disk's size in blocks.
  clustercount = disk->GetBlockSize() ? disk->GetSize() / disk->GetBlockSize() : 0;
}

void TExFATSuperBlock::setClusterSize(uint32_t size) {
  if (!ExFatIsValidClusterSize(size) || size < blocksizeLogical) {
    LogFmt(ERROR, "TExFATSuperBlock.setClusterSize: invalid exFAT clusterSize=%d", size);
    return;
  }
  clustersize = size;
  // A cluster smaller than a sector is refused above, so this difference is never negative: 32768
  // bytes with 512-byte sectors gives 15 - 9 = 6.
  blocksperclusterbits = static_cast<uint8_t>(std::countr_zero(size) - blockbits);
  LogFmt(INFO, "TExFATSuperBlock.setClusterSize: clusterSize=%d, blocksperclusterbits=%d", clustersize,
         blocksperclusterbits);
}

void TExFATSuperBlock::setBlockSizeLogical(uint32_t size) {
  if (size < 512 || size > 8192 || !std::has_single_bit(size)) {
    LogFmt(ERROR, "TExFATSuperBlock.setBlockSizeLogical: invalid exFAT blockSize=%d", size);
    return;
  }
  blocksizeLogical = size;
  blockbits = static_cast<uint8_t>(std::countr_zero(size));
  // Raising the cluster size to at least one sector keeps the shift difference non-negative:
  // 4096-byte sectors with 2048-byte clusters give 4096-byte clusters and a shift of 0.
  clustersize = std::max(clustersize, size);
  blocksperclusterbits = static_cast<uint8_t>(std::countr_zero(clustersize) - blockbits);
  LogFmt(INFO, "TExFATSuperBlock.setBlockSizeLogical: blockSizeLogical=%d, blockBits=%d, blocksperclusterbits=%d",
         blocksizeLogical, blockbits, blocksperclusterbits);
}

bool TExFATSuperBlock::readFromDisk(TDisk* aDisk, int64_t offset) {
  // setDisk runs before the null check, so a null disk is stored too and superblockOfs is still
  // set.
  setDisk(aDisk);
  superblockOfs = offset;
  if (!aDisk) return false;
  TDiskStream stream(aDisk);
  return readFromStream(stream);
}

bool TExFATSuperBlock::readFromBuffer(const void* buffer, int64_t length) {
  superblockOfs = 0;
  if (!buffer || length <= 0) {
    clearFields();
    return false;
  }
  TBufMemoryStream stream(buffer, length);
  return readFromStream(stream);
}

bool TExFATSuperBlock::readFromStream(TStream& stream) {
  uint8_t sector[kBootSectorSize];
  const int64_t size = stream.Size();
  // Stale fields of an earlier sector must not pass for this one.
  if (superblockOfs < 0 || size - superblockOfs < static_cast<int64_t>(kBootSectorSize) ||
      stream.Seek(superblockOfs, TSeekOrigin::soBeginning) != superblockOfs ||
      stream.Read(sector, kBootSectorSize) != static_cast<int32_t>(kBootSectorSize)) {
    clearFields();
    return false;
  }
  // Every offset read below lies within these 512 bytes, so no field read comes back short.
  TBufMemoryStream s(sector, kBootSectorSize);
  const auto field = [&s](int64_t ofs, int32_t width) { return ReadExFATField(s, ofs, width); };
  oemname.assign(reinterpret_cast<const char*>(sector + 3), 8);
  // Offsets follow the exFAT boot sector layout: partition offset at 64, volume length at 72, FAT
  // offset and length at 80 and 84, heap offset and cluster count at 88 and 92, root cluster at
  // 96.
  blockstart = static_cast<int64_t>(field(64, 8));
  blockcount = static_cast<int64_t>(field(72, 8));
  fatblockstart = static_cast<int64_t>(field(80, 4));
  fatblockcount = static_cast<int64_t>(field(84, 4));
  clusterblockstart = static_cast<int64_t>(field(88, 4));
  clustercount = static_cast<int64_t>(field(92, 4));
  rootdircluster = static_cast<int64_t>(field(96, 4));
  volumeserial = static_cast<uint32_t>(field(100, 4));
  versionminor = static_cast<uint8_t>(field(104, 1));
  versionmajor = static_cast<uint8_t>(field(105, 1));
  volumestate = static_cast<uint16_t>(field(106, 2));
  blockbits = static_cast<uint8_t>(field(108, 1));
  blocksperclusterbits = static_cast<uint8_t>(field(109, 1));
  fatcount = static_cast<uint8_t>(field(110, 1));
  signature = static_cast<uint16_t>((sector[510] << 8) | sector[511]);
  // Derived only from shifts that isValid accepts; anything else would be an undefined shift.
  if (geometryInBounds()) {
    // With blockbits 9 and blocksperclusterbits 6 this gives 512-byte sectors and 32768-byte
    // clusters; shifts out of bounds leave both sizes as they were.
    blocksizeLogical = static_cast<uint32_t>(uint64_t{1} << blockbits);
    clustersize = static_cast<uint32_t>(uint64_t{1} << (blockbits + blocksperclusterbits));
  }
  return true;
}

bool TExFATSuperBlock::geometryInBounds() const {
  return blockbits >= 9 && blockbits <= 12 && blockbits + blocksperclusterbits <= 25;
}

bool TExFATSuperBlock::isValid() const {
  // The OEM name and FAT count fail without a log line; the later checks log why they fail.
  if (oemname != kOemName || (fatcount != 1 && fatcount != 2)) return false;
  if (versionmajor != 1) {
    LogFmt(DEBUG, "unsupported version major %d", versionmajor);
    return false;
  }
  if (versionminor != 0) {
    LogFmt(DEBUG, "unsupported version minor %d", versionminor);
    return false;
  }
  if (signature != 0x55AA) {
    LogFmt(DEBUG, "wrong signature (<>0x55AA): 0x%x", signature);
    return false;
  }
  if (!geometryInBounds()) {
    LogFmt(DEBUG, "unsupported geometry: blockbits=%d, blocksperclusterbits=%d", blockbits, blocksperclusterbits);
    return false;
  }
  return true;
}

void TExFATSuperBlock::dump() const {
  // Counts sectors as 512 bytes each: 2097152 sectors give 1.00 GB.
  const auto gb = [](int64_t sectors) { return static_cast<double>(sectors) / 2 / 1024 / 1024; };
  LogFmt(DEBUG, "oemname=%s", oemname);
  LogFmt(DEBUG, "fatcount=%d", fatcount);
  LogFmt(DEBUG, "blockstart=%d (%.2f GB)", blockstart, gb(blockstart));
  LogFmt(DEBUG, "blockcount=%d (%.2f GB)", blockcount, gb(blockcount));
  LogFmt(DEBUG, "fatblockstart=%d", fatblockstart);
  LogFmt(DEBUG, "fatblockcount=%d", fatblockcount);
  LogFmt(DEBUG, "clusterblockstart=%d", clusterblockstart);
  LogFmt(DEBUG, "clustercount=%d", clustercount);
  LogFmt(DEBUG, "rootdircluster=%d", rootdircluster);
  LogFmt(DEBUG, "volumeserial=%x", volumeserial);
  LogFmt(DEBUG, "versionmajor=%d", versionmajor);
  LogFmt(DEBUG, "versionminor=%d", versionminor);
  LogFmt(DEBUG, "volumestate=%d", volumestate);
  LogFmt(DEBUG, "blockbits=%d", blockbits);
  LogFmt(DEBUG, "blocksperclusterbits=%d", blocksperclusterbits);
  LogFmt(DEBUG, "clustersize=%d", clustersize);
  LogFmt(DEBUG, "blocksizeLogical=%d", blocksizeLogical);
}
