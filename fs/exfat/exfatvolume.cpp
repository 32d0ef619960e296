/*
 * Reads an exFAT volume straight from its disk. The constructor gives a geometry from the disk's
 * size; mount replaces it with the boot sector's, checks it and parses the root listing before the
 * root item is made. loadBitmap copies the allocation bitmap into memory, where the free and used
 * queries read it; the cluster queries also ask heldByLiveEntry. FAT entries come through one
 * cached 4096-byte block kept under a lock. The live clusters and the deleted files' claims are
 * each gathered once, on the first ask, under their own locks.
 */
#include "fs/exfat/exfatvolume.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/lang.h"
#include "fs/exfat/exfatclaims.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatliveclusters.h"
#include "fs/exfat/exfatstructurecheck.h"
#include "storage/diskstream.h"

using enum TLogLevel;

namespace {
// Largest single request of a cluster or bitmap read.
constexpr int64_t kMaxReadPiece = 4194304;
}  // namespace

TExFATVolume::TExFATVolume(TDisk* disk, TScanParams* scanParams)
    : TVolume(disk, scanParams, "TExFATVolume"), superBlock(std::make_unique<TExFATSuperBlock>()) {
  if (disk) {
    diskStream = new TDiskStream(disk);
    superBlock->setBlockSizeLogical(disk->GetBlockSize());
    superBlock->setClusterSize(ExFatDefaultClusterSize(disk->GetSize()));
    superBlock->clustercount = disk->GetBlockSize() ? disk->GetSize() / disk->GetBlockSize() : 0;
  }
  setAllocBlockSize(superBlock->clustersize);
}

TExFATVolume::~TExFATVolume() { delete diskStream; }

int64_t TExFATVolume::clusterOffset(int64_t cluster) const {
  const TExFATSuperBlock& sb = *superBlock;
  // Cluster 2 is the heap's first. With blockbits 9, blocksperclusterbits 6 and the heap at sector
  // 2048, cluster 5 lies at ((3 << 6) + 2048) << 9 = 1146880 bytes.
  return ((std::max<int64_t>(cluster - 2, 0) << sb.blocksperclusterbits) + sb.clusterblockstart) << sb.blockbits;
}

bool TExFATVolume::isReadableCluster(int64_t cluster) const {
  return isValidCluster(cluster) && FDisk && clusterDiskOffset(cluster) < FDisk->GetSize();
}

uint32_t TExFATVolume::nextFreeCluster(uint32_t from) {
  if (!bitmapLoaded || from < 2) return 0;
  const int64_t bits = std::min<int64_t>(superBlock->clustercount, static_cast<int64_t>(bitmap.size()) * 8);
  // Bit `block` of the bitmap describes cluster block + 2; the walk stops at the cluster count or
  // at the bitmap's end, whichever comes first.
  for (int64_t block = int64_t{from} - 2; block < bits; ++block) {
    // Whole bytes of used clusters at a time: a live file between two pieces may be long.
    if (block % 8 == 0 && bitmap[static_cast<size_t>(block / 8)] == 0xFF) {
      // Adding 7, then the loop's increment, moves to the next byte: from cluster 2 with byte 0 at
      // 0xFF, the walk goes on at bit 8, cluster 10. A start that is not a multiple of 8 is walked
      // bit by bit up to the next byte boundary.
      block += 7;
      continue;
    }
    // A cluster the bitmap marks free is still passed over when a live entry names it.
    if (!isAllocationBlockUsed(block) && !heldByLiveEntry(block + 2)) return static_cast<uint32_t>(block + 2);
  }
  return 0;
}

void TExFATVolume::gatherClaims() {
  // std::exchange sets the flag and returns its old value, so only the first call gathers.
  if (std::exchange(claimsGathered, true)) return;
  GatherExFATDeletedClaims(*this, claims);
  // Gathered from a disk that went meanwhile (the card pulled out after the scan, before any deleted file was
  // listed): the chains and bytes weighed were zeros, and nothing says which files share clusters.
  claimsUnread = FDisk && FDisk->IsGone();
  if (claimsUnread) Log(WARNING, "the disk is gone: which deleted files share clusters is not known; each is told");
}

