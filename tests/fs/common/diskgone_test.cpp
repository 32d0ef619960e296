// ctest-labels: fat;exfat;ntfs;ext2;engine
// A card that stops answering in the middle of a scan: pulled out (the disk says it is gone) or failing
// every read from then on, also where it read before. Each kind of scan ends there and says so, keeps
// what it found before, and finds nothing in the zeros of the reads that failed: what it lists is what a
// whole scan of the same card lists, as far as the card was read. Cards in FAT, exFAT, NTFS and ext2.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"
#include "tests/fs/exfat/exfat_fixture.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/cjpeg.h"

namespace diskgone_test {

using fatfixture::Blob;

// The card's bytes in memory. Once a read reaches the stop zone the card stops: every read fails from
// then on, wherever it reads; a card that was pulled out also says that it is gone.
class TStoppingCard : public TFakeDisk {
public:
  // A read of the zone [stopAt, stopAt + zone) stops the card. The bytes are read in place (the program's
  // cards, which outlive every scan of them), not copied for each scan.
  TStoppingCard(const std::string& bytes, int64_t stopAt, bool saysGone, int64_t zone = 4096)
      : TFakeDisk(bytes, 512),
        StopAt(stopAt),
        Zone(zone),
        SaysGone(saysGone) {
    KeepCallLog = false;
    FName = "card";
    open(false);
  }
  ~TStoppingCard() override { releaseDevice(); }
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    // Only the scan's own way reaches the zone: structures far away (a backup at the card's end) do not stop it.
    if (first < StopAt + Zone && first + count > StopAt) Stopped = true;
    if (Stopped) {
      ++FailedReads;
      IncReadErrorCount(1);
      if (SaysGone) NoteGone(kDiskRemovedText);
      return false;
    }
    return TFakeDisk::readBlocksImpl(first, count, buffer);
  }
  // A read failed and the scan asks whether the card still answers: it is asked once the read-ahead has
  // read every line it would, as on a machine where the scan's thread waits for the processor, so that
  // what is tried past the failing line is the most the program ever tries.
  bool StillAnswers(int64_t block) override {
    if (TCachedDisk* cache = Cache.load()) {
      // The bound only catches a hang.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!cache->readAheadIdle())
        if (std::chrono::steady_clock::now() > giveUp) {
          NeverIdle = true;
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return TFakeDisk::StillAnswers(block);
  }
  // The scan's read cache, while a scan reads the card.
  std::atomic<TCachedDisk*> Cache{nullptr};
  std::atomic<bool> NeverIdle{false};
  std::atomic<int64_t> StopAt;
  const int64_t Zone;
  const bool SaysGone;
  std::atomic<bool> Stopped{false};
  std::atomic<int64_t> FailedReads{0};
};

struct TCard {
  std::string Bytes;
  // The files written, by their path on the volume.
  std::map<std::string, std::string> Files;
  // The first block the card does not answer; everything the scan finds lies before it.
  int64_t StopAt = 0;
  std::string Skip;
};

struct TListed {
  int64_t Size = 0;
  TDoubtReason Doubt = TDoubtReason::None;
};

// Every item below the root by path.
std::map<std::string, TListed> Listing(TVolumeItem* root) {
  std::map<std::string, TListed> out;
  if (!root) return out;
  for (const auto& [path, item] : fatfixture::Tree(root)) out[path] = {item->getSize(), item->doubtReason()};
  return out;
}

struct TResult {
  std::map<std::string, TListed> Items;
  std::set<int64_t> Volumes;
  bool Gone = false;
  bool Cancelled = false;
};

TResult Scan(TStoppingCard& disk, TScanType scan, bool raw) {
  RegisterAllReaders();
  auto engine = std::make_unique<TRecovery>();
  TResult r;
  if (!engine->setDisk(&disk)) return r;
  disk.Cache = engine->FDisk;
  engine->FScanType = scan;
  if (!raw) engine->FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
  engine->doScan();
  r.Items = Listing(engine->FRootItem);
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i)
    if (auto* p = dynamic_cast<TPartition*>(disk.GetPartition(i))) r.Volumes.insert(p->firstBlock);
  r.Gone = engine->FDiskGone;
  r.Cancelled = engine->FScanCancelled;
  disk.Cache = nullptr;
  engine->setDisk(nullptr);
  disk.clearPartitionList();
  return r;
}

std::string Photo(const TTempDir& dir, int n) {
  return CjpegPhoto(dir, "p" + std::to_string(n), 160, 120, GradientNoise(160, 120, n + 1, 2, 27), 90);
}

// A camera's folders and files: photos in DCIM/100CARD and DCIM/101CARD, notes in the root. Empty without
// cjpeg.
const std::vector<std::string> kCameraFolders = {"DCIM", "DCIM/100CARD", "DCIM/101CARD"};
std::map<std::string, std::string> CameraFiles(const TTempDir& dir) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12; ++i) {
    const std::string photo = Photo(dir, i);
    if (photo.empty()) return {};
    files["DCIM/" + std::string(i < 6 ? "100CARD" : "101CARD") + "/IMG_" + std::to_string(1000 + i) + ".JPG"] = photo;
  }
  for (int i = 0; i < 3; ++i) files["NOTE" + std::to_string(i) + ".TXT"] = std::string(3000 + 700 * i, char('a' + i));
  return files;
}

