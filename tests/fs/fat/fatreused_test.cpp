// Deleted files whose chains the table no longer keeps are read from the free clusters after their first:
// exact where the free space gives them back, told where a live file or a later deleted one took their
// clusters, never other files' bytes under their names. The Sleuth Kit's recovery of deleted files
// (icat -r) is the oracle for the files that come back exact.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "fs/fat/fatclaims.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"
#include "tests/support/cjpeg.h"
#include "tests/support/wipecheck.h"

namespace fatreused_test {
using namespace fatfixture;

class FatReused : public FatTest {};

// A day in spring; the steps of a test are dated minutes and hours after it, so that the order in which
// files were written shows in their entries as it would on a camera or a computer.
constexpr int64_t kDay = 1709286000;

// A disk of `bytes` with an MBR naming one FAT32 partition from 1 MiB on, formatted with 4 KiB clusters.
std::string MbrStick(const TTempDir& dir, int64_t bytes) {
  const std::string img = dir / "stick.img";
  { std::ofstream(img, std::ios::binary); }
  if (truncate(img.c_str(), bytes) != 0) return {};
  const int64_t first = 2048, sectors = bytes / 512 - first;
  if (Run({"mkfs.fat", "-F", "32", "-s", "8", "-S", "512", "--offset", std::to_string(first), "-n", "STICK", img,
           std::to_string(sectors / 2)}) != 0)
    return {};
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t entry[16] = {0, 0, 0, 0, 0x0C};
  for (int i = 0; i < 4; ++i) entry[8 + i] = uint8_t(first >> (8 * i)), entry[12 + i] = uint8_t(sectors >> (8 * i));
  f.seekp(446).write(reinterpret_cast<const char*>(entry), 16);
  f.seekp(510).write("\x55\xAA", 2);
  return f ? img : std::string();
}

// A deleted-files scan of a disk or of its first partition, and what the engine's save of every deleted
// file listed tells.
struct TDeletedScan {
  TImageDisk Disk;
  TRecovery Engine;
  // Path below the result root -> item, deleted files only.
  std::map<std::string, TVolumeItem*> Deleted;
  explicit TDeletedScan(const std::string& img, bool partition, uint64_t options = 0) : Disk(img) {
    RegisterAllReaders();
    TDisk* scanned = &Disk;
    if (partition) {
      Disk.open(false);
      Disk.scanPartitionTable();
      if (Disk.GetPartitionCount() != 1) return;
      scanned = Disk.GetPartition(0);
      scanned->open(false);
    }
    if (!Engine.setDisk(scanned)) return;
    Engine.FOptions |= options;
    Engine.FScanType = TScanType::scanDeletedFiles;
    Engine.doScan();
    for (const auto& [path, item] : Tree(Engine.FRootItem))
      if (item->isDeleted() && !item->isContainer()) Deleted[path] = item;
  }
  ~TDeletedScan() { Engine.setDisk(nullptr); }
  // The listed deleted file whose path ends in this one.
  TVolumeItem* Find(const std::string& tail) const {
    for (const auto& [path, item] : Deleted)
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) return item;
    return nullptr;
  }
  // Saves every deleted file listed into folder.
  const TSaveParams& SaveAll(const std::string& folder) {
    TVolumeItemList list;
    for (const auto& [path, item] : Deleted) list.PushBack(item);
    std::filesystem::create_directories(folder);
    Engine.FSavePath = folder;
    Engine.doSave(list);
    return *Engine.FSaveParams;
  }
};

// The reason the save named beside the file saved under this name, None when it named none.
TDoubtReason ToldReason(const TSaveParams& p, const std::string& name) {
  for (const auto* notes : {&p.FPossiblyDamaged, &p.FGuessedFiles})
    for (const auto& note : *notes)
      if (std::filesystem::path(note.Path).filename() == name) return note.Why;
  return TDoubtReason::None;
}

// What a listed deleted file must be: exact and untold, or told with this reason.
struct TExpect {
  const char* Listed;    // the end of its path in the list
  const char* Original;  // the name it was written under
  TDoubtReason Why;      // None: exact and untold
};