TDoubtReason TExFATVolume::deletedClaimLoss(int64_t fileOfs) {
  std::lock_guard<std::mutex> guard(claimsLock);
  gatherClaims();
  return claimsUnread ? TDoubtReason::Unreadable : claims.lossReason(fileOfs);
}

TDoubtPeers TExFATVolume::deletedClaimPeers(int64_t fileOfs) {
  std::lock_guard<std::mutex> guard(claimsLock);
  gatherClaims();
  return claimsUnread ? TDoubtPeers{} : claims.peersOf(fileOfs);
}

bool TExFATVolume::deletedKeepsCluster(int64_t fileOfs, uint32_t cluster) {
  std::lock_guard<std::mutex> guard(claimsLock);
  gatherClaims();
  return !claimsUnread && claims.keeps(fileOfs, cluster);
}

void TExFATVolume::dropDeletedClaim(int64_t fileOfs) {
  std::lock_guard<std::mutex> guard(claimsLock);
  claims.remove(fileOfs);
}

int64_t TExFATVolume::getAllocBlockCount() { return superBlock->clustercount; }

bool TExFATVolume::isAllocationBlockUsed(int64_t block) {
  if (!bitmapLoaded || block < 0 || block / 8 >= static_cast<int64_t>(bitmap.size())) return false;
  // Bits run from the low end of each byte: block 10 is bit 2 of byte 1.
  return (bitmap[static_cast<size_t>(block / 8)] >> (block % 8)) & 1;
}