// What the person deleted: the photos of one folder and two notes.
const std::vector<std::string> kCameraDeleted = {"DCIM/101CARD", "NOTE1.TXT", "NOTE2.TXT"};

// The first block a card stops at: past everything its cards hold.
constexpr int64_t kStopBlock = (40 << 20) / 512;

// FAT32 of 64 MiB with the camera's files, written front to back from the data area's start. Empty without
// the tools.
std::string CameraCard(const TTempDir& dir, const std::string& name, std::map<std::string, std::string>& files) {
  files = CameraFiles(dir);
  const std::string img = fatfixture::MakeFat(dir, name, 32, 64 << 20, {"-s", "1"});
  if (files.empty() || img.empty()) return {};
  for (const std::string& folder : kCameraFolders)
    if (!fatfixture::Mkdir(img, "::/" + folder)) return {};
  for (const auto& [path, data] : files)
    if (!fatfixture::Put(dir, img, "::/" + path, data)) return {};
  return img;
}

// The person's card: the photos of one folder and two notes deleted, the rest still there.
TCard DeletedCard(const TTempDir& dir) {
  TCard c;
  const std::string img = CameraCard(dir, "deleted.img", c.Files);
  if (img.empty() || !fatfixture::DelTree(img, "::/DCIM/101CARD") || !fatfixture::Del(img, "::/NOTE1.TXT") ||
      !fatfixture::Del(img, "::/NOTE2.TXT"))
    return {{}, {}, 0, "mkfs.fat, mtools or cjpeg failed"};
  c.Bytes = fatfixture::ReadWhole(img);
  c.StopAt = kStopBlock;
  return c;
}

// The card formatted again over its photos: its folders and photos remain in the data area.
TCard FormattedCard(const TTempDir& dir) {
  TCard c;
  const std::string img = CameraCard(dir, "formatted.img", c.Files);
  if (img.empty() || fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "NEW", img}) != 0)
    return {{}, {}, 0, "mkfs.fat, mtools or cjpeg failed"};
  c.Bytes = fatfixture::ReadWhole(img);
  c.StopAt = kStopBlock;
  return c;
}

// exFAT of 64 MiB (cards above 32 GB come so) with the camera's files, written front to back from the
// cluster heap's start; the person's deletions, or none.
TCard ExFATCard(const TTempDir& dir, const std::string& name, const std::vector<std::string>& deleted) {
  TCard c;
  c.Files = CameraFiles(dir);
  std::vector<std::string> folders, gone;
  std::map<std::string, std::string> files;
  for (const std::string& folder : kCameraFolders) folders.push_back("/" + folder);
  for (const auto& [path, data] : c.Files) files["/" + path] = data;
  for (const std::string& path : deleted) gone.push_back("/" + path);
  const TExFATImage img = MakeExFATCard(dir, name, 64 << 20, folders, files, gone);
  if (c.Files.empty() || !img.error.empty()) return {{}, {}, 0, c.Files.empty() ? "cjpeg failed" : img.error};
  c.Bytes = fatfixture::ReadWhole(img.path);
  c.StopAt = kStopBlock;
  return c;
}

