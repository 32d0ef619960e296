// A camera card: photos taken, some deleted, new photos written into the gaps (each new one fills a gap
// and goes on in the next, so it lies in two pieces), then quick-formatted. Searched by content, a photo
// in pieces is carved from its first piece on into other files' bytes; joined by the card's own reader,
// a photo's rest is taken only where it decodes cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "fs/fat/fatitem.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"

namespace formattedcards_test {
using namespace fatfixture;

// A photo of noise over a gradient, as large as a camera's of its size; half of them with restart
// markers, as many cameras write them.
std::string CameraPhoto(const TTempDir& dir, int width, int height, uint32_t seed) {
  return CjpegPhoto(dir, "c", width, height, GradientNoise(width, height, seed, 1, 26), 90, seed % 2 == 0);
}

// The card is made once per program; each test gets its own copy of the image to change.
TPiecedCard PiecedCard(const TTempDir& dir) {
  static TTempDir made;
  static const TPiecedCard card = MakePiecedCard(made, "card.img", [](int width, int height, uint32_t seed) {
    return CameraPhoto(made, width, height, seed);
  });
  TPiecedCard copy = card;
  if (card.Image.empty()) return copy;
  copy.Image = dir / "card.img";
  std::error_code ec;
  if (!std::filesystem::copy_file(card.Image, copy.Image, std::filesystem::copy_options::overwrite_existing, ec))
    copy.Image.clear();
  return copy;
}

// Where cluster c of the card's FAT32 volume lies in the image.
int64_t ClusterOffset(const std::string& img, int64_t c) {
  std::ifstream in(img, std::ios::binary);
  uint8_t bs[512] = {};
  in.read(reinterpret_cast<char*>(bs), sizeof bs);
  const auto le = [&](int at, int n) {
    int64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bs[at + i];
    return v;
  };
  const int64_t sector = le(11, 2), perCluster = le(13, 1), reserved = le(14, 2), fats = le(16, 1), fatSize = le(36, 4);
  return (reserved + fats * fatSize) * sector + (c - 2) * perCluster * sector;
}

void WriteAt(const std::string& img, int64_t at, const std::string& bytes) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at).write(bytes.data(), std::streamsize(bytes.size()));
}

class FormattedCards : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureTestLogger();
    for (const char* t : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdir", "mshowfat", "cjpeg"})
      if (!fatfixture::HaveTool(t)) GTEST_SKIP() << "tool not installed: " << t;
  }
  TTempDir Dir;
};

// Content search on the formatted card: every carved photo is one of the card's photos exact, or is
// told possibly damaged because its structure breaks; the save counts those and names the reason.
TEST_F(FormattedCards, CarvedPhotosThatRunIntoOtherFilesAreTold) {
  const TPiecedCard card = PiecedCard(Dir);
  ASSERT_FALSE(card.Image.empty());
  std::set<std::string> photos;
  for (const auto& [n, bytes] : card.Live) photos.insert(Sha256(bytes));
  for (const auto& [n, bytes] : card.Deleted) photos.insert(Sha256(bytes));
  int pieced = 0;
  for (const auto& [n, runs] : card.Runs) pieced += runs.size() > 1;
  ASSERT_GE(pieced, 2) << "no photo lies in pieces: the card shows nothing";

  RegisterCarving();
  TCardScan scan(card.Image, 0);
  ASSERT_TRUE(scan.Ready);
  TRecovery& engine = scan.Engine;

  TVolumeItemList carved;
  int exact = 0, told = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (!dynamic_cast<TRawVolumeItem*>(item) || item->mimeType() != "image/jpeg") continue;
    SCOPED_TRACE(path + " (" + std::to_string(item->getSize()) + " bytes)");
    carved.PushBack(item);
    if (photos.count(Sha256(ItemData(item)))) {
      ++exact;
      EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "exact but told damaged";
    } else {
      ++told;
      EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole with other bytes";
      EXPECT_EQ(item->doubtReason(), TDoubtReason::StructureBroken);
    }
  }
  EXPECT_GT(exact, 20) << "the photos that lie in one run are carved exact";
  EXPECT_GE(told, pieced) << "a photo in pieces is carved into other files' bytes";

  const std::string out = Dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.doSave(carved);
  const TSaveParams& p = *engine.FSaveParams;
  EXPECT_EQ(p.FPossiblyDamagedCount, told);
  ASSERT_FALSE(p.FPossiblyDamaged.empty());
  for (const auto& note : p.FPossiblyDamaged) EXPECT_EQ(note.Why, TDoubtReason::StructureBroken) << note.Path;
  engine.setDisk(nullptr);
}

