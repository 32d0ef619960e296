// FAT32 past 65,535 clusters: a deleted entry whose first cluster's number is at most 0xFFFF may have lost its
// high word (Windows clears it) or kept a high word of 0 (Linux, mtools, cameras), and which cannot be told.
// Its first cluster is one of low + k x 65536: where the bytes prove one (its kind's start and check), that
// one; where only one may be it, that one; else the file is told guessed. A rebuilt place never takes
// clusters from the files whose own entries name them, and is never a place another deleted entry names. Every file listed untold reads as it was written, as
// The Sleuth Kit reads it from the card before any high word was cleared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/checkplace.h"
#include "engine/recoveryutils.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"

namespace fathighword_test {
using namespace fatfixture;

// A day in spring; files are written minutes and hours after it, in the order the steps write them.
constexpr int64_t kDay = 1709286000;

// Bytes of a file that a tool writes from a command; empty when it fails.
std::string Made(const TTempDir& dir, const std::string& name, std::vector<std::string> args) {
  args.push_back(dir / name);
  return Run(args) == 0 ? TTempDir::ReadFile(dir / name) : std::string();
}

// A clip of about `bytes` of raw video in a QuickTime file, as ffmpeg writes it.
std::string Clip(const TTempDir& dir, const std::string& name, int64_t bytes) {
  const int64_t frames = bytes / (160 * 120 * 3) + 1;
  return Made(dir, name, {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v",
                          std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "rgb24", "-f", "mov"});
}

// An uncompressed TIFF of noise, as a camera writes its raw files.
std::string RawShot(const TTempDir& dir, const std::string& name, int seed) {
  return Made(dir, name, {"convert", "-size", "320x300", "-seed", std::to_string(seed), "xc:gray", "+noise", "Random",
                          "-depth", "8", "-compress", "None", "-type", "Grayscale"});
}

// Documents of real formats (PDF, ZIP) made by the kind writer of the tests.
std::map<std::string, std::string> Documents(const TTempDir& dir, int seed, const std::vector<std::string>& specs) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  std::vector<std::string> args = {Python3(), std::string(src ? src : ".") + "/tests/support/kindfiles.py", dir.Path,
                                   std::to_string(seed)};
  args.insert(args.end(), specs.begin(), specs.end());
  std::map<std::string, std::string> out;
  if (Run(args) != 0) return out;
  for (const std::string& spec : specs) {
    const std::string name = spec.substr(0, spec.rfind(':'));
    out[name] = TTempDir::ReadFile(dir / name);
  }
  return out;
}

// The 11 name bytes of an 8.3 name, deleted: the first byte 0xE5.
std::string DeletedName11(const std::string& name) {
  const size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return "\xE5" + base.substr(1) + ext;
}

struct TCard {
  std::string Image;
  // As the listing names the deleted files ("_MG00001.JPG") -> the bytes written.
  std::map<std::string, std::string> Written;
  // The listed names that must come back exact and untold, and those that must be told (their clusters hold
  // other files' bytes).
  std::set<std::string> Exact, Told;
  // The Sleuth Kit's recovery (icat -r) from the card before any high word was cleared, by listed name.
  std::map<std::string, std::string> Oracle;
  // The reason a told file must be told for, where the row names one.
  std::map<std::string, TDoubtReason> Why;
};

std::string Listed(const std::string& name) { return "_" + name.substr(1); }

// The oracle's recovery of each deleted file of the card as it is now, by listed name.
void ReadOracle(TCard& card, const std::string& folder) {
  const auto wanted = [&](const std::string& path, const TFlsEntry& e) {
    return e.deleted && path.rfind(folder, 0) == 0 && card.Written.count(path.substr(path.rfind('/') + 1));
  };
  for (const auto& [path, bytes] : TskFiles(card.Image, FlsLines(card.Image), wanted, {}, {"-r"}))
    card.Oracle[path.substr(path.rfind('/') + 1)] = Sha256(bytes);
}