void ExpectListedAndSavedAsTold(TDeletedScan& scan, const std::map<std::string, std::string>& originals,
                                const std::vector<TExpect>& rows, const std::string& saveFolder) {
  for (const TExpect& row : rows) {
    SCOPED_TRACE(row.Listed);
    TVolumeItem* item = scan.Find(row.Listed);
    ASSERT_NE(item, nullptr) << "not listed";
    const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
    const bool guessed = item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
    if (row.Why == TDoubtReason::None) {
      EXPECT_FALSE(damaged || guessed) << "whole, but listed with a doubt";
      EXPECT_EQ(Sha256(ItemData(item)), Sha256(originals.at(row.Original)));
    } else {
      EXPECT_TRUE(damaged) << "listed whole";
      EXPECT_EQ(item->doubtReason(), row.Why);
      EXPECT_NE(Sha256(ItemData(item)), Sha256(originals.at(row.Original)));
    }
  }
  const TSaveParams& saved = scan.SaveAll(saveFolder);
  // Every note the save keeps (the message names a few and counts the rest) names a told file with its
  // reason; the exact files are named nowhere.
  std::map<std::string, TDoubtReason> want;
  for (const TExpect& row : rows) want[std::filesystem::path(row.Listed).filename().string()] = row.Why;
  int told = 0;
  for (const auto& [name, why] : want) {
    told += why != TDoubtReason::None;
    if (why == TDoubtReason::None) EXPECT_EQ(ToldReason(saved, name), TDoubtReason::None) << name << " named as told";
  }
  for (const auto* notes : {&saved.FPossiblyDamaged, &saved.FGuessedFiles})
    for (const auto& note : *notes) {
      const std::string name = std::filesystem::path(note.Path).filename().string();
      ASSERT_TRUE(want.count(name)) << name;
      EXPECT_EQ(note.Why, want.at(name)) << name << ": the save's message names it with another reason";
    }
  EXPECT_EQ(saved.FPossiblyDamagedCount, told);
  EXPECT_EQ(saved.FGuessedFileCount, 0);
  EXPECT_TRUE(saved.FFailures.empty());
}

// A stick used as people use one: photos and notes deleted, the next-free hint lost, new files of the same
// sizes written (they take exactly the deleted files' clusters), another deleted file overwritten in part
// by a file deleted since. Only what the free space still holds comes back untold.
TEST_F(FatReused, DeletedFilesWhoseClustersNewerFilesTookAreTold) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel");
  TTempDir dir;
  const std::string img = MbrStick(dir, 273 << 20);
  ASSERT_FALSE(img.empty());
  const std::string vol = img + "@@1M";
  // The five files deleted first: 654,194 bytes.
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"DCIM/IMG_0001.JPG", 153421}, {"DCIM/IMG_0002.JPG", 171988}, {"DCIM/IMG_0003.JPG", 139077},
      {"DCIM/IMG_0004.JPG", 164806}, {"DCIM/IMG_0005.JPG", 120000}, {"DCIM/IMG_0006.JPG", 98765},
      {"TEXT/NOTES.TXT", 24902},     {"TEXT/KEEP.TXT", 3000},       {"DCIM/LATE.JPG", 40000}};
  std::map<std::string, std::string> originals;
  ASSERT_TRUE(Mkdir(vol, "::/DCIM") && Mkdir(vol, "::/TEXT") && Mkdir(vol, "::/BACKUP"));
  uint32_t seed = 1;
  int64_t when = kDay;
  for (const auto& [path, size] : sizes) {
    // A text holds text: its check looks at every byte.
    originals[path] = path.starts_with("TEXT/") ? TextBlob(size, seed++) : Blob(size, seed++);
    ASSERT_TRUE(PutDated(dir, vol, "::/" + path, originals[path], when += 60)) << path;
  }
  for (const char* path : {"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG", "DCIM/IMG_0003.JPG", "DCIM/IMG_0004.JPG",
                           "TEXT/NOTES.TXT"})
    ASSERT_TRUE(Del(vol, std::string("::/") + path));
  ASSERT_TRUE(ForgetNextFree(img, 1 << 20));
  std::map<std::string, std::string> live;
  for (int n = 1; n <= 5; ++n) {
    const std::string from = n <= 4 ? "DCIM/IMG_000" + std::to_string(n) + ".JPG" : "TEXT/NOTES.TXT";
    const std::string path = "BACKUP/R" + std::to_string(n) + ".BIN";
    live[path] = Blob(originals.at(from).size(), 100 + n);
    ASSERT_TRUE(PutDated(dir, vol, "::/" + path, live[path], kDay + 3600 + n * 60));
  }
  ASSERT_TRUE(Del(vol, "::/DCIM/LATE.JPG"));
  // FILLER takes LATE's first four clusters, TAIL the next four; LATE's last two stay free.
  originals["FILLER.BIN"] = Blob(16000, 50);
  ASSERT_TRUE(PutDated(dir, vol, "::/FILLER.BIN", originals["FILLER.BIN"], kDay + 7200));
  live["TAIL.BIN"] = Blob(16384, 51);
  ASSERT_TRUE(PutDated(dir, vol, "::/TAIL.BIN", live["TAIL.BIN"], kDay + 7260));
  ASSERT_TRUE(Del(vol, "::/FILLER.BIN"));
  ASSERT_TRUE(Del(vol, "::/TEXT/KEEP.TXT"));

  TDeletedScan scan(img, true);
  ASSERT_FALSE(scan.Deleted.empty());
  // Not one listed deleted file holds a live file's bytes.
  for (const auto& [path, item] : scan.Deleted)
    for (const auto& [name, bytes] : live) EXPECT_NE(Sha256(ItemData(item)), Sha256(bytes)) << path << " holds " << name;
  ExpectListedAndSavedAsTold(scan, originals,
                             {{"DCIM/_MG_0001.JPG", "DCIM/IMG_0001.JPG", TDoubtReason::NewerFileTook},
                              {"DCIM/_MG_0002.JPG", "DCIM/IMG_0002.JPG", TDoubtReason::NewerFileTook},
                              {"DCIM/_MG_0003.JPG", "DCIM/IMG_0003.JPG", TDoubtReason::NewerFileTook},
                              {"DCIM/_MG_0004.JPG", "DCIM/IMG_0004.JPG", TDoubtReason::NewerFileTook},
                              {"TEXT/_OTES.TXT", "TEXT/NOTES.TXT", TDoubtReason::NewerFileTook},
                              {"TEXT/_EEP.TXT", "TEXT/KEEP.TXT", TDoubtReason::None},
                              {"/_ILLER.BIN", "FILLER.BIN", TDoubtReason::None},
                              // FILLER's bytes stand where LATE begins: no photo's start.
                              {"DCIM/_ATE.JPG", "DCIM/LATE.JPG", TDoubtReason::SharedNotItsKind}},
                             dir / "saved");
}