// One sector of a pieced photo's rest holds another file's 512 bytes (no marker among them, so its
// markers still walk to its end): the rest is not taken for the photo's, and the photo is told possibly
// damaged, in the list and in the save. The other pieced photos are joined exact.
TEST_F(FormattedCards, ARestWithAnotherFilesSectorIsNotJoined) {
  const TPiecedCard card = PiecedCard(Dir);
  ASSERT_FALSE(card.Image.empty());
  // The pieced photo whose rest is longest: a sector far from the seam, in a cluster that is neither
  // the rest's first nor its last.
  std::string hit;
  int64_t restClusters = 0;
  for (const auto& [n, runs] : card.Runs)
    if (runs.size() == 2 && runs[1].second - runs[1].first + 1 > restClusters) {
      hit = n;
      restClusters = runs[1].second - runs[1].first + 1;
    }
  ASSERT_GE(restClusters, 4) << "no pieced photo with a rest long enough";
  const auto& rest = card.Runs.at(hit)[1];
  std::string sector;
  for (int i = 0; sector.size() < 512; ++i) sector += "camera settings, line " + std::to_string(i) + "\n";
  sector.resize(512);
  WriteAt(card.Image, ClusterOffset(card.Image, rest.second - 1), sector);

  TCardScan scan(card.Image, 0x2);  // deleted entries too
  ASSERT_TRUE(scan.Ready);
  TRecovery& engine = scan.Engine;

  TVolumeItemList listed;
  TVolumeItem* photo = nullptr;
  int joined = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (item->isContainer() || item->isDeleted()) continue;
    const auto it = card.Live.find(item->getName());
    if (it == card.Live.end()) continue;
    listed.PushBack(item);
    const bool exact = Sha256(ItemData(item)) == Sha256(it->second);
    const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
    if (it->first == hit) photo = item;
    else if (card.Runs.at(it->first).size() == 2) joined += exact && !damaged;
    EXPECT_TRUE(exact || damaged) << path << " is listed whole with other bytes";
  }
  ASSERT_NE(photo, nullptr) << hit << " not listed";
  EXPECT_TRUE(photo->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << hit << " joined over another file's sector";
  EXPECT_GE(joined, 1) << "no other pieced photo joined: the card shows nothing";

  const std::string out = Dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.doSave(listed);
  const TSaveParams& p = *engine.FSaveParams;
  bool named = false;
  for (const auto& note : p.FPossiblyDamaged) named |= note.Path.find(hit) != std::string::npos;
  EXPECT_TRUE(named || p.FPossiblyDamagedCount > static_cast<int32_t>(p.FPossiblyDamaged.size()))
      << hit << " saved as whole";
  engine.setDisk(nullptr);
}