TCard ExFATDeletedCard(const TTempDir& dir) { return ExFATCard(dir, "exfat-deleted.img", kCameraDeleted); }

// Formatted again by mkfs.exfat: new boot region, tables and root; the old folders and photos remain.
TCard ExFATFormattedCard(const TTempDir& dir) {
  TCard c = ExFATCard(dir, "exfat-formatted.img", {});
  if (!c.Skip.empty()) return c;
  const std::string img = dir.WriteFile("exfat-formatted.img", c.Bytes);
  if (!ToolRuns({"mkfs.exfat", "-L", "NEW", img})) return {{}, {}, 0, "mkfs.exfat failed"};
  c.Bytes = fatfixture::ReadWhole(img);
  return c;
}

// NTFS of 64 MiB with the camera's files written by the driver; the person's deletions, or none. The
// driver spreads the files over the volume, the last at about 50 MiB: the card stops after them.
TCard NTFSCard(const TTempDir& dir, const std::string& name, const std::vector<std::string>& deleted) {
  TCard c;
  c.Files = CameraFiles(dir);
  if (c.Files.empty()) return {{}, {}, 0, "cjpeg failed"};
  const std::string img = dir / name;
  c.Skip = MakeNTFSCard(img, 64, kCameraFolders, c.Files, deleted);
  if (!c.Skip.empty()) return c;
  c.Bytes = fatfixture::ReadWhole(img);
  c.StopAt = (56 << 20) / 512;
  return c;
}

TCard NTFSDeletedCard(const TTempDir& dir) { return NTFSCard(dir, "ntfs-deleted.img", kCameraDeleted); }

// Quick-formatted again by mkntfs, over the volume's start only: the old records and photos remain.
TCard NTFSFormattedCard(const TTempDir& dir) {
  TCard c = NTFSCard(dir, "ntfs-formatted.img", {});
  if (!c.Skip.empty()) return c;
  const std::string img = dir / "ntfs-formatted.img";
  int rc = -1;
  RunCapture({ToolPath("mkntfs"), "-F", "-Q", "-q", img}, &rc);
  if (rc != 0) return {{}, {}, 0, "the second mkntfs failed"};
  c.Bytes = fatfixture::ReadWhole(img);
  return c;
}

// ext2 of 64 MiB with the camera's files and the person's deletions, or none: with blocks of 4 KiB one
// group, whose tables lie at its start; with 1 KiB blocks groups of 8 MiB, copies of the superblock in
// groups 1, 3, 5 and 7.
TCard ExtCard(const TTempDir& dir, const std::string& name, const std::string& blockSize,
              const std::vector<std::string>& deleted) {
  TCard c;
  c.Files = CameraFiles(dir);
  if (c.Files.empty()) return {{}, {}, 0, "cjpeg failed"};
  const std::string img = dir / name;
  if (!MakeExtCard(img, dir, {"-t", "ext2", "-b", blockSize}, "64M", kCameraFolders, c.Files, deleted))
    return {{}, {}, 0, "mke2fs or debugfs failed"};
  c.Bytes = fatfixture::ReadWhole(img);
  c.StopAt = kStopBlock;
  return c;
}

TCard ExtDeletedCard(const TTempDir& dir) { return ExtCard(dir, "ext2-deleted.img", "4096", kCameraDeleted); }

// With 1 KiB blocks and the person's deletions; the card stops where the deleted-file walk reaches group 5's
// inode table, after it met the folders and the deleted files, which lie in group 0.
TCard Ext1KDeletedCard(const TTempDir& dir) {
  TCard c = ExtCard(dir, "ext2-1k-deleted.img", "1024", kCameraDeleted);
  if (!c.Skip.empty()) return c;
  // The group descriptors follow the superblock, in the block after it; the inode table's block at byte 8.
  constexpr size_t kDescriptor = 2048 + 5 * 32 + 8;
  uint32_t table = 0;
  for (size_t i = 0; i < 4; ++i) table |= uint32_t{static_cast<uint8_t>(c.Bytes[kDescriptor + i])} << (8 * i);
  c.StopAt = int64_t{table} * 1024 / 512;
  return c;
}