// Clears the creation date and time of every entry of the volume, deleted ones too, as a camera writes
// its entries: only the write time tells when a file was written.
bool ClearCreationTimes(const std::string& img) {
  std::vector<int64_t> entries;
  {
    TImageDisk disk(img);
    TFATVolume volume(&disk, nullptr);
    if (!volume.mountFAT(true, false, false)) return false;
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    for (const auto& [path, item] : Tree(root.get()))
      if (auto* fat = dynamic_cast<TFATVolumeItem*>(item); fat && fat->FEntryDiskOfs >= 0) entries.push_back(fat->FEntryDiskOfs);
  }
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t at : entries) f.seekp(at + 13).write("\0\0\0\0\0", 5);
  return bool(f) && !entries.empty();
}

// The number of runs mtools shows for a file's chain.
int Runs(const std::string& img, const std::string& path) {
  const std::string shown = RunCapture({"mshowfat", "-i", img, path});
  return int(std::count(shown.begin(), shown.end(), '<'));
}

// The Sleuth Kit's recovery of a deleted file (icat -r) listed by fls under this name.
std::string OracleRecovery(const std::string& img, const std::string& flsPath) {
  const auto fls = Fls(img, {"-d"});
  auto it = fls.find(flsPath);
  return it == fls.end() ? "<not listed>" : RunCapture({"icat", "-r", img, it->second.inode});
}