// A camera card used with Windows: a clip, then photos and raw shots, all past cluster 65,536 but the clip's
// start; everything deleted, and every high word cleared as Windows deletes. With reuse, a small file
// written afterwards takes the clip's entry, so that nothing claims the clip's clusters any more.
TCard WindowsCameraCard(const TTempDir& dir, bool reuse) {
  TCard card;
  const std::string img = MakeFat(dir, reuse ? "win2.img" : "win.img", 32, 80 << 20, {"-s", "1"});
  if (img.empty() || !Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return {};
  const std::string folder = "::/DCIM/100CAM01/";
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("MVI00001.MOV", Clip(dir, "clip.mov", 40 << 20));
  for (int n = 1; n <= 8; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "IMG%05d.JPG", n);
    const int w = 100 + 13 * n, h = 90 + 7 * n;
    files.emplace_back(name, CjpegPhoto(dir, "p" + std::to_string(n), w, h, GradientNoise(w, h, uint32_t(n), 3, 26), 92));
  }
  for (int n = 1; n <= 4; ++n) files.emplace_back("DSC0000" + std::to_string(n) + ".TIF", RawShot(dir, "r.tif", n));
  int64_t when = kDay;
  for (const auto& [name, bytes] : files) {
    if (bytes.empty() || !PutDated(dir, img, folder + name, bytes, when += 60)) return {};
    card.Written[Listed(name)] = bytes;
  }
  // The photos and raw shots lie past cluster 65,536; their low words point into the clip.
  for (const auto& [name, bytes] : files) {
    if (name == "MVI00001.MOV") continue;
    const auto runs = ClusterRuns(img, folder + name);
    if (runs.empty() || runs.front().first <= 0xFFFF) return {};
    card.Exact.insert(Listed(name));
  }
  for (const auto& [name, bytes] : files)
    if (!Del(img, folder + name)) return {};
  card.Image = img;
  ReadOracle(card, "DCIM/100CAM01/");
  for (const auto& [name, bytes] : files)
    if (!PatchEntry(img, DeletedName11(name), [](uint8_t* e) { e[20] = e[21] = 0; })) return {};
  if (reuse && !Put(dir, img, folder + "NOTE.TXT", "taken")) return {};
  if (reuse) card.Written.erase(Listed("MVI00001.MOV"));
  return card;
}

// A stick used with Linux (high words kept, 0 where the clusters lie low): three documents written and
// deleted, a video, a folder made after it (past cluster 65,536), two new documents written into that folder
// and into the first free clusters (where the three were), then the video and the new documents deleted.
TCard LinuxStick(const TTempDir& dir) {
  TCard card;
  const std::string img = MakeFat(dir, "linux.img", 32, 80 << 20, {"-s", "1"});
  if (img.empty()) return {};
  const auto older = Documents(dir, 21, {"OLD1.PDF:30000", "OLD2.ZIP:30000", "OLD3.PDF:30000"});
  const auto newer = Documents(dir, 22, {"NEW1.PDF:20000", "NEW2.ZIP:25000"});
  const std::string video = Clip(dir, "video.mov", 40 << 20);
  if (older.size() != 3 || newer.size() != 2 || video.empty()) return {};
  int64_t when = kDay;
  for (const auto& [name, bytes] : older)
    if (!PutDated(dir, img, "::/" + name, bytes, when += 60)) return {};
  // The folder before the deletes, so that its entry takes no deleted document's place.
  if (!PutDated(dir, img, "::/VIDEO.MOV", video, when += 60) || !Mkdir(img, "::/NEWDOCS")) return {};
  for (const auto& [name, bytes] : older)
    if (!Del(img, "::/" + name)) return {};
  // FSInfo's next-free hint unknown, as a check of the volume leaves it: the new documents take the holes.
  if (!ForgetNextFree(img, 0)) return {};
  for (const auto& [name, bytes] : newer) {
    if (!PutDated(dir, img, "::/NEWDOCS/" + name, bytes, when += 3600)) return {};
    const auto runs = ClusterRuns(img, "::/NEWDOCS/" + name);
    if (runs.empty() || runs.front().first > 0xFFFF) return {};
    card.Exact.insert(Listed(name));
  }
  if (ClusterRuns(img, "::/NEWDOCS").front().first <= 0xFFFF) return {};
  for (const auto& [name, bytes] : newer)
    if (!Del(img, "::/NEWDOCS/" + name)) return {};
  if (!Del(img, "::/VIDEO.MOV")) return {};
  for (const auto& [name, bytes] : older) card.Written[Listed(name)] = bytes;
  for (const auto& [name, bytes] : newer) card.Written[Listed(name)] = bytes;
  card.Written[Listed("VIDEO.MOV")] = video;
  card.Image = img;
  ReadOracle(card, "");
  // The older documents whose clusters the new ones took, as the oracle finds them.
  for (const auto& [name, bytes] : older)
    if (card.Oracle.count(Listed(name)) && card.Oracle.at(Listed(name)) != Sha256(bytes)) card.Told.insert(Listed(name));
  if (card.Told.empty()) return {};
  return card;
}

