// A deleted file confirmed by its kind's check where that check steps back through it: a PDF updated
// 100,000 times, whose check walks the chain of its updates from the last one back to the first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fatvolume.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"

namespace fatbackwardcheck_test {
using namespace fatfixture;

// A PDF of one page updated `updates` times: each update a new page object, a cross-reference section for it
// and a trailer whose /Prev names the section before.
std::string UpdatedPdf(int updates) {
  std::string pdf = "%PDF-1.4\n";
  char line[160];
  int64_t offsets[4] = {};
  const char* objects[] = {"", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  for (int n = 1; n <= 3; ++n) {
    offsets[n] = static_cast<int64_t>(pdf.size());
    pdf += std::to_string(n) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  int64_t prev = static_cast<int64_t>(pdf.size());
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (int n = 1; n <= 3; ++n) {
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offsets[n]));
    pdf += line;
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(prev) + "\n%%EOF\n";
  for (int k = 0; k < updates; ++k) {
    const int64_t object = static_cast<int64_t>(pdf.size());
    std::snprintf(line, sizeof line, "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 %d] >>\nendobj\n",
                  200 + k % 100);
    pdf += line;
    const int64_t xref = static_cast<int64_t>(pdf.size());
    std::snprintf(line, sizeof line, "xref\n3 1\n%010lld 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev %lld >>\n",
                  static_cast<long long>(object), static_cast<long long>(prev));
    pdf += line;
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    prev = xref;
  }
  return pdf;
}

// The image, its reads counted; past a bound every read fails, so that a scan that reads far more ends soon.
class TCountedImage : public TImageDisk {
public:
  TCountedImage(const std::string& path, int64_t bound) : TImageDisk(path), Bound(bound) {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if ((BlocksRead += count) > Bound) return false;
    return TImageDisk::readBlocksImpl(first, count, buffer);
  }
  const int64_t Bound;
  std::atomic<int64_t> BlocksRead{0};
};

class FatBackwardCheck : public FatTest {};

// The PDF copied onto a card of 64 MiB after a small file that was then deleted, and deleted itself: its
// first clusters lie in that hole, the rest after a live file's clusters. The deleted-file scan reads it
// from its first cluster on over the free clusters, and its check confirms it: listed whole, untold. The
// check's steps back each read a little before the window they stand in; the card is read about once (a
// mebibyte a step, from the file's first cluster each, was 96 s).
TEST_F(FatBackwardCheck, DeletedPdfOfManyUpdatesIsConfirmedReadingTheCardAboutOnce) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel");
  TTempDir dir;
  const std::string img = MakeFat(dir, "card.img", 16, 64 << 20);
  ASSERT_FALSE(img.empty());
  const std::string pdf = UpdatedPdf(100000);
  ASSERT_GT(pdf.size(), 16u << 20);
  ASSERT_TRUE(Put(dir, img, "::/A.BIN", Blob(8192, 1)));
  ASSERT_TRUE(Put(dir, img, "::/B.BIN", Blob(8192, 2)));
  ASSERT_TRUE(Del(img, "::/A.BIN"));
  ASSERT_TRUE(Put(dir, img, "::/UPDATED.PDF", pdf));
  ASSERT_TRUE(Del(img, "::/UPDATED.PDF"));

  RegisterAllReaders();
  const int64_t cardBlocks = (64 << 20) / 512, pdfBlocks = static_cast<int64_t>(pdf.size()) / 512;
  TCountedImage disk(img, 2 * cardBlocks + 4 * pdfBlocks);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
  engine.doScan();
  const auto tree = Tree(engine.FRootItem);
  TVolumeItem* found = nullptr;
  for (const auto& [path, item] : tree)
    if (!item->isContainer() && item->getSize() == static_cast<int64_t>(pdf.size())) found = item;
  ASSERT_NE(found, nullptr) << "the deleted PDF is not listed";
  EXPECT_TRUE(found->isDeleted());
  EXPECT_FALSE(found->hasFlag(TVolumeItemFlag::DATA_GUESSED)) << "its check did not confirm it";
  EXPECT_FALSE(found->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_LE(disk.BlocksRead.load(), 2 * cardBlocks + 4 * pdfBlocks) << "read far more than the card";
  EXPECT_EQ(Sha256(ItemData(found)), Sha256(pdf));
  engine.setDisk(nullptr);
}

// A deleted file of 3,000 clusters, with a live file's cluster among them, read from its last cluster back
// to its first, a cluster at a time: each read walks on from a place kept near it, not from the file's
// first cluster (which took the file's clusters squared steps).
TEST_F(FatBackwardCheck, ReadsBackThroughADeletedFileWalkFromNearby) {
  constexpr uint32_t kClusters = 3000;
  TMiniFat m;
  m.fatCount = 1;
  m.totalSectors = 8000;
  m.format();
  m.entry(m.rootOfs(), "LIVE    BIN", 0x20, 1000, 512);
  m.setFat(1000, 0xFFFF);
  m.entry(m.rootOfs() + 32, "\xE5" "ELETED BIN", 0x20, 2, kClusters * 512);
  std::string data;
  for (uint32_t c = 2; c <= kClusters + 2; ++c) {
    const std::string bytes = Blob(512, c);
    m.fill(m.clusterOfs(c), bytes);
    if (c != 1000) data += bytes;
  }
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 2u);
  TVolumeItem* deleted = root->getChild(1, true);
  ASSERT_TRUE(deleted->isDeleted());
  const uint64_t before = v.getFat()->walkSteps();
  std::string back(data.size(), '\0');
  for (int64_t k = kClusters - 1; k >= 0; --k)
    ASSERT_EQ(deleted->readData(k * 512, back.data() + k * 512, 512), 512) << k;
  EXPECT_TRUE(back == data) << "not the file's bytes";
  EXPECT_LE(v.getFat()->walkSteps() - before, 64u * kClusters) << "reads walk from the file's first cluster";
}

}  // namespace fatbackwardcheck_test