// A card of a camera: photos of eight clusters, every other one deleted, then a video written into the
// holes and on, lying in some thirty runs; before it, a photo written into the holes left by deleted
// fillers, in six runs. Both are deleted. Read from the free clusters after their first, stepping over the
// live photos and fillers, both come back as the peer tool gives them: exact, and the photo, whose JPEG
// check passes on those bytes, listed whole.
TEST_F(FatReused, VideoAndPhotoInRunsBetweenLiveFilesComeBackExact) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat", "cjpeg", "ffmpeg", "fls", "icat");
  TTempDir dir;
  const std::string img = MakeFat(dir, "card.img", 32, 40 << 20, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Mkdir(img, "::/DCIM"));
  // A photo of n clusters fills five holes of h clusters and part of a sixth.
  std::string jpeg;
  int64_t hole = 0;
  for (int width = 60; width < 200 && hole == 0; width += 3) {
    jpeg = CjpegPhoto(dir, "p", width, 48, Blob(size_t(width) * 48 * 3, 9), 90);
    const int64_t n = (int64_t(jpeg.size()) + 511) / 512, h = (n + 5) / 6;
    if (n >= 12 && 5 * h < n && n < 6 * h) hole = h;
  }
  ASSERT_GT(hole, 0);
  const std::string video = dir / "v.mp4";
  ASSERT_EQ(fatfixture::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=duration=2:size=320x240:rate=15", "-vf", "noise=alls=60:allf=t+u", "-c:v", "mpeg4", "-q:v",
                 "3", "-y", video}),
            0);
  const std::string mp4 = TTempDir::ReadFile(video);
  ASSERT_GT(mp4.size(), 300000u);

  std::map<std::string, std::string> files;
  auto name = [](const char* stem, int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%s%02d", stem, n);
    return std::string(b);
  };
  for (int n = 1; n <= 13; ++n) {
    files[name("FILL", n) + ".BIN"] = Blob(size_t(hole) * 512, 200 + n);
    ASSERT_TRUE(PutDated(dir, img, "::/DCIM/" + name("FILL", n) + ".BIN", files[name("FILL", n) + ".BIN"], kDay + n));
  }
  for (int n = 1; n <= 60; ++n) {
    files[name("IMG_00", n) + ".JPG"] = Blob(8 * 512, 300 + n);
    ASSERT_TRUE(PutDated(dir, img, "::/DCIM/" + name("IMG_00", n) + ".JPG", files[name("IMG_00", n) + ".JPG"], kDay + 60 + n));
  }
  for (int n = 2; n <= 12; n += 2) ASSERT_TRUE(Del(img, "::/DCIM/" + name("FILL", n) + ".BIN"));
  ASSERT_TRUE(ForgetNextFree(img, 0));
  files["PHOTO.JPG"] = jpeg;
  ASSERT_TRUE(PutDated(dir, img, "::/DCIM/PHOTO.JPG", jpeg, kDay + 3600));
  for (int n = 1; n <= 59; n += 2) ASSERT_TRUE(Del(img, "::/DCIM/" + name("IMG_00", n) + ".JPG"));
  files["MVI_0001.MP4"] = mp4;
  ASSERT_TRUE(PutDated(dir, img, "::/DCIM/MVI_0001.MP4", mp4, kDay + 7200));
  ASSERT_EQ(Runs(img, "::/DCIM/PHOTO.JPG"), 6);
  const int videoRuns = Runs(img, "::/DCIM/MVI_0001.MP4");
  ASSERT_GE(videoRuns, 28);
  ASSERT_TRUE(Del(img, "::/DCIM/PHOTO.JPG"));
  ASSERT_TRUE(Del(img, "::/DCIM/MVI_0001.MP4"));
  ASSERT_TRUE(ClearCreationTimes(img));
  // The peer tool gives both back exact: they lie where a read of the free clusters finds them.
  ASSERT_EQ(Sha256(OracleRecovery(img, "DCIM/_HOTO.JPG")), Sha256(jpeg));
  ASSERT_EQ(Sha256(OracleRecovery(img, "DCIM/_VI_0001.MP4")), Sha256(mp4));

  TDeletedScan scan(img, false);
  TVolumeItem* photo = scan.Find("DCIM/_HOTO.JPG");
  TVolumeItem* clip = scan.Find("DCIM/_VI_0001.MP4");
  ASSERT_NE(photo, nullptr);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(Sha256(ItemData(photo)), Sha256(jpeg));
  EXPECT_FALSE(photo->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || photo->hasFlag(TVolumeItemFlag::DATA_GUESSED))
      << "its JPEG check passes on the bytes read: listed whole";
  EXPECT_EQ(Sha256(ItemData(clip)), Sha256(mp4)) << "read in " << videoRuns << " runs";
  EXPECT_FALSE(clip->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || clip->hasFlag(TVolumeItemFlag::DATA_GUESSED))
      << "its video check passes on the bytes read: listed whole";
  // The deleted photos and fillers whose clusters the video and the photo took are told, never whole.
  int othersTold = 0;
  for (const auto& [path, item] : scan.Deleted) {
    const std::string original = "I" + std::filesystem::path(path).filename().string().substr(1);
    const std::string fill = "F" + std::filesystem::path(path).filename().string().substr(1);
    const std::string* bytes = files.count(original) ? &files.at(original) : files.count(fill) ? &files.at(fill) : nullptr;
    if (!bytes || item == photo || item == clip) continue;
    SCOPED_TRACE(path);
    EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    // The photos here are noise under a photo's name: their bytes are no photo's. The fillers lie under
    // the photo and the video, whose checks pass, or their reads run over where another file begins.
    if (files.count(original))
      EXPECT_EQ(item->doubtReason(), TDoubtReason::SharedNotItsKind);
    else
      EXPECT_TRUE(item->doubtReason() == TDoubtReason::OtherDeletedProven || item->doubtReason() == TDoubtReason::SharedOrderUnknown)
          << int(item->doubtReason());
    ++othersTold;
  }
  // The entries of the photo and the video took the places of two deleted entries.
  EXPECT_EQ(othersTold, 30 + 6 - 2);
  EXPECT_EQ(othersTold + 2, int(Fls(img, {"-d"}).size()));

  // Saved, both hold their bytes, and the photo is named nowhere in the save's message.
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  TVolumeItemList list;
  list.PushBack(photo);
  list.PushBack(clip);
  scan.Engine.FSavePath = out;
  scan.Engine.doSave(list);
  const TSaveParams& saved = *scan.Engine.FSaveParams;
  EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/_HOTO.JPG")), Sha256(jpeg));
  EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/_VI_0001.MP4")), Sha256(mp4));
  EXPECT_EQ(saved.FPossiblyDamagedCount, 0);
  EXPECT_EQ(ToldReason(saved, "_HOTO.JPG"), TDoubtReason::None);
}