// A stick whose first 40 MiB a file filled, then a folder made after it (past cluster 65,536); the file
// deleted, its entry taken by a note, and a text written into the folder at the first free cluster (low),
// then deleted (mtools keeps its high word of 0). The place its entry names and the one 65,536 clusters on
// (the folder's high word, which holds the old file's bytes) are both free. Where the old file was text,
// both may start a text: its bytes cannot prove its place, and it is told its place is a guess. Where the
// old file's bytes are no text, a text cannot begin there: the place its entry names is the only one, and
// the text comes back whole, untold.
TCard TwoFreeCandidates(const TTempDir& dir, bool oldFileText) {
  TCard card;
  const std::string img = MakeFat(dir, "two.img", 32, 80 << 20, {"-s", "1"});
  std::string old = Blob(40 << 20, 71);
  if (oldFileText)
    for (size_t i = 0; i < old.size(); ++i) old[i] = i % 64 == 63 ? '\n' : char('a' + uint8_t(old[i]) % 26);
  if (img.empty() || !PutDated(dir, img, "::/BIG.BIN", old, kDay) || !Mkdir(img, "::/DIR")) return {};
  if (ClusterRuns(img, "::/DIR").front().first <= 0xFFFF || !Del(img, "::/BIG.BIN") || !Put(dir, img, "::/NOTE.TXT", "note"))
    return {};
  const std::string text = "Minutes of the meeting.\n" + std::string(3000, 'm');
  if (!ForgetNextFree(img, 0) || !PutDated(dir, img, "::/DIR/XENIA.TXT", text, kDay + 60)) return {};
  const auto runs = ClusterRuns(img, "::/DIR/XENIA.TXT");
  if (runs.empty() || runs.front().first > 0xFFFF || !Del(img, "::/DIR/XENIA.TXT")) return {};
  card.Image = img;
  card.Written[Listed("XENIA.TXT")] = text;
  if (oldFileText) {
    card.Told.insert(Listed("XENIA.TXT"));
    card.Why[Listed("XENIA.TXT")] = TDoubtReason::FirstClusterGuessed;
  } else {
    card.Exact.insert(Listed("XENIA.TXT"));
  }
  ReadOracle(card, "DIR/");
  return card;
}

// A card used with Windows, then with Linux: a live file over the low clusters, a folder past cluster 65,536
// and a text written into it; the text deleted with its high word cleared (Windows); a file written into its
// clusters and deleted with its high word kept (Linux). The text's place by its low word is the live file's,
// and the one 65,536 clusters on is the other deleted file's first cluster: that is never taken. The text
// is told that a newer file took its place; the other file comes back whole.
TCard CandidateAnotherEntryNames(const TTempDir& dir) {
  TCard card;
  const std::string img = MakeFat(dir, "named.img", 32, 80 << 20, {"-s", "1"});
  if (img.empty() || !PutDated(dir, img, "::/LIVE.BIN", Blob(35 << 20, 72), kDay) || !Mkdir(img, "::/DIR")) return {};
  const std::string text = "Minutes of the meeting.\n" + std::string(3000, 'm'), other = Blob(2500, 73);
  if (!PutDated(dir, img, "::/DIR/XENIA.TXT", text, kDay + 60)) return {};
  const auto runs = ClusterRuns(img, "::/DIR/XENIA.TXT");
  if (runs.empty() || runs.front().first <= 0xFFFF || !Del(img, "::/DIR/XENIA.TXT")) return {};
  if (!ForgetNextFree(img, 0) || !PutDated(dir, img, "::/YARD.BIN", other, kDay + 3600)) return {};
  if (ClusterRuns(img, "::/YARD.BIN").front().first != runs.front().first || !Del(img, "::/YARD.BIN")) return {};
  card.Image = img;
  card.Written[Listed("XENIA.TXT")] = text;
  card.Written[Listed("YARD.BIN")] = other;
  card.Exact.insert(Listed("YARD.BIN"));
  card.Told.insert(Listed("XENIA.TXT"));
  card.Why[Listed("XENIA.TXT")] = TDoubtReason::NewerFileTook;
  ReadOracle(card, "");
  return PatchEntry(img, DeletedName11("XENIA.TXT"), [](uint8_t* e) { e[20] = e[21] = 0; }) ? card : TCard{};
}