// A camcorder's AVCHD video (packets of 192 bytes in aligned units of 32) recorded on a card whose first
// free clusters lay between live photos: the camera writes it into the first gap, over the next photo into
// the next gap, and on after the last photo; then "delete all". A transport stream carries no length: a
// piece of the video that the next photo's start cuts is never listed whole, and no piece hides a photo.
TEST_F(FormattedCards, AVideoWrittenAroundLivePhotosIsToldWhereAPhotoCutsIt) {
  if (!fatfixture::HaveTool("ffmpeg")) GTEST_SKIP() << "tool not installed: ffmpeg";
  constexpr int64_t kCluster = 1024;
  const std::string video = Dir / "v.mts";
  ASSERT_EQ(fatfixture::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=duration=2:size=320x240:rate=25", "-vf", "noise=alls=20:allf=t", "-c:v", "libx264", "-preset",
                 "ultrafast", "-f", "mpegts", "-mpegts_m2ts_mode", "1", video}),
            0);
  const std::string mts = ReadWhole(video);
  ASSERT_EQ(mts.size() % 6144, 0u) << "ffmpeg wrote no whole aligned units";
  const std::string img = MakeFat(Dir, "card.img", 32, 72 << 20, {"-s", "2"});
  ASSERT_FALSE(img.empty());
  // The gaps: 12 clusters hold 64 packets exactly (the video's piece ends where the next photo begins);
  // 20 clusters end inside a packet (its rest lies after the next photo).
  std::map<std::string, std::string> photos;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"P1.JPG", CameraPhoto(Dir, 200, 150, 41)}, {"GAP1.JPG", Blob(12 * kCluster - 100, 1)},
      {"P2.JPG", CameraPhoto(Dir, 220, 160, 42)}, {"GAP2.JPG", Blob(20 * kCluster - 50, 2)},
      {"P3.JPG", CameraPhoto(Dir, 240, 180, 43)}};
  for (const auto& [name, bytes] : files) {
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(Put(Dir, img, "::/" + name, bytes));
    if (name[0] == 'P') photos[name] = bytes;
  }
  ASSERT_TRUE(Del(img, "::/GAP1.JPG") && Del(img, "::/GAP2.JPG"));
  ASSERT_TRUE(ForgetNextFree(img, 0));
  ASSERT_TRUE(Put(Dir, img, "::/MVI00001.MTS", mts));
  const auto runs = ClusterRuns(img, "::/MVI00001.MTS");
  ASSERT_EQ(runs.size(), 3u) << "mtools did not write the video into the first free clusters";
  ASSERT_EQ(runs[0].second - runs[0].first + 1, 12);
  ASSERT_EQ(runs[1].second - runs[1].first + 1, 20);
  std::map<int64_t, std::string> photoAt;  // where each photo starts in the image
  for (const auto& [name, bytes] : photos) photoAt[ClusterOffset(img, ClusterRuns(img, "::/" + name)[0].first)] = bytes;
  for (const char* name : {"::/P1.JPG", "::/P2.JPG", "::/P3.JPG", "::/MVI00001.MTS"}) ASSERT_TRUE(Del(img, name));

  RegisterCarving();
  TCardScan scan(img, 0);
  ASSERT_TRUE(scan.Ready);
  std::map<int64_t, TRawVolumeItem*> carved;
  for (const auto& [path, item] : Tree(scan.Engine.FRootItem))
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item)) carved[raw->StartOffset] = raw;
  for (const auto& [at, bytes] : photoAt) {
    SCOPED_TRACE("the photo at " + std::to_string(at));
    const auto it = carved.find(at);
    ASSERT_NE(it, carved.end()) << "not found";
    EXPECT_EQ(Sha256(ItemData(it->second)), Sha256(bytes));
    EXPECT_FALSE(it->second->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  }
  int pieces = 0;
  for (const auto& [at, item] : carved) {
    if (item->mimeType() != "video/m2ts") continue;
    SCOPED_TRACE(item->getName() + " (" + std::to_string(item->getSize()) + " bytes)");
    ++pieces;
    const bool sizeNotKnown =
        item->hasFlag(TVolumeItemFlag::DATA_GUESSED) && item->doubtReason() == TDoubtReason::SizeNotKnown;
    EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || sizeNotKnown) << "listed whole";
    // The first piece ends where the second photo begins: whole as far as its packets tell, of a size no
    // one knows.
    if (at == ClusterOffset(img, runs[0].first)) {
      EXPECT_EQ(item->getSize(), 12 * kCluster);
      EXPECT_TRUE(sizeNotKnown);
    }
    // The second ends inside a packet where the third photo begins: it ends with its last whole packet,
    // told incomplete (the cut packet's rest is missing).
    if (at == ClusterOffset(img, runs[1].first)) {
      EXPECT_EQ(item->getSize(), 20 * kCluster / 192 * 192);
      EXPECT_EQ(item->doubtReason(), TDoubtReason::EndMissing);
    }
    const auto next = photoAt.upper_bound(at);
    if (next != photoAt.end()) {
      EXPECT_LE(at + item->getSize(), next->first) << "runs into a photo";
    }
  }
  EXPECT_EQ(pieces, 3);
}