// An image used the ordinary way with mtools: a tree of long names written, files deleted here and there,
// new ones written into the freed space (larger ones in pieces), some of those deleted again, more written,
// a folder tree removed. Every deleted file the scan lists holds its own bytes or is told, and every one
// listed untold reads as The Sleuth Kit's recovery reads it.
class FatReusedOracle : public FatTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatReusedOracle, EveryListedDeletedFileIsExactOrTold) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "cjpeg", "fls", "icat");
  const int bits = GetParam();
  TTempDir dir;
  const std::string img = MakeFat(dir, "used.img", bits, bits == 32 ? 40 << 20 : 24 << 20,
                                  {"-s", bits == 32 ? "1" : "4", "-S", "512"});
  ASSERT_FALSE(img.empty());
  std::map<std::string, std::string> originals;  // path below the volume -> bytes
  int64_t when = kDay;
  uint32_t seed = 1;
  auto put = [&](const std::string& path, std::string bytes) {
    originals[path] = std::move(bytes);
    return PutDated(dir, img, "::/" + path, originals[path], when += 120);
  };
  auto photo = [&](int width) {
    return CjpegPhoto(dir, "p", width, 64, Blob(size_t(width) * 64 * 3, seed++), 90);
  };
  for (const char* folder : {"Documents", "Documents/Letters", "Pictures", "Pictures/Holiday 2023", "Music", "Projects",
                             "Projects/Old plans"})
    ASSERT_TRUE(Mkdir(img, std::string("::/") + folder));
  // Round one: the tree.
  for (int n = 1; n <= 8; ++n) ASSERT_TRUE(put("Documents/Report number " + std::to_string(n) + ".txt", Blob(900 + n * 1700, seed++)));
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(put("Documents/Letters/Letter to Anna " + std::to_string(n) + ".txt", Blob(600 + n * 300, seed++)));
  for (int n = 1; n <= 10; ++n) ASSERT_TRUE(put("Pictures/Holiday 2023/Beach picture " + std::to_string(n) + ".jpg", photo(60 + n * 9)));
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(put("Music/Song recording " + std::to_string(n) + ".wav", Blob(20000 + n * 7000, seed++)));
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(put("Projects/Old plans/Plan sketch " + std::to_string(n) + ".bin", Blob(3000 + n * 900, seed++)));
  // Round two: files deleted here and there.
  for (const std::string path : {"Documents/Report number 2.txt", "Documents/Report number 5.txt",
                                 "Pictures/Holiday 2023/Beach picture 3.jpg", "Pictures/Holiday 2023/Beach picture 6.jpg",
                                 "Music/Song recording 2.wav", "Documents/Letters/Letter to Anna 4.txt"})
    ASSERT_TRUE(Del(img, "::/" + path));
  // Round three: new files into the freed space, from its first hole on (FAT12 and FAT16 have no hint to
  // forget); the larger ones lie in pieces.
  if (bits == 32) ASSERT_TRUE(ForgetNextFree(img, 0));
  ASSERT_TRUE(put("Pictures/Holiday 2023/Mountain view.jpg", photo(150)));
  ASSERT_TRUE(put("Documents/Minutes of the meeting.txt", Blob(5200, seed++)));
  ASSERT_TRUE(put("Music/Voice memo.wav", Blob(26000, seed++)));
  ASSERT_TRUE(put("Pictures/Holiday 2023/Harbour at night.jpg", photo(110)));
  // Round four: some of the new ones and some old ones deleted again; more written into the first holes.
  for (const std::string path : {"Documents/Minutes of the meeting.txt", "Documents/Report number 7.txt",
                                 "Pictures/Holiday 2023/Beach picture 8.jpg"})
    ASSERT_TRUE(Del(img, "::/" + path));
  if (bits == 32) ASSERT_TRUE(ForgetNextFree(img, 0));
  ASSERT_TRUE(put("Documents/Shopping list.txt", Blob(2500, seed++)));
  ASSERT_TRUE(put("Music/Podcast episode.wav", Blob(30000, seed++)));
  // Round five: the photo in pieces deleted, and a folder tree removed.
  ASSERT_TRUE(Del(img, "::/Pictures/Holiday 2023/Mountain view.jpg"));
  ASSERT_TRUE(DelTree(img, "::/Projects/Old plans"));

  // Deleted entries as fls lists them, with what the peer tool recovers for each.
  std::map<std::string, std::string> oracle;
  for (const auto& [path, bytes] :
       TskFiles(img, FlsLines(img), [](const std::string&, const TFlsEntry& e) { return e.deleted; }, {}, {"-r"}))
    oracle[path] = bytes;

  TDeletedScan scan(img, false);
  int exact = 0, told = 0, listed = 0;
  for (const auto& [path, item] : scan.Deleted) {
    const std::string rel = path.substr(path.find('/') + 1);
    auto it = originals.find(rel);
    if (it == originals.end()) continue;
    SCOPED_TRACE(rel);
    ++listed;
    const std::string bytes = ItemData(item);
    const bool doubted = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
    if (doubted) {
      EXPECT_NE(item->doubtReason(), TDoubtReason::None);
      ++told;
      continue;
    }
    EXPECT_EQ(Sha256(bytes), Sha256(it->second)) << "listed whole with other bytes";
    ASSERT_TRUE(oracle.count(FlsStyle(rel))) << "not listed by the peer tool";
    EXPECT_EQ(Sha256(bytes), Sha256(oracle.at(FlsStyle(rel)))) << "the peer tool recovers other bytes";
    exact += Sha256(bytes) == Sha256(it->second);
  }
  // Of the fourteen deleted, the entries of five gave their places to files written since.
  EXPECT_GE(listed, 8);
  EXPECT_GE(exact, 5) << told << " told";
  EXPECT_GE(told, 3) << "nothing on the image took a deleted file's clusters";
  // The photo deleted after it was written into the holes in pieces comes back whole: its JPEG check
  // confirms the read past the live files.
  TVolumeItem* mountain = scan.Find("Holiday 2023/Mountain view.jpg");
  ASSERT_NE(mountain, nullptr);
  EXPECT_EQ(Sha256(ItemData(mountain)), Sha256(originals.at("Pictures/Holiday 2023/Mountain view.jpg")));
  EXPECT_FALSE(mountain->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || mountain->hasFlag(TVolumeItemFlag::DATA_GUESSED));
}

