// ctest-labels: exfat;ntfs;fat
// A file wiped through its mounted volume, as the Wipe scenario wipes chosen files, on volumes the systems'
// own drivers keep (the exFAT FUSE driver on a loop device, ntfs-3g, the kernel's vfat or fusefat): its
// bytes are gone from the disk. Where the file system keeps a removed file's name among its folder's
// entries (exFAT, FAT32, whose short entry loses its first letter), The Sleuth Kit and
// the program's own deleted-files scan find the name, and the wipe's end names the file so; where it does
// not (NTFS), neither finds it and nothing is told. A file beside it keeps its bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/osvolume.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/support/filedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/wipecheck.h"

namespace wipednames_test {

constexpr const char* kWiped = "holiday_9.jpg";
constexpr const char* kKept = "keep.txt";

// A volume a driver keeps mounted: the folder, the device it writes (read by the program as the disk behind
// the folder), and the image once it is unmounted.
class TDriverVolume {
public:
  virtual ~TDriverVolume() = default;
  virtual std::string why() const = 0;
  virtual std::string folder() const = 0;
  virtual std::string device() const = 0;
  virtual std::string image() const = 0;
  virtual bool finish() = 0;
  // fls's options for the image's kind.
  virtual std::vector<std::string> tskKind() const = 0;
};

class TExFATDriver : public TDriverVolume {
public:
  explicit TExFATDriver(const TTempDir& temp) : FVolume(temp, "exfat.img", 16 << 20, "4K", "KVWIPE") {}
  std::string why() const override { return FVolume.Why(); }
  std::string folder() const override { return FVolume.Path(""); }
  std::string device() const override { return FVolume.Loop(); }
  std::string image() const override { return FVolume.Image(); }
  bool finish() override { return FVolume.Finish(); }
  std::vector<std::string> tskKind() const override { return {"-f", "exfat"}; }

private:
  TExFATFuseVolume FVolume;
};

class TNtfsDriver : public TDriverVolume {
public:
  explicit TNtfsDriver(const TTempDir& temp) : FImage(temp / "ntfs.img"), FDir(temp / "ntfs.mnt") {
    if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      FWhy = "ntfs-3g needs root and /dev/fuse";
      return;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g"})
      if (!HaveTool(tool)) FWhy = std::string(tool) + " is not available";
    if (!FWhy.empty()) return;
    { std::ofstream(FImage, std::ios::binary); }
    int rc = -1;
    if (truncate(FImage.c_str(), 16 << 20) == 0) RunCapture({"mkntfs", "-F", "-Q", "-q", "-c", "4096", FImage}, &rc);
    if (rc != 0) {
      FWhy = "mkntfs failed";
      return;
    }
    std::filesystem::create_directories(FDir);
    if (!FMount.Start({"ntfs-3g", "-o", "no_detach", FImage, FDir}, FDir)) FWhy = "ntfs-3g did not mount";
  }
  std::string why() const override { return FWhy; }
  std::string folder() const override { return FDir + "/"; }
  std::string device() const override { return FImage; }
  std::string image() const override { return FImage; }
  bool finish() override { return FMount.Finish(); }
  std::vector<std::string> tskKind() const override { return {"-f", "ntfs"}; }

private:
  std::string FImage, FDir, FWhy;
  TFuseMount FMount;
};

// FAT32 made by mkfs.fat and mounted by the kernel's vfat driver over a loop device, or where the kernel has
// none, by the FAT FUSE driver (fusefat): a removed file keeps its entries, with the first byte of its name
// marked.
class TFat32Driver : public TDriverVolume {
public:
  explicit TFat32Driver(const TTempDir& temp) : FImage(temp / "fat32.img"), FDir(temp / "fat32.mnt") {
    if (getuid() != 0) {
      FWhy = "mounting an image needs root";
      return;
    }
    if (!HaveTool("mkfs.fat")) {
      FWhy = "mkfs.fat is not available";
      return;
    }
    int rc = -1;
    RunCapture({"mkfs.fat", "-F", "32", "-s", "8", "-n", "KVWIPE", "-C", FImage, "40960"}, &rc);
    if (rc != 0) {
      FWhy = "mkfs.fat failed";
      return;
    }
    std::filesystem::create_directories(FDir);
    if (HaveTool("mount")) RunCapture({"mount", "-t", "vfat", "-o", "loop", FImage, FDir}, &rc);
    FKernel = rc == 0;
    if (FKernel) return;
    if (!HaveTool("fusefat") || access("/dev/fuse", R_OK | W_OK) != 0)
      FWhy = "neither the kernel's vfat nor fusefat can mount the image here";
    else if (!FFuse.Start({"fusefat", "-f", "-o", "rw+", FImage, FDir}, FDir))
      FWhy = "fusefat did not mount";
  }
  ~TFat32Driver() override { finish(); }
  std::string why() const override { return FWhy; }
  std::string folder() const override { return FDir + "/"; }
  std::string device() const override { return FImage; }
  std::string image() const override { return FImage; }
  bool finish() override {
    if (!FKernel) return FFuse.Finish();
    int rc = -1;
    RunCapture({"umount", FDir}, &rc);
    FKernel = rc != 0;
    return !FKernel;
  }
  std::vector<std::string> tskKind() const override { return {"-f", "fat32"}; }

private:
  std::string FImage, FDir, FWhy;
  bool FKernel = false;
  TFuseMount FFuse;
};

struct TWipedNameCase {
  const char* What;
  std::function<std::unique_ptr<TDriverVolume>(const TTempDir&)> Make;
  // The file system keeps a removed file's name in its folder's entries.
  bool NameStays;
  // The file's name: on FAT32 an 8.3 name, which has a short entry only, whose first letter the removal marks.
  const char* Name = kWiped;
  // Whether the name stays is the driver's doing (the kernel's vfat or fusefat rename in place or not): what
  // the end says must then be what the peer tool and the program's own scan find.
  bool DriverDecides = false;
};

// A name as a removed entry lists it: whole, or all but its first letter (a FAT short entry).
bool ListedAs(const std::string& listed, const std::string& name) {
  return listed == name || (listed.size() == name.size() && listed.size() > 1 && listed.compare(1, std::string::npos, name, 1) == 0);
}

void PrintTo(const TWipedNameCase& c, std::ostream* os) { *os << c.What; }

// Whether a deleted item of that name lies anywhere below the folder.
bool ListsDeleted(TVolumeItem* folder, const std::string& name, int depth = 0) {
  if (!folder || depth > 16) return false;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child->isDeleted() && ListedAs(child->getName(), name)) return true;
    if (child->isContainer() && ListsDeleted(child, name, depth + 1)) return true;
  }
  return false;
}