struct TRow {
  const char* name;
  enum TCardKind { WindowsCamera, WindowsCameraEntryReused, LinuxStick, TwoFree, TwoFreeOneNoText, NamedByAnother } kind;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

class FatHighWord : public FatTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(FatHighWord, RebuiltFirstClustersAreProvenOrTold) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat", "cjpeg", "convert", "ffmpeg", "fls", "icat");
  const TRow& row = GetParam();
  TTempDir dir;
  TCard card = row.kind == TRow::LinuxStick       ? LinuxStick(dir)
               : row.kind == TRow::TwoFree        ? TwoFreeCandidates(dir, true)
               : row.kind == TRow::TwoFreeOneNoText ? TwoFreeCandidates(dir, false)
               : row.kind == TRow::NamedByAnother ? CandidateAnotherEntryNames(dir)
                                                  : WindowsCameraCard(dir, row.kind != TRow::WindowsCamera);
  ASSERT_FALSE(card.Image.empty()) << "the card's files do not lie as the test needs";
  for (const std::string& name : card.Exact) {
    ASSERT_TRUE(card.Oracle.count(name)) << name;
    ASSERT_EQ(card.Oracle.at(name), Sha256(card.Written.at(name))) << name << ": the oracle reads it whole";
  }

  TImageDisk disk(card.Image);
  TFATVolume volume(&disk, nullptr);
  ASSERT_TRUE(volume.mountFAT(true, false, false));
  ASSERT_GT(volume.FClusterCount, 0xFFFFu);
  std::unique_ptr<TVolumeItem> root(volume.getRootItem());
  std::map<std::string, TVolumeItem*> deleted;
  for (const auto& [path, item] : Tree(root.get()))
    if (item->isDeleted() && !item->isContainer()) deleted[path.substr(path.rfind('/') + 1)] = item;
  std::vector<TVolumeItem*> items;
  for (const auto& [name, bytes] : card.Written) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(deleted.count(name)) << "not listed";
    items.push_back(deleted.at(name));
  }
  const TSaveInto save(dir / "saved", items);
  std::set<std::string> named;
  for (const auto* notes : {&save.Params.FPossiblyDamaged, &save.Params.FGuessedFiles})
    for (const auto& note : *notes) named.insert(std::filesystem::path(note.Path).filename().string());
  // A read told cut short is named by the save among the files it could not write whole.
  for (const auto& f : save.Params.FFailures)
    if (f.Kind == TSaveParams::TFailure::ReadEnded) named.insert(std::filesystem::path(f.Path).filename().string());
  for (const auto& [name, bytes] : card.Written) {
    SCOPED_TRACE(name);
    TVolumeItem* item = deleted.at(name);
    const bool told = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
    const std::string saved = TTempDir::ReadFile(dir / ("saved/" + name));
    EXPECT_EQ(named.count(name) != 0, told) << "the list and the save's message differ";
    // Whole with other bytes and untold: never.
    if (!told) EXPECT_EQ(Sha256(saved), Sha256(bytes)) << "saved whole with other bytes, untold";
    if (card.Exact.count(name)) {
      EXPECT_FALSE(told) << "proven by its bytes, yet told";
      EXPECT_EQ(Sha256(saved), card.Oracle.at(name));
    }
    if (card.Told.count(name)) EXPECT_TRUE(told) << "its clusters hold a newer file's bytes, or its place is a guess";
    if (card.Why.count(name)) EXPECT_EQ(item->doubtReason(), card.Why.at(name));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FatHighWord,
                         ::testing::Values(TRow{"WindowsCamera", TRow::WindowsCamera},
                                           TRow{"WindowsCameraClipEntryReused", TRow::WindowsCameraEntryReused},
                                           TRow{"LinuxStick", TRow::LinuxStick},
                                           TRow{"TextWithTwoFreeCandidates", TRow::TwoFree},
                                           TRow{"TextWhereTheOtherFreePlaceHoldsNoText", TRow::TwoFreeOneNoText},
                                           TRow{"CandidateAnotherDeletedEntryNames", TRow::NamedByAnother}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deleted photo on a FAT32 card is checked three times in a deleted-file scan with the content search: where
// the placing of its first cluster tries it, as the content search passes it, and when the deleted files are
// judged. All three read the same bytes of the card, so its picture is decoded once.
TEST(FatHighWordScan, DeletedPhotoPlacedByItsBytesIsDecodedOnceInTheScan) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat", "cjpeg");
  TTempDir dir;
  // Past 65,535 clusters: a deleted entry whose first cluster's number is at most 0xFFFF is placed by its bytes.
  const std::string img = MakeFat(dir, "card.img", 32, 48 << 20, {"-s", "1"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Mkdir(img, "::/DCIM") && Mkdir(img, "::/DCIM/100CAM01"));
  const std::string photo = CjpegPhoto(dir, "p", 640, 480, GradientNoise(640, 480, 7, 3, 26), 92);
  const std::string notes = Blob(300000, 8);
  ASSERT_FALSE(photo.empty());
  ASSERT_TRUE(Put(dir, img, "::/DCIM/100CAM01/IMG00001.JPG", photo));
  ASSERT_TRUE(Put(dir, img, "::/DCIM/100CAM01/NOTES.BIN", notes));
  const auto runs = ClusterRuns(img, "::/DCIM/100CAM01/IMG00001.JPG");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_LE(runs.front().first, 0xFFFF);
  ASSERT_TRUE(Del(img, "::/DCIM/100CAM01/IMG00001.JPG"));

  TImageDisk disk(img);
  TRecovery engine;
  RegisterAllReaders();
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanDeletedFiles;
  const uint64_t before = PicturesDecoded();
  engine.doScan();
  const uint64_t decoded = PicturesDecoded() - before;
  TVolumeItem* found = nullptr;
  for (const auto& [path, item] : Tree(engine.FRootItem))
    if (item->isDeleted() && !item->isContainer() && path.size() > 12 && path.substr(path.size() - 12) == "_MG00001.JPG")
      found = item;
  ASSERT_NE(found, nullptr) << "the deleted photo is not listed";
  EXPECT_EQ(ItemData(found), photo);
  EXPECT_FALSE(found->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || found->hasFlag(TVolumeItemFlag::DATA_GUESSED));
  EXPECT_EQ(decoded, 1u) << "the same bytes of the card decoded again";
  engine.setDisk(nullptr);
}

// The image as a disk that counts how often each of its sectors is read.
class TCountingImage : public TImageDisk {
public:
  using TImageDisk::TImageDisk;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    note(first, count);
    return TImageDisk::readBlocksImpl(first, count, buffer);
  }
  bool readHeldImpl(int64_t first, uint32_t count, void* buffer) override {
    const bool held = TImageDisk::readHeldImpl(first, count, buffer);
    if (held) note(first, count);
    return held;
  }
  // How often each sector was read so far.
  using TCounts = std::vector<int>;
  TCounts counts() {
    std::lock_guard<std::mutex> guard(FLock);
    return FReads;
  }
  // Reads of the sectors [first, first + count) past the first of each.
  static int64_t Rereads(const TCounts& reads, int64_t first, int64_t count) {
    int64_t n = 0;
    for (int64_t b = first; b < first + count && b < int64_t(reads.size()); ++b) n += std::max(0, reads[size_t(b)] - 1);
    return n;
  }

private:
  void note(int64_t first, uint32_t count) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FReads.size() < size_t(first + count)) FReads.resize(size_t(first + count), 0);
    for (int64_t b = first; b < first + count; ++b) ++FReads[size_t(b)];
  }
  std::mutex FLock;
  std::vector<int> FReads;
};