INSTANTIATE_TEST_SUITE_P(Images, FatReusedOracle, ::testing::Values(16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

// Which deleted files lose clusters to another where no bytes were weighed: a table of claims over the
// same clusters, each dated by its creation and write times, which never decide.
TEST(FatClaims, EveryFileOnASharedClusterIsToldWhateverTheTimesListingsWinAlways) {
  struct TCase {
    const char* what;
    std::vector<TClusterClaim> claims;
    std::set<int64_t> lost;
  };
  auto file = [](int64_t key, uint32_t created, uint32_t modified, std::vector<TClusterClaim::TRun> runs) {
    TClusterClaim c;
    c.Key = key;
    c.Created = created;
    c.Modified = modified;
    c.Runs = std::move(runs);
    return c;
  };
  TClusterClaim listing;
  listing.Key = -1;
  listing.Listing = true;
  listing.Runs = {{20, 1}};
  const std::vector<TCase> cases = {
      {"apart", {file(1, 100, 100, {{10, 5}}), file(2, 50, 50, {{15, 5}})}, {}},
      {"the later by every time is told too", {file(1, 100, 100, {{10, 5}}), file(2, 50, 50, {{10, 3}})}, {1, 2}},
      {"a tie tells both", {file(1, 100, 100, {{10, 5}}), file(2, 100, 100, {{10, 3}})}, {1, 2}},
      {"an unknown time tells both", {file(1, 0, 0, {{10, 5}}), file(2, 100, 100, {{10, 3}})}, {1, 2}},
      {"runs in pieces meet in a later piece", {file(1, 100, 100, {{10, 2}, {30, 2}}), file(2, 200, 200, {{40, 1}, {31, 4}})},
       {1, 2}},
      {"three on one cluster: all told",
       {file(1, 100, 100, {{10, 5}}), file(2, 300, 300, {{10, 1}}), file(3, 200, 200, {{10, 3}})},
       {1, 2, 3}},
      // Read on from its first cluster, the first file runs over the second's first: either may have
      // overwritten the other, and no bytes were weighed.
      {"a read that runs over another's first cluster tells both",
       {file(1, 100, 100, {{10, 5}}), file(2, 50, 50, {{14, 5}})},
       {1, 2}},
      {"a listing lies there: every file on it loses", {file(1, 900, 900, {{18, 4}}), listing}, {1}},
      {"a listing elsewhere takes nothing", {file(1, 900, 900, {{21, 4}}), listing}, {}},
      {"adjoining runs share nothing",
       {file(1, 100, 100, {{10, 5}}), file(2, 50, 50, {{15, 1}}), file(3, 70, 70, {{5, 5}})},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lost = FindLostClaims(c.claims);
    EXPECT_EQ(std::set<int64_t>(lost.begin(), lost.end()), c.lost);
  }
}

// With the look-up switched off in the options, a deleted file is read straight on through the clusters
// live files hold: it is told possibly damaged, and the bytes read are those the check looked at.
TEST_F(FatReused, ReadThroughLiveClustersWhenTheLookupIsOffIsTold) {
  TMiniFat m;
  m.fatCount = 1;
  m.totalSectors = 8000;
  m.format(m.dataOfs() + 40 * 512);
  m.entry(m.rootOfs(), "LIVE    BIN", 0x20, 7, 512);
  m.entry(m.rootOfs() + 32, "\xE5" "ONE    BIN", 0x20, 5, 4 * 512);
  m.setFat(7, 0xFFFF);
  for (uint32_t c = 5; c <= 9; ++c) m.fill(m.clusterOfs(c), Blob(512, c));
  for (const bool lookupOff : {false, true}) {
    SCOPED_TRACE(lookupOff ? "look-up off" : "look-up on");
    TScanParams params(lookupOff ? TRecoveryOption::DisableFATReverseLookupTable : 0);
    auto disk = m.disk();
    TFATVolume v(disk.get(), &params);
    ASSERT_TRUE(v.mountFAT(true, false, false));
    std::unique_ptr<TVolumeItem> root(v.getRootItem());
    root->addChildren(0, 0);
    ASSERT_EQ(root->getChildCount(true), 2u);
    TVolumeItem* gone = root->getChild(1, true);
    if (lookupOff) {
      EXPECT_TRUE(gone->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
      EXPECT_EQ(gone->doubtReason(), TDoubtReason::NewerFileTook);
      EXPECT_EQ(ItemData(gone), Blob(512, 5) + Blob(512, 6) + Blob(512, 7) + Blob(512, 8));
    } else {
      EXPECT_TRUE(gone->hasFlag(TVolumeItemFlag::DATA_GUESSED));
      EXPECT_EQ(gone->doubtReason(), TDoubtReason::SteppedOverLive);
      EXPECT_EQ(ItemData(gone), Blob(512, 5) + Blob(512, 6) + Blob(512, 8) + Blob(512, 9));
    }
  }
}

// A sector of the table that cannot be read says nothing of its clusters: a deleted file's read steps
// over them as over live ones, and the file is not listed whole.
TEST_F(FatReused, UnreadableTableSectorCountsItsClustersHeld) {
  TMiniFat m;
  m.fatCount = 1;
  m.totalSectors = 8000;
  m.format(m.dataOfs() + 600 * 512);
  // FAT16: the table's second sector holds the entries of clusters 256 to 511.
  m.entry(m.rootOfs(), "\xE5" "CROSS  BIN", 0x20, 250, 10 * 512);
  for (uint32_t c = 250; c <= 520; ++c) m.fill(m.clusterOfs(c), Blob(512, c));
  auto disk = m.disk();
  disk->badBlockTable.AddRange(m.fatOfs() / 512 + 1, m.fatOfs() / 512 + 1);
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 1u);
  TVolumeItem* cross = root->getChild(0, true);
  EXPECT_TRUE(cross->hasFlag(TVolumeItemFlag::DATA_GUESSED));
  std::string want;
  for (uint32_t c : {250u, 251u, 252u, 253u, 254u, 255u, 512u, 513u, 514u, 515u}) want += Blob(512, c);
  EXPECT_EQ(Sha256(ItemData(cross)), Sha256(want));
  EXPECT_TRUE(Capture->Contains("not read in one piece"));
}

// The free map across the pages it is read in: runs of held clusters that cross a page's end, and the
// last cluster of the volume.
TEST_F(FatReused, FreeMapFindsFreeAndHeldClustersAcrossItsPages) {
  TMiniFat m;
  m.fatBits = 32;
  m.fatCount = 1;
  m.rootEntries = 0;
  m.rootCluster = 2;
  m.totalSectors = 70000;
  m.fatSectors = 560;
  m.format(m.dataOfs() + 4 * 512);
  m.setFat(2, 0x0FFFFFFF);
  for (uint32_t c = 32760; c <= 32780; ++c) m.setFat(c, c + 1);
  m.setFat(65530, 0x0FFFFFF7);  // bad: not free either
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  const uint32_t last = v.FClusterCount + 1;
  ASSERT_GT(last, 65536u);
  TFATClusterMap* map = v.clusterMap();
  ASSERT_NE(map, nullptr);
  struct TRow {
    uint32_t from, nextFree, nextHeld;
  } rows[] = {
      {0, 3, 2},                  // clusters 0 and 1 are no data clusters
      {3, 3, 32760},
      {32760, 32781, 32760},      // held across the end of the first page
      {32768, 32781, 32768},
      {65529, 65529, 65530},
      {65530, 65531, 65530},
      {last, last, last + 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.from);
    EXPECT_EQ(map->nextFree(row.from), row.nextFree);
    EXPECT_EQ(map->nextHeld(row.from), row.nextHeld);
  }
  EXPECT_EQ(map->nextFree(last + 1), 0u);
  EXPECT_FALSE(map->isFree(last + 1));
  EXPECT_FALSE(map->isFree(1));
  // A deleted file from cluster 32750 on reads ten free clusters, steps over the held run, and goes on.
  TFATVolume::TLinearRead plan;
  ASSERT_TRUE(v.planLinearRead(32750, 20 * 512, plan));
  EXPECT_FALSE(plan.FirstHeld);
  EXPECT_EQ(plan.SteppedOver, 21u);
  ASSERT_EQ(plan.Runs.size(), 2u);
  EXPECT_EQ(plan.Runs[0].First, 32750u);
  EXPECT_EQ(plan.Runs[0].Count, 10u);
  EXPECT_EQ(plan.Runs[1].First, 32781u);
  EXPECT_EQ(plan.Runs[1].Count, 10u);
}

// Two files deleted one after the other, the second written over the first one's first clusters: the wipe
// of the first overwrites only what is still its own, whatever their times (both are told, and neither
// keeps what they share). The second comes back as it was written (icat -r), nothing of the first one's own
// bytes is left, and the wipe tells the first wiped in part.
TEST_F(FatReused, WipeOfADeletedFileSparesTheClustersALaterDeletedFileClaims) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "fls", "icat");
  const std::string earlier = Blob(6000, 61), later = Blob(2500, 62);
  for (const bool tie : {false, true}) {
    SCOPED_TRACE(tie ? "written in the same second" : "the later one written an hour after");
    TTempDir dir;
    const std::string img = MakeFat(dir, "w.img", 32, 40 << 20, {"-s", "1", "-S", "512"});
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(Mkdir(img, "::/SUB"));
    ASSERT_TRUE(PutDated(dir, img, "::/BEFORE.BIN", Blob(7000, 60), kDay));
    ASSERT_TRUE(PutDated(dir, img, "::/EARLIER.BIN", earlier, kDay + 60));
    ASSERT_TRUE(PutDated(dir, img, "::/AFTER.BIN", Blob(9000, 63), kDay + 120));
    ASSERT_TRUE(Del(img, "::/EARLIER.BIN"));
    // The next file written takes the first free clusters, the earlier file's first five; its entry goes
    // into a folder of its own, so that the earlier file's entry stays.
    ASSERT_TRUE(ForgetNextFree(img, 0));
    ASSERT_TRUE(PutDated(dir, img, "::/SUB/LATER.BIN", later, kDay + (tie ? 60 : 3600)));
    ASSERT_TRUE(Del(img, "::/SUB/LATER.BIN"));
    ASSERT_EQ(Sha256(OracleRecovery(img, "SUB/_ATER.BIN")), Sha256(later));
    ASSERT_NE(Sha256(OracleRecovery(img, "_ARLIER.BIN")), Sha256(earlier)) << "the later file took none of its clusters";

    auto disk = LoadFake(img, 512);
    TPatternWipe wipe;
    TWipeParams& params = wipe.Params;
    {
      TFATVolume volume(disk.get(), nullptr);
      ASSERT_TRUE(volume.mountFAT(true, false, false));
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      const auto tree = Tree(root.get());
      ASSERT_TRUE(tree.count("_ARLIER.BIN") && tree.count("SUB/_ATER.BIN"));
      TVolumeItem* gone = tree.at("_ARLIER.BIN");
      EXPECT_EQ(gone->doubtReason(), TDoubtReason::SharedOrderUnknown);
      EXPECT_EQ(tree.at("SUB/_ATER.BIN")->doubtReason(), TDoubtReason::SharedOrderUnknown);
      // Five 512-byte clusters hold the later file's bytes; the other seven are still the earlier one's.
      ExpectWipedInPart(gone, params, 6000 - 5 * 512, 6000);
    }
    const std::string after = dir.WriteFile("after.img", std::string(disk->Data.begin(), disk->Data.end()));
    EXPECT_EQ(Sha256(OracleRecovery(after, "SUB/_ATER.BIN")), Sha256(later)) << "the wipe took the later file's bytes";
    EXPECT_FALSE(AnyPieceIn(disk->Data, earlier.substr(5 * 512))) << "the earlier file's own bytes are left";
  }
}

}  // namespace fatreused_test