bool TExFATVolume::isClusterFree(int64_t cluster) const {
  if (!bitmapLoaded || !isValidCluster(cluster)) return false;
  const int64_t bit = cluster - 2;
  // A cluster past the end of the loaded bitmap counts as not free.
  if (bit / 8 >= static_cast<int64_t>(bitmap.size())) return false;
  return ((bitmap[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1) == 0 && !heldByLiveEntry(cluster);
}

bool TExFATVolume::heldByLiveEntry(int64_t cluster) const {
  std::lock_guard<std::recursive_mutex> guard(liveLock);
  // An ask made from inside the gathering walk gets in through the recursive mutex on the same
  // thread, and answers false instead of waiting on the walk it is part of.
  if (liveGathering) return false;
  if (!liveGathered) {
    // liveGathered is set before the walk starts, so the walk runs at most once.
    liveGathered = liveGathering = true;
    GatherExFATLiveClusters(const_cast<TExFATVolume&>(*this), liveBits);
    liveGathering = false;
  }
  const int64_t bit = cluster - 2;
  // One bit per cluster, 64 to a word, counted from cluster 2: cluster 70 is bit 4 of word 1.
  return bit >= 0 && bit / 64 < static_cast<int64_t>(liveBits.size()) && ((liveBits[size_t(bit / 64)] >> (bit % 64)) & 1);
}

bool TExFATVolume::isDiskRangeFree(int64_t diskOffset, int64_t count) {
  const int64_t cs = superBlock ? superBlock->clustersize : 0;
  const int64_t heap = clusterDiskOffset(2);
  if (cs <= 0 || count <= 0 || diskOffset < heap) return false;
  // With 32768-byte clusters and the heap at 1048576, 30000 bytes starting at heap + 40000 span
  // clusters 40000 / 32768 + 2 = 3 to 69999 / 32768 + 2 = 4, and both must be free.
  const int64_t first = (diskOffset - heap) / cs + 2, last = (diskOffset + count - 1 - heap) / cs + 2;
  for (int64_t c = first; c <= last; ++c)
    if (!isClusterFree(c)) return false;
  return true;
}

bool TExFATVolume::mount(bool addRootItem) {
  TVolume::mount(addRootItem);
  // The read's answer is not kept: a sector that could not be read has its fields cleared, and the
  // empty OEM name then fails isValid.
  superBlock->readFromDisk(FDisk, bootSectorOfs >= 0 ? bootSectorOfs : FDiskOffset);
  if (!superBlock->isValid()) {
    setFlag(TVolumeFlag::flag_bsInvalid, true);
    return false;
  }
  setFlag(TVolumeFlag::flag_bsvalid, true);
  setAllocBlockSize(superBlock->clustersize);
  // Allocation block n is cluster n + 2, the cluster that bit n of the bitmap describes.
  FFirstAllocBlockOfs = superBlock->clusterblockstart << superBlock->blockbits;
  try {
    auto parser =
        TExFATDirectoryParser::CreateAtCluster(this, static_cast<uint32_t>(superBlock->rootdircluster), false);
    TExFATGetRootInfoVisitor visitor(this, parser.get());
    parser->parse(&visitor, true);
  } catch (const std::exception& e) {
    // Damage never raises to the engine.
    LogCaught(e);
    return false;
  } catch (...) {
    Log(ERROR, "root directory parse raised an unknown exception");
    return false;
  }
  // Set only once the root listing parsed without raising; flag_bsvalid was already set before the
  // parse.
  setFlag(TVolumeFlag::flag_mountSuccess, true);
  rootOfs = clusterOffset(superBlock->rootdircluster);
  if (addRootItem) {
    // The root has no name on the disk: it is named in the language of the window.
    auto* root =
        new TExFATVolumeItem(TrOr("core_Root", "Root"), this, static_cast<uint32_t>(superBlock->rootdircluster), 0, true);
    setRootItem(root);
  }
  LogFmt(DEBUG, "Superblock of \"%s\" at %d; upcaseClus=%d; bitmapClus=%d; rootOfs=%d", FName, FDiskOffset, upcaseClus,
         bitmapClus, rootOfs);
  superBlock->dump();
  return true;
}

void TExFATVolume::loadBitmap() {
  if (bitmapClus == 0 || !FDisk) return;
  const TExFATSuperBlock& sb = *superBlock;
  const int64_t volBlk =
      (std::max<int64_t>(int64_t{bitmapClus} - 2, 0) << sb.blocksperclusterbits) + sb.clusterblockstart;
  // The exFAT sector size need not be the disk's block size: address by bytes.
  const int64_t diskOfs = FDiskOffset + (volBlk << sb.blockbits);
  LogFmt(INFO, "Reading exFAT bitmap at cluster=%d, volBlk=%d, diskBlk=%d, bitmapSize=%d into memory", bitmapClus,
         volBlk, diskOfs / std::max<uint32_t>(FDisk->GetBlockSize(), 1), bitmapSize);
  // A bit for each cluster of the heap: an entry that gives more bytes is damaged, and the bitmap's clusters
  // still hold the bits the cluster count needs.
  int64_t length = bitmapSize;
  // Rounded up to whole bytes: 1000003 clusters need 125001 bytes. A larger size from the entry is
  // cut to that, and a smaller one is kept as it is.
  if (const int64_t needed = (int64_t{sb.clustercount} + 7) / 8; needed > 0 && length > needed) {
    LogFmt(WARNING, "the bitmap's entry gives it %d bytes, its %d clusters need %d: that many are read", bitmapSize,
           sb.clustercount, needed);
    length = needed;
  }
  if (length > kMaxBitmapSize || length < 0) {
    Log(ERROR, "BitmapSize > 256MB => error => exiting!");
    return;
  }
  bitmap.assign(static_cast<size_t>(length), 0);
  // Set before the reads, so it stays set when a later piece fails; bytes not read stay 0.
  bitmapLoaded = true;
  for (int64_t done = 0; done < length;) {
    // Pieces of at most 4 MiB, each read at its own byte offset.
    const auto piece = static_cast<uint32_t>(std::min(length - done, kMaxReadPiece));
    if (!FDisk->read(diskOfs + done, piece, bitmap.data() + done)) {
      Log(ERROR, "Error reading bitmap");
      return;
    }
    done += piece;
  }
}

bool TExFATVolume::readCluster(TStream& stream, uint32_t cluster) {
  return readCluster(stream, cluster, 0, superBlock->clustersize);
}

bool TExFATVolume::readCluster(TStream& stream, uint32_t cluster, int64_t from, int64_t count) {
  // The range must lie within one cluster: with 32768-byte clusters, from 32000 with count 1000
  // gives false.
  if (from < 0 || count < 0 || from + count > static_cast<int64_t>(superBlock->clustersize)) return false;
  const int64_t ofs = clusterDiskOffset(cluster) + from;
  // Only a memory stream can be filled; any other stream gives false before the disk is touched.
  auto* target = dynamic_cast<TMemoryStream*>(&stream);
  if (!diskStream || !target) return false;
  if (diskStream->Seek(ofs, TSeekOrigin::soBeginning) != ofs) {
    LogFmt(ERROR, "readCluster: seek error, ofs=%d, cluster=%d, diskStream.size=%d", ofs, cluster, diskStream->Size());
    return false;
  }
  const int64_t size = count;
  target->SetSize(size);
  target->Seek(0, TSeekOrigin::soBeginning);
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(size, kMaxReadPiece)));
  int64_t done = 0;
  while (done < size) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(size - done, static_cast<int64_t>(piece.size())));
    const int32_t got = diskStream->Read(piece.data(), want);
    if (got <= 0) break;
    target->Write(piece.data(), got);
    done += got;
    if (got < want) break;
  }
  // Cut to the bytes actually read, so after a short read the caller sees only those bytes, and
  // the answer is false.
  target->SetSize(done);
  target->Seek(0, TSeekOrigin::soBeginning);
  return done == size;
}