// The deleted-file scan of a camera card without the content search (the window's scenario) reads the card's
// free clusters once: the deleted photos among them are checked from the bytes the scan read, those whose
// entries keep their first cluster's number and those placed by the low word alike, not read again for their
// checks before or after the scan passes them.
TEST(FatHighWordScan, DeletedPhotosAreCheckedFromTheBytesTheScanReads) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat", "cjpeg");
  TTempDir dir;
  // A card's free space holds earlier bytes, no holes; past 65,535 clusters of 512 bytes.
  const std::string img = dir.WriteFile("card.img", Blob(48 << 20, 5));
  ASSERT_EQ(fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "CARD", img}), 0);
  ASSERT_TRUE(Mkdir(img, "::/DCIM") && Mkdir(img, "::/DCIM/100CAM01"));
  std::map<std::string, std::string> photos;
  const auto shoot = [&](int n) {
    const std::string name = CameraName(n);
    photos[name] = CjpegPhoto(dir, "p" + std::to_string(n), 640, 480, GradientNoise(640, 480, 40 + n, 3, 26), 92);
    return !photos[name].empty() && Put(dir, img, "::/DCIM/100CAM01/" + name, photos[name]);
  };
  // Two photos below cluster 65,536 (their places rebuilt from the low word), a live clip over most of the
  // card, two photos past it and one that stays; a live clip first keeps the photos out of the cache lines the
  // folders lie in, which are read again for the volume's tree.
  ASSERT_TRUE(Put(dir, img, "::/DCIM/100CAM01/MVI00000.MOV", Blob(300 << 10, 8)));
  ASSERT_TRUE(shoot(1) && shoot(2));
  ASSERT_TRUE(Put(dir, img, "::/DCIM/100CAM01/MVI00003.MOV", Blob(33 << 20, 9)));
  ASSERT_TRUE(shoot(4) && shoot(5) && shoot(6));
  std::map<std::string, std::pair<int64_t, int64_t>> sectors;  // listed name -> first sector, count
  for (const int n : {1, 2, 4, 5}) {
    const std::string name = CameraName(n);
    const auto runs = ClusterRuns(img, "::/DCIM/100CAM01/" + name);
    ASSERT_EQ(runs.size(), 1u) << name;
    ASSERT_EQ(runs.front().first <= 0xFFFF, n < 3) << name;
    sectors["_" + name.substr(1)] = {ClusterOffset(img, runs.front().first) / 512,
                                     runs.front().second - runs.front().first + 1};
    ASSERT_TRUE(Del(img, "::/DCIM/100CAM01/" + name));
  }

  TCountingImage disk(img);
  TRecovery engine;
  RegisterAllReaders();
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
  engine.doScan();
  const TCountingImage::TCounts reads = disk.counts();
  int listed = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!item->isDeleted() || item->isContainer() || !sectors.count(name)) continue;
    SCOPED_TRACE(name);
    ++listed;
    const auto [first, count] = sectors.at(name);
    // Its first sector is looked at once more where its first cluster is placed by the low word.
    EXPECT_LE(TCountingImage::Rereads(reads, first, count), 1) << "the deleted photo's bytes read again for its check";
    EXPECT_EQ(ItemData(item), photos.at("I" + name.substr(1)));
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED));
  }
  EXPECT_EQ(listed, 4);
  // Past the folders, nothing but the looks at the places a first cluster may lie is read twice.
  const int64_t files = sectors.at("_MG00001.JPG").first;
  EXPECT_LE(TCountingImage::Rereads(reads, files, ((int64_t(48) << 20) / 512) - files), 4);
  engine.setDisk(nullptr);
}

}  // namespace fathighword_test
