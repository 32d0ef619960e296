// A deleted file whose chain is gone is read on from its first cluster: its name's kind judges the bytes that
// read gives (a TIFF, a Photoshop document, an icon, a compound document, a text through its whole read),
// alike whether the read runs as one free run or steps over a live file's cluster, and as the content search
// judges the same bytes.
// ctest-labels: kinds
#include <gtest/gtest.h>

#include <random>

#include "carving/rawvolumeitem.h"
#include "fs/fat/fatitem.h"
#include "tests/carving/carvedocs_support.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatkinds_test {
using namespace fatfixture;

constexpr int64_t kCluster = 2048;

// How a deleted file lies: its second half moved past a run of free clusters of random bytes (its read runs
// into them), or its clusters exact; read as one free run, or with a live file's cluster between its halves.
struct TVariant {
  const char* Prefix;  // of its 8.3 name; a deleted entry keeps all but the first letter
  bool SteppedOver;
  bool OtherBytes;
};
constexpr TVariant kVariants[] = {{"XFE", false, false}, {"XFO", false, true}, {"XSE", true, false}, {"XSO", true, true}};

// The FAT16 image as the user's card: a 16 MiB volume (mkfs.fat -F 16 -s 4), each file copied with mcopy and a
// small live file after it, its chain rewritten, then the file deleted with mdel.
class TKindCard {
public:
  TKindCard() {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "convert"})
      if (!fatfixture::HaveTool(tool)) {
        Why = std::string("tool not installed: ") + tool;
        return;
      }
    Files["TIF"] = Made("a.tif", {"convert", "-seed", "7", "-size", "160x160", "plasma:fractal", "-depth", "8", "-compress", "lzw"});
    Files["PSD"] = Made("a.psd", {"convert", "-seed", "7", "-size", "120x120", "plasma:fractal", "-depth", "8"});
    Files["ICO"] = Made("a.ico", {"convert", "-seed", "7", "-size", "256x256", "plasma:fractal", "-depth", "8", "-define",
                                  "icon:auto-resize=256"});
    int rc = -1;
    RunCapture({Python3(), SourceDir() + "/tests/support/compoundfile.py", Dir / "a.doc", "5", "60000"}, &rc);
    Files["DOC"] = rc == 0 ? TTempDir::ReadFile(Dir / "a.doc") : std::string();
    Files["TXT"] = TextBlob(93481, 7);
    for (const auto& [ext, bytes] : Files)
      if (bytes.size() < 8 * kCluster) {
        Why = "the " + ext + " file was not made";
        return;
      }
    Image = MakeFat(Dir, "kinds.img", 16, 16 << 20, {"-s", "4"});
    if (Image.empty()) {
      Why = "mkfs.fat failed";
      return;
    }
    for (const auto& [ext, bytes] : Files)
      for (const TVariant& v : kVariants)
        if (!Put(Dir, Image, "::/" + Name(v, ext), bytes) || !Put(Dir, Image, "::/" + LiveName(v, ext), std::string(100, 'L'))) {
          Why = "mcopy failed";
          return;
        }
    if (!Relocate()) {
      Why = "the chains could not be rewritten";
      return;
    }
    for (const auto& [ext, bytes] : Files)
      for (const TVariant& v : kVariants)
        if (!Del(Image, "::/" + Name(v, ext))) Why = "mdel failed";
  }

  static std::string Name(const TVariant& v, const std::string& ext) { return std::string(v.Prefix) + "." + ext; }
  static std::string LiveName(const TVariant& v, const std::string& ext) { return std::string(v.Prefix) + ext + ".BIN"; }

  TTempDir Dir;
  std::string Image;
  std::string Why;
  std::map<std::string, std::string> Files;