int64_t TExFATVolume::fatEntryDiskOffset(uint32_t cluster) const {
  const TExFATSuperBlock& sb = *superBlock;
  // The FAT in use is the second one only where there is a second one.
  const int64_t fatStart =
      (sb.volumestate & 1) != 0 && sb.fatcount == 2 ? sb.fatblockstart + sb.fatblockcount : sb.fatblockstart;
  // Four bytes per entry: with the FAT at sector 2048 and 512-byte sectors, cluster 10's entry
  // lies at 1048576 + 40 bytes past the volume start.
  return FDiskOffset + (fatStart << sb.blockbits) + int64_t{cluster} * 4;
}

uint32_t TExFATVolume::getNextFatCluster(uint32_t cluster) {
  // Unlike the failures below, which end the chain, this case answers 0.
  if (superBlock->fatcount == 0) {
    Log(DEBUG, "getNextFatCluster: superBlock.fatCount=0 => no FAT exists. Exiting!");
    return 0;
  }
  if (cluster > superBlock->clustercount + 1 || !FDisk) return kEndOfChain;
  const int64_t address = fatEntryDiskOffset(cluster);
  const int64_t diskSize = FDisk->GetSize();
  if (address < 0 || (diskSize > 0 && address + 4 > diskSize)) return kEndOfChain;
  // The 4096-byte disk block that holds the entry: address 1048616 falls in the block at 1048576.
  const int64_t block = address - address % kFatBlockBytes;
  uint8_t entry[4];
  try {
    std::lock_guard<std::mutex> lock(fatBlockLock);
    if (fatBlockOfs != block) {
      // Marked as empty before the read, so a failed or zero-filled read never leaves this block
      // counted as cached.
      fatBlockOfs = -1;
      // The disk's last block is cut at its end; an entry that crosses the cut is read on its own
      // below.
      const int64_t bytes = diskSize > 0 ? std::min(kFatBlockBytes, diskSize - block) : kFatBlockBytes;
      fatBlock.resize(static_cast<size_t>(bytes));
      // A block handed out as zeros (sectors that fail, a disk gone) is no table: it is not kept, and each
      // entry's read tells its caller so again.
      const uint64_t filledBefore = ReadBlocksFilled;
      if (FDisk->read(block, static_cast<uint32_t>(bytes), fatBlock.data()) && ReadBlocksFilled == filledBefore)
        fatBlockOfs = block;
    }
    if (fatBlockOfs == block && address - block + 4 <= static_cast<int64_t>(fatBlock.size())) {
      std::memcpy(entry, fatBlock.data() + (address - block), 4);
    } else if (!FDisk->read(address, 4, entry)) {
      // The block failed as a whole; only the entry's own failing read ends the chain (0 would make
      // every caller walk on cluster by cluster).
      return kEndOfChain;
    }
  } catch (const std::exception&) {
    LogFmt(ERROR,
           "TExFATVolume.getNextFatCluster: exception occured - tried to read 4 bytes at %d on disk %s (size=%d)",
           address, FDisk->GetName(), FDisk->GetSize());
    return kEndOfChain;
  }
  // Little-endian: bytes 0x03 0x00 0x00 0x00 give cluster 3.
  return uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16 | uint32_t(entry[3]) << 24;
}