// Its start written over (the superblock and the group descriptors): the volume is found from the copies.
TCard ExtOverwrittenCard(const TTempDir& dir) {
  TCard c = ExtCard(dir, "ext2-overwritten.img", "1024", {});
  if (!c.Skip.empty()) return c;
  std::fill(c.Bytes.begin() + 1024, c.Bytes.begin() + 3072, '\0');
  return c;
}

// A disk of 96 MiB whose partition table is gone: a FAT16 volume of 16 MiB at 1 MiB with a note, the
// rest zeros.
TCard LostVolumeDisk(const TTempDir& dir) {
  TCard c;
  const std::string vol = fatfixture::MakeFat(dir, "vol.img", 16, 16 << 20);
  if (vol.empty() || !fatfixture::Put(dir, vol, "::/README.TXT", std::string(5000, 'r')))
    return {{}, {}, 0, "mkfs.fat or mtools failed"};
  c.Bytes.assign(96 << 20, '\0');
  const std::string bytes = fatfixture::ReadWhole(vol);
  c.Bytes.replace(1 << 20, bytes.size(), bytes);
  c.StopAt = kStopBlock;
  return c;
}

// Failed reads a scan may try before it knows that the card stopped, each line block by block: the line it
// stopped in and at most one read ahead past it, beside what its scanners read elsewhere (a volume's
// tables, the samples that find the blocks' offset), whatever the threads' timing. A read-ahead that read
// on its whole depth past the stop tries more than 16,000.
constexpr int64_t kTriesBound = 12288;

struct TRow {
  const char* Name;
  TScanType Scan;
  bool Raw;
  TCard (*Make)(const TTempDir&);
  bool SaysGone;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

// Each card is made once for the program.
const TCard& Card(TCard (*make)(const TTempDir&)) {
  static TTempDir dir;
  static std::map<TCard (*)(const TTempDir&), TCard> cards;
  auto it = cards.find(make);
  if (it == cards.end()) it = cards.emplace(make, make(dir)).first;
  return it->second;
}

// The whole scan of a card, made once for the rows that stop the card the one way and the other.
const TResult& WholeScan(const TRow& row, const TCard& card) {
  static std::map<std::tuple<TCard (*)(const TTempDir&), TScanType, bool>, TResult> scans;
  const auto key = std::make_tuple(row.Make, row.Scan, row.Raw);
  auto it = scans.find(key);
  if (it == scans.end()) {
    TStoppingCard whole(card.Bytes, INT64_MAX / 2, false);
    it = scans.emplace(key, Scan(whole, row.Scan, row.Raw)).first;
  }
  return it->second;
}

class DiskGone : public fatfixture::FatTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(DiskGone, TheScanEndsWhereTheCardStoppedKeepingWhatItFoundBefore) {
  const TRow& row = GetParam();
  const TCard& card = Card(row.Make);
  if (!card.Skip.empty()) GTEST_SKIP() << card.Skip;
  ASSERT_FALSE(card.Bytes.empty());

  const TResult& all = WholeScan(row, card);
  ASSERT_FALSE(all.Gone);
  ASSERT_FALSE(all.Items.empty() && all.Volumes.empty()) << "the whole scan finds nothing: the row shows nothing";