private:
  static std::string SourceDir() {
    const char* s = std::getenv("KV_SOURCE_DIR");
    return s ? s : ".";
  }
  std::string Made(const std::string& name, std::vector<std::string> args) {
    args.push_back(Dir / name);
    return Run(args) == 0 ? TTempDir::ReadFile(Dir / name) : std::string();
  }

  // The volume's table and root folder, read and written in place.
  struct TFat16 {
    std::fstream F;
    int64_t FatOfs = 0, FatBytes = 0, Fats = 0, RootOfs = 0, RootEntries = 0, DataOfs = 0;
    explicit TFat16(const std::string& img) : F(img, std::ios::in | std::ios::out | std::ios::binary) {
      uint8_t b[512];
      F.read(reinterpret_cast<char*>(b), 512);
      FatOfs = int64_t(LE16(b + 14)) * 512;
      FatBytes = int64_t(LE16(b + 22)) * 512;
      Fats = b[16];
      RootOfs = FatOfs + Fats * FatBytes;
      RootEntries = LE16(b + 17);
      DataOfs = RootOfs + RootEntries * 32;
    }
    int64_t Of(uint32_t c) const { return DataOfs + (int64_t(c) - 2) * kCluster; }
    void Link(uint32_t c, uint16_t next) {
      for (int64_t k = 0; k < Fats; ++k) F.seekp(FatOfs + k * FatBytes + 2 * c).write(reinterpret_cast<const char*>(&next), 2);
    }
    void Write(uint32_t c, std::string bytes) {
      bytes.resize(kCluster, '\0');
      F.seekp(Of(c)).write(bytes.data(), kCluster);
    }
    std::string Read(uint32_t c) {
      std::string bytes(kCluster, '\0');
      F.seekg(Of(c)).read(bytes.data(), kCluster);
      return bytes;
    }
    // The root entry of an 8.3 name: its offset, first cluster and size.
    bool Entry(const std::string& name, int64_t& at, uint32_t& first, uint32_t& size) {
      const size_t dot = name.find('.');
      std::string name11 = name.substr(0, dot);
      name11.resize(8, ' ');
      name11 += name.substr(dot + 1);
      name11.resize(11, ' ');
      for (int64_t i = 0; i < RootEntries; ++i) {
        uint8_t e[32];
        F.seekg(RootOfs + 32 * i).read(reinterpret_cast<char*>(e), 32);
        if (std::memcmp(e, name11.data(), 11) != 0) continue;
        at = RootOfs + 32 * i;
        first = LE16(e + 26);
        size = LE32(e + 28);
        return true;
      }
      return false;
    }
  };

  bool Relocate() {
    TFat16 fat(Image);
    if (!fat.F) return false;
    // Moved halves go past every file copied.
    uint32_t spare = 0;
    for (const auto& [ext, bytes] : Files)
      for (const TVariant& v : kVariants) {
        int64_t at = 0;
        uint32_t first = 0, size = 0;
        if (!fat.Entry(LiveName(v, ext), at, first, size)) return false;
        spare = std::max(spare, first + 8);
      }
    for (const auto& [ext, bytes] : Files) {
      const uint32_t n = uint32_t((bytes.size() + kCluster - 1) / kCluster), h = n / 2;
      // The same other bytes for both reads that meet them: the free run and the stepped-over read give the
      // same bytes.
      std::mt19937 rng(n);
      std::vector<std::string> noise(n - h, std::string(kCluster, '\0'));
      for (std::string& c : noise)
        for (char& b : c) b = char(rng());
      for (const TVariant& v : kVariants) {
        int64_t at = 0, liveAt = 0;
        uint32_t s = 0, size = 0, live = 0, liveSize = 0;
        if (!fat.Entry(Name(v, ext), at, s, size) || !fat.Entry(LiveName(v, ext), liveAt, live, liveSize) || live != s + n)
          return false;
        // Where the clusters after the first half are read from, and where the second half lies now.
        const uint32_t after = v.SteppedOver ? s + h + 1 : s + h;
        const uint32_t second = v.OtherBytes ? spare : after;
        if (v.OtherBytes) spare += n - h;
        if (!v.SteppedOver && !v.OtherBytes) continue;
        if (v.SteppedOver) {
          // The live file takes the cluster between the halves.
          const std::string liveBytes = fat.Read(live);
          fat.Write(s + h, liveBytes);
          fat.Link(s + h, 0xFFFF);
          const uint16_t first16 = uint16_t(s + h);
          fat.F.seekp(liveAt + 26).write(reinterpret_cast<const char*>(&first16), 2);
        }
        for (uint32_t k = 0; k < n - h; ++k) fat.Write(second + k, bytes.substr(size_t(h + k) * kCluster, kCluster));
        fat.Link(s + h - 1, uint16_t(second));
        for (uint32_t k = 0; k + 1 < n - h; ++k) fat.Link(second + k, uint16_t(second + k + 1));
        fat.Link(second + n - h - 1, 0xFFFF);
        if (v.OtherBytes)
          for (uint32_t k = 0; k < n - h; ++k) {
            fat.Write(after + k, noise[k]);
            fat.Link(after + k, 0);
          }
      }
    }
    return bool(fat.F);
  }
};