void TExFATVolume::keepDeletedJudgement(int64_t fileOfs, const TDeletedJudgement& judgement) {
  std::lock_guard<std::mutex> guard(judgementsLock);
  // A later judgement for the same entry set replaces the earlier one.
  judgements[fileOfs] = judgement;
}

bool TExFATVolume::keptDeletedJudgement(int64_t fileOfs, TDeletedJudgement& judgement) {
  std::lock_guard<std::mutex> guard(judgementsLock);
  const auto it = judgements.find(fileOfs);
  if (it == judgements.end()) return false;
  judgement = it->second;
  return true;
}

void TExFATVolume::addEntrySequence(std::unique_ptr<TDirEntriesSeq> seq) {
  if (!seq) return;
  // The index is the position the push below gives the sequence. emplace keeps an existing key, so
  // a second sequence with the same start offset is reachable by index but not by offset.
  sequenceIndex.emplace(seq->startOfs, static_cast<uint32_t>(entrySequences.size()));
  entrySequences.push_back(std::move(seq));
}

std::vector<std::unique_ptr<TDirEntriesSeq>> TExFATVolume::takeEntrySequences(const std::vector<uint32_t>& indexes) {
  std::vector<std::unique_ptr<TDirEntriesSeq>> taken;
  for (uint32_t i : indexes)
    if (i < entrySequences.size() && entrySequences[i]) taken.push_back(std::move(entrySequences[i]));
  entrySequences.erase(std::remove(entrySequences.begin(), entrySequences.end(), nullptr), entrySequences.end());
  // Erasing shifts positions, so the offset index is rebuilt from scratch.
  sequenceIndex.clear();
  for (size_t i = 0; i < entrySequences.size(); ++i) sequenceIndex.emplace(entrySequences[i]->startOfs, static_cast<uint32_t>(i));
  return taken;
}

int32_t TExFATVolume::indexOfEntrySequence(int64_t startOfs) const {
  const auto it = sequenceIndex.find(startOfs);
  return it == sequenceIndex.end() ? -1 : static_cast<int32_t>(it->second);
}

TDirEntriesSeq* TExFATVolume::findEntrySequence(int64_t startOfs) const {
  const int32_t i = indexOfEntrySequence(startOfs);
  return i < 0 ? nullptr : entrySequences[static_cast<size_t>(i)].get();
}

TStructureTally TExFATVolume::checkStructures(bool stopAtFirstDisagree) {
  TStructureTally tally;
  tally.StopAtFirstDisagree = stopAtFirstDisagree;
  // No disk, an invalid boot sector or a zero cluster size gives an empty tally without any read.
  if (!FDisk || !superBlock->isValid() || superBlock->clustersize == 0) return tally;
  TExFATStructureCheck(*this, tally).run();
  LogFmt(INFO, "checkStructures: agree=%d, disagree=%d", tally.Agree, tally.Disagree);
  return tally;
}