class WipedNames : public ::testing::TestWithParam<TWipedNameCase> {};

TEST_P(WipedNames, AWipedFilesNameIsGoneOrTheEndSaysItStays) {
  const TWipedNameCase& c = GetParam();
  const std::string wipedName = c.Name;
  if (!HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit is not available";
  EnsureTestLogger();
  RegisterAllReaders();
  TTempDir temp;
  std::unique_ptr<TDriverVolume> volume = c.Make(temp);
  if (!volume->why().empty()) GTEST_SKIP() << volume->why();
  const std::string photo = SeededBytes(30000, 9), kept = SeededBytes(7000, 10);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{wipedName, photo}, {kKept, kept}}) {
    std::ofstream out(volume->folder() + name, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
  }

  // The Wipe scenario: the volume through its mount point, the device behind it read by the program.
  std::string mount = volume->folder();
  while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  TFileDisk device(volume->device(), 512);
  device.mountpoint = mount;
  bool endSaysStays = false;
  {
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&device));
    engine.openDiskAsOSVolume(true);
    ASSERT_NE(engine.FRootItem, nullptr);
    engine.FRootItem->addChildren(0, 0);
    TVolumeItem* item = nullptr;
    for (uint32_t i = 0; i < engine.FRootItem->getChildCount(true); ++i)
      if (engine.FRootItem->getChild(i, true)->getName() == wipedName) item = engine.FRootItem->getChild(i, true);
    ASSERT_NE(item, nullptr);
    TVolumeItemList list;
    list.PushBack(item);
    engine.doWipe(list);
    const TWipeParams& p = *engine.FWipeParams;
    EXPECT_EQ(p.FFilesWiped, 1);
    endSaysStays = p.FNamesLeftCount > 0;
    if (!c.DriverDecides) EXPECT_EQ(p.FNamesLeftCount, c.NameStays ? 1 : 0) << "the end does not say what stays";
    if (endSaysStays) {
      EXPECT_EQ(p.FNamesLeft, std::vector<std::string>{mount + "/" + wipedName});
    }
    engine.setDisk(nullptr);
  }
  ASSERT_TRUE(volume->finish());

  const std::string bytes = ReadWholeFile(volume->image());
  EXPECT_FALSE(AnyPieceIn(bytes, photo)) << "the file's bytes are left";
  EXPECT_TRUE(AnyPieceIn(bytes, kept)) << "the file beside it lost its bytes";
  // What the peer tool finds of its name is what the end said.
  std::vector<std::string> fls = {"fls", "-r", "-d"};
  for (const std::string& option : volume->tskKind()) fls.push_back(option);
  fls.push_back(volume->image());
  const bool stays = c.DriverDecides ? endSaysStays : c.NameStays;
  EXPECT_EQ(RunCapture(fls).find(wipedName.substr(1)) != std::string::npos, stays) << RunCapture(fls);
  // And so does the program's own deleted-files scan.
  TImageDisk disk(volume->image());
  TRecovery scan;
  ASSERT_TRUE(scan.setDisk(&disk));
  scan.FScanType = TScanType::scanDeletedFiles;
  scan.doScan();
  EXPECT_EQ(ListsDeleted(scan.FRootItem, wipedName), stays);
  scan.setDisk(nullptr);
}

const TWipedNameCase kCases[] = {
    {"ExFAT", [](const TTempDir& t) -> std::unique_ptr<TDriverVolume> { return std::make_unique<TExFATDriver>(t); }, true},
    {"Ntfs", [](const TTempDir& t) -> std::unique_ptr<TDriverVolume> { return std::make_unique<TNtfsDriver>(t); }, false},
    {"Fat32", [](const TTempDir& t) -> std::unique_ptr<TDriverVolume> { return std::make_unique<TFat32Driver>(t); }, true, "HOLIDAY9.JPG", true},
};

INSTANTIATE_TEST_SUITE_P(Volumes, WipedNames, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace wipednames_test