// The deleted-files scan through the engine, as scan_image --scan deleted runs it.
struct TDeletedScan {
  TImageDisk Disk;
  TRecovery Engine;
  std::map<std::string, TVolumeItem*> ByName;  // deleted files by name
  explicit TDeletedScan(const std::string& img) : Disk(img) {
    RegisterAllReaders();
    if (!Engine.setDisk(&Disk)) return;
    Engine.FScanType = TScanType::scanDeletedFiles;
    Engine.doScan();
    for (const auto& [path, item] : Tree(Engine.FRootItem))
      if (item->isDeleted() && !item->isContainer() && dynamic_cast<TFATVolumeItem*>(item)) ByName[item->getName()] = item;
  }
  ~TDeletedScan() { Engine.setDisk(nullptr); }
};

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
}

class FatKinds : public FatTest {
protected:
  static void SetUpTestSuite() { Card = new TKindCard(); }
  static void TearDownTestSuite() {
    delete Card;
    Card = nullptr;
  }
  static TKindCard* Card;
};
TKindCard* FatKinds::Card = nullptr;

TEST_F(FatKinds, EachReadIsJudgedByItsNamesKindAlikeOnEveryPathAndAsTheContentSearchJudgesIt) {
  if (!Card->Why.empty()) GTEST_SKIP() << Card->Why;
  TDeletedScan scan(Card->Image);
  // What each read gave and whether it was told, by extension and variant.
  std::map<std::string, std::map<std::string, std::pair<std::string, bool>>> reads;
  for (const auto& [ext, original] : Card->Files)
    for (const TVariant& v : kVariants) {
      const std::string listed = "_" + TKindCard::Name(v, ext).substr(1);
      SCOPED_TRACE(listed);
      ASSERT_TRUE(scan.ByName.count(listed)) << "not listed";
      TVolumeItem* item = scan.ByName.at(listed);
      const std::string bytes = ItemData(item);
      reads[ext][v.Prefix] = {bytes, Told(item)};
      if (v.OtherBytes) {
        EXPECT_NE(Sha256(bytes), Sha256(original)) << "its read runs into other bytes";
        EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole";
        EXPECT_EQ(item->doubtReason(), TDoubtReason::KindMismatch);
      } else {
        EXPECT_EQ(Sha256(bytes), Sha256(original)) << "its read steps over the live cluster";
        EXPECT_FALSE(Told(item)) << "exact, but told";
      }
    }
  // The same bytes get the same verdict on either path.
  for (const auto& [ext, byVariant] : reads) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(byVariant.at("XFE"), byVariant.at("XSE"));
    EXPECT_EQ(byVariant.at("XFO"), byVariant.at("XSO"));
  }

  // The content search over the same bytes, each planted at a cluster's start among random bytes, hands
  // over the same bytes whole and untold where the deleted scan does, and never where it tells them: it tells
  // the file, or (a text, which has no size of its own) lists it only up to where its bytes stop being text.
  for (const bool texts : {false, true}) {
    SCOPED_TRACE(texts ? "texts" : "the other kinds");
    std::vector<std::pair<int64_t, std::string>> plants;
    std::map<int64_t, std::pair<std::string, const std::pair<std::string, bool>*>> planted;
    int64_t at = 64 * kCluster;
    for (const auto& [ext, byVariant] : reads) {
      if ((ext == "TXT") != texts) continue;
      for (const char* prefix : {"XFE", "XFO"}) {
        const std::string& bytes = byVariant.at(prefix).first;
        plants.push_back({at, bytes + std::string(size_t(kCluster - int64_t(bytes.size()) % kCluster), '\0')});
        planted[at] = {ext + " " + prefix, &byVariant.at(prefix)};
        at += (int64_t(bytes.size()) / kCluster + 4) * kCluster;
      }
    }
    carvedocs::TCarveScan carve(at + 16 * kCluster, plants);
    // As the program searches by default (no pre-match); texts only where asked for, and apart: the text
    // search takes runs of a picture's smooth pixels for text.
    carve.Run(texts ? TRecoveryOption::textDetection : 0, false, texts ? "text/*" : "");
    std::map<int64_t, TRawVolumeItem*> found;
    for (const auto& [path, item] : Tree(carve.Engine->FRootItem))
      if (auto* raw = dynamic_cast<TRawVolumeItem*>(item)) found[raw->StartOffset] = raw;
    for (const auto& [start, row] : planted) {
      SCOPED_TRACE(row.first);
      ASSERT_TRUE(found.count(start)) << "not found by its content";
      TRawVolumeItem* item = found.at(start);
      const auto& [bytes, told] = *row.second;
      const bool whole = !Told(item) && item->getSize() == int64_t(bytes.size());
      EXPECT_EQ(whole, !told) << "the content search judges the same bytes otherwise";
      if (whole) EXPECT_EQ(Sha256(ItemData(item)), Sha256(bytes));
    }
  }
}

}  // namespace fatkinds_test