  TStoppingCard stopping(card.Bytes, card.StopAt, row.SaysGone);
  const TResult cut = Scan(stopping, row.Scan, row.Raw);
  ASSERT_TRUE(stopping.Stopped) << "the scan never reached the stop";
  EXPECT_FALSE(stopping.NeverIdle) << "the read-ahead read on while the scan waited";
  EXPECT_TRUE(cut.Gone) << "the end is told as a scan that ran to its end";
  EXPECT_FALSE(cut.Cancelled);
  // It ended there: the blocks after the stop were not tried one by one.
  EXPECT_LT(stopping.FailedReads.load(), kTriesBound) << "the scan read on through the card that stopped";
  for (const auto& [path, listed] : all.Items)
    EXPECT_TRUE(cut.Items.count(path)) << path << " was found before the card stopped, and dropped";
  for (const auto& [path, listed] : cut.Items) {
    SCOPED_TRACE(path);
    const auto whole = all.Items.find(path);
    ASSERT_NE(whole, all.Items.end()) << "made of the zeros of failed reads";
    // What the check that could not read any more would have cut is told so, as after a cancel.
    if (listed.Doubt != TDoubtReason::NotChecked) {
      EXPECT_EQ(listed.Size, whole->second.Size);
    }
  }
  EXPECT_EQ(cut.Volumes, all.Volumes);
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskGone,
                         ::testing::Values(TRow{"DeletedPulledOut", TScanType::scanDeletedFiles, false, DeletedCard, true},
                                           TRow{"DeletedFailing", TScanType::scanDeletedFiles, false, DeletedCard, false},
                                           TRow{"FormattedPulledOut", TScanType::scanLostFiles, true, FormattedCard, true},
                                           TRow{"FormattedFailing", TScanType::scanLostFiles, true, FormattedCard, false},
                                           TRow{"LostVolumesPulledOut", TScanType::scanLostVolumes, false, LostVolumeDisk, true},
                                           TRow{"LostVolumesFailing", TScanType::scanLostVolumes, false, LostVolumeDisk, false},
                                           TRow{"ExFATDeletedPulledOut", TScanType::scanDeletedFiles, false, ExFATDeletedCard, true},
                                           TRow{"ExFATDeletedFailing", TScanType::scanDeletedFiles, false, ExFATDeletedCard, false},
                                           TRow{"ExFATFormattedPulledOut", TScanType::scanLostFiles, true, ExFATFormattedCard, true},
                                           TRow{"ExFATFormattedFailing", TScanType::scanLostFiles, true, ExFATFormattedCard, false},
                                           TRow{"NTFSDeletedPulledOut", TScanType::scanDeletedFiles, false, NTFSDeletedCard, true},
                                           TRow{"NTFSDeletedFailing", TScanType::scanDeletedFiles, false, NTFSDeletedCard, false},
                                           TRow{"NTFSFormattedPulledOut", TScanType::scanLostFiles, true, NTFSFormattedCard, true},
                                           TRow{"NTFSFormattedFailing", TScanType::scanLostFiles, true, NTFSFormattedCard, false},
                                           TRow{"Ext2DeletedPulledOut", TScanType::scanDeletedFiles, false, ExtDeletedCard, true},
                                           TRow{"Ext2DeletedFailing", TScanType::scanDeletedFiles, false, ExtDeletedCard, false},
                                           TRow{"Ext2SmallBlocksDeletedPulledOut", TScanType::scanDeletedFiles, false, Ext1KDeletedCard, true},
                                           TRow{"Ext2SmallBlocksDeletedFailing", TScanType::scanDeletedFiles, false, Ext1KDeletedCard, false},
                                           TRow{"Ext2OverwrittenPulledOut", TScanType::scanLostFiles, false, ExtOverwrittenCard, true},
                                           TRow{"Ext2OverwrittenFailing", TScanType::scanLostFiles, false, ExtOverwrittenCard, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// FAT32 of 64 MiB with three files of 1 MiB, one after the other: a read of one never reaches the middle of
// the next.
TCard SaveCard(const TTempDir& dir) {
  TCard c;
  const std::string img = fatfixture::MakeFat(dir, "save.img", 32, 64 << 20, {"-s", "1"});
  if (img.empty()) return {{}, {}, 0, "mkfs.fat failed"};
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "BIG" + std::to_string(i) + ".BIN";
    c.Files[name] = Blob(1 << 20, static_cast<uint32_t>(i));
    if (!fatfixture::Put(dir, img, "::/" + name, c.Files[name])) return {{}, {}, 0, "mtools failed"};
  }
  c.Bytes = fatfixture::ReadWhole(img);
  return c;
}

// The card pulled out while the save reads the second file, or gone already when the save begins: the
// files saved before are exact, the file being read fails holding no more than was read (and leaves no
// file at all when nothing of it could be read), and the save ends there and says so, trying no file
// after it.
struct TSaveGoneRow {
  const char* Name;
  bool GoneBefore;  // the card is gone before the save reads anything
};

class DiskGoneSave : public fatfixture::FatTest, public ::testing::WithParamInterface<TSaveGoneRow> {};

TEST_P(DiskGoneSave, TheSaveEndsAtTheFileItCouldNotReadKeepingWhatItSaved) {
  const TSaveGoneRow& row = GetParam();
  const TCard& card = Card(SaveCard);
  if (!card.Skip.empty()) GTEST_SKIP() << card.Skip;
  const size_t at = card.Bytes.find(card.Files.at("BIG2.BIN"));
  ASSERT_NE(at, std::string::npos);

  TStoppingCard disk(card.Bytes, INT64_MAX / 2, true, 1);
  RegisterAllReaders();
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanDeletedFiles;
  engine->FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
  engine->doScan();
  ASSERT_FALSE(engine->FDiskGone);
  ASSERT_EQ(engine->FRootItem->getChildCount(true), 1u);
  TVolumeItem* volume = engine->FRootItem->getChild(0, true);
  ASSERT_EQ(fatfixture::Tree(volume).size(), 3u);

  // The card goes while the save reads the middle of the second file, or went before.
  if (row.GoneBefore)
    disk.Stopped = true;
  else
    disk.StopAt = static_cast<int64_t>((at + card.Files.at("BIG2.BIN").size() / 2) / 512);
  TTempDir out;
  engine->FSavePath = out.Path;
  TVolumeItemList list;
  list.PushBack(volume);
  engine->doSave(list);

  const TSaveParams& p = *engine->FSaveParams;
  ASSERT_TRUE(disk.Stopped) << "the save never read that far";
  EXPECT_TRUE(p.FSourceGone) << "the save does not tell that its disk went";
  EXPECT_TRUE(p.cancelOperation) << "the save went on after the disk went";
  EXPECT_EQ(p.FErrorCount, 1);
  EXPECT_EQ(p.FFilesReached, row.GoneBefore ? 1 : 2) << "files after the one that failed were tried";
  EXPECT_EQ(p.FFilesToSave, 3);
  EXPECT_EQ(engine->FItemsProcessed, row.GoneBefore ? 0 : 1);
  const std::string folder = out / volume->getName();
  EXPECT_FALSE(std::filesystem::exists(folder + "/BIG3.BIN"));
  ASSERT_EQ(p.FFailures.size(), 1u);
  if (row.GoneBefore) {
    // Nothing of the first file could be read: no file stands for it.
    EXPECT_FALSE(std::filesystem::exists(folder + "/BIG1.BIN")) << "a file of which nothing was read is left";
    EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
    EXPECT_EQ(p.FFailures[0].Done, 0);
    EXPECT_TRUE(p.FFailures[0].Removed);
    engine->setDisk(nullptr);
    return;
  }
  EXPECT_EQ(fatfixture::Sha256(TTempDir::ReadFile(folder + "/BIG1.BIN")), fatfixture::Sha256(card.Files.at("BIG1.BIN")));
  // What stays of the file cut is what the card gave before it went; where that is nothing, no file stays.
  const bool kept = std::filesystem::exists(folder + "/BIG2.BIN");
  EXPECT_EQ(p.FFailures[0].Removed, !kept);
  if (kept) {
    const std::string cut = TTempDir::ReadFile(folder + "/BIG2.BIN");
    EXPECT_LT(cut.size(), card.Files.at("BIG2.BIN").size());
    EXPECT_GT(cut.size(), 0u) << "an empty file stands for the file";
    EXPECT_EQ(fatfixture::Sha256(cut), fatfixture::Sha256(card.Files.at("BIG2.BIN").substr(0, cut.size())));
  }
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskGoneSave,
                         ::testing::Values(TSaveGoneRow{"PulledOutInTheSecondFile", false},
                                           TSaveGoneRow{"GoneBeforeTheSave", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace diskgone_test