// A live PDF written around a file of 56 clusters, which is then deleted; a stored DOCX of 56 clusters and
// 17 bytes written into its gap: its last 17 bytes, the end record's fields after its fifth byte, go on after
// the PDF; then deleted. Read on from its first cluster, the record's fields are the PDF's text: the DOCX
// ends with the record's 22 bytes, told, never with a length that text would give it.
TEST_F(FormattedCards, ADocxWrittenAroundALivePdfIsTold) {
  if (!fatfixture::HaveTool("python3")) GTEST_SKIP() << "tool not installed: python3";
  constexpr int64_t kCluster = 1024;
  const std::string path = Dir / "report.docx";
  ASSERT_EQ(fatfixture::Run({Python3(), "-c",
                             "import os, sys, zipfile\n"
                             "def make(pad):\n"
                             "    with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                             "        z.writestr('[Content_Types].xml', '<Types/>')\n"
                             "        body = ''.join('<w:p>Paragraph %d of the report.</w:p>' % i for i in range(3000))\n"
                             "        z.writestr('word/document.xml', '<w:document>' + body[:pad] + '</w:document>')\n"
                             "make(50000)\n"
                             "make(50000 + 56 * 1024 + 17 - os.path.getsize(sys.argv[1]))\n",
                             path}),
            0);
  const std::string docx = ReadWhole(path);
  ASSERT_EQ(docx.size(), size_t(56 * kCluster + 17));
  std::string pdf = "%PDF-1.4\n";
  for (int i = 1; pdf.size() < 6 * kCluster; ++i)
    pdf += std::to_string(i) + " 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n";
  const std::string img = MakeFat(Dir, "docs.img", 32, 72 << 20, {"-s", "2"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Put(Dir, img, "::/HEAD.BIN", Blob(3 * kCluster - 100, 1)));
  ASSERT_TRUE(Put(Dir, img, "::/GAP.BIN", Blob(56 * kCluster - 100, 2)));
  ASSERT_TRUE(Del(img, "::/HEAD.BIN"));
  ASSERT_TRUE(ForgetNextFree(img, 0));
  ASSERT_TRUE(Put(Dir, img, "::/LIVE.PDF", pdf));
  ASSERT_TRUE(Del(img, "::/GAP.BIN"));
  ASSERT_TRUE(ForgetNextFree(img, 0));
  ASSERT_TRUE(Put(Dir, img, "::/REPORT.DOCX", docx));
  const auto pdfRuns = ClusterRuns(img, "::/LIVE.PDF");
  const auto runs = ClusterRuns(img, "::/REPORT.DOCX");
  ASSERT_EQ(pdfRuns.size(), 2u) << "mtools did not write the PDF around the gap";
  ASSERT_EQ(runs.size(), 2u) << "mtools did not write the DOCX around the PDF";
  ASSERT_EQ(runs[0].second - runs[0].first + 1, 56);
  ASSERT_EQ(runs[0].second + 1, pdfRuns[1].first) << "the PDF's text does not follow the DOCX's first run";
  const int64_t at = ClusterOffset(img, runs[0].first);
  ASSERT_TRUE(Del(img, "::/REPORT.DOCX"));

  RegisterCarving();
  TCardScan scan(img, 0);
  ASSERT_TRUE(scan.Ready);
  TRawVolumeItem* found = nullptr;
  for (const auto& [name, item] : Tree(scan.Engine.FRootItem))
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item); raw && raw->StartOffset == at) found = raw;
  ASSERT_NE(found, nullptr) << "not found";
  EXPECT_EQ(found->mimeType(), "application/zip-msword");
  EXPECT_TRUE(found->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole";
  EXPECT_EQ(found->getSize(), int64_t(docx.size()));
  const std::string listed = ItemData(found);
  EXPECT_EQ(listed.substr(0, size_t(56 * kCluster)), docx.substr(0, size_t(56 * kCluster)));
}

}  // namespace formattedcards_test
