// ctest-labels: ntfs-n1
// The free-space clean-up of an NTFS volume that ntfs-3g mounts, as a person's stick is mounted: files deleted
// before it (small ones whose bytes their records keep, and larger ones) are listed by no deleted-files scan
// afterwards, since the clean-up's own small files take every free record, and the live files keep their bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/filedisk.h"

namespace cleanupnames_test {

// The names of the deleted files a deleted-files scan of the image lists.
std::set<std::string> DeletedNames(const std::string& img) {
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(img);
  TRecovery engine;
  std::set<std::string> out;
  if (!engine.setDisk(&disk)) return out;
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
  engine.doScan();
  std::function<void(TVolumeItem*)> walk = [&](TVolumeItem* item) {
    // Listed as the window lists a folder it opens.
    ListFolder(item);
    for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
      TVolumeItem* c = item->getChild(i, true);
      if (c->isDeleted()) out.insert(c->getName());
      if (c->isContainer()) walk(c);
    }
  };
  if (engine.FRootItem) walk(engine.FRootItem);
  engine.setDisk(nullptr);
  return out;
}

TEST(NTFSCleanup, TheNamesOfDeletedFilesGoWithTheirRecords) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g with FUSE (root)";
  for (const char* tool : {"mkntfs", "tsk_recover"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  TTempDir dir;
  const std::string img = dir / "clean.img";
  ASSERT_TRUE(MakeNTFSImage(img, 32));
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  std::map<std::string, std::string> live;
  std::set<std::string> deleted;
  {
    TNtfs3gMount mount(img, mnt);
    ASSERT_TRUE(mount.Mounted());
    mkdir((mnt + "/letters").c_str(), 0755);
    for (int i = 1; i <= 15; ++i) {
      // Every third one small enough to lie in its record.
      const std::string name = "letter" + std::to_string(i) + ".txt";
      ASSERT_TRUE(WriteNewFile(mnt + "/letters/" + name, RandomBytes(i % 3 == 0 ? 300 : 3000 * i, i)));
      deleted.insert(name);
    }
    for (int i = 1; i <= 5; ++i) {
      const std::string name = "keep" + std::to_string(i) + ".bin";
      live[name] = RandomBytes(5000 + 100 * i, 50 + i);
      ASSERT_TRUE(WriteNewFile(mnt + "/" + name, live[name]));
    }
    ASSERT_TRUE(mount.Finish());
  }
  {
    TNtfs3gMount mount(img, mnt);
    ASSERT_TRUE(mount.Mounted());
    for (const std::string& name : deleted) ASSERT_EQ(unlink((mnt + "/letters/" + name).c_str()), 0) << name;
    ASSERT_TRUE(mount.Finish());
  }
  const std::set<std::string> before = DeletedNames(img);
  for (const std::string& name : deleted) ASSERT_TRUE(before.count(name)) << name << " is not listed before the clean-up";

  {
    TNtfs3gMount mount(img, mnt);
    ASSERT_TRUE(mount.Mounted());
    TFileDisk volume(img, 512);
    volume.SetIsPhysical(false);
    volume.mountpoint = mnt;
    EnsureTestLogger();
    TRecovery engine;
    EXPECT_TRUE(engine.doCleanupDisk(&volume));
    EXPECT_TRUE(std::filesystem::is_empty(mnt + "/letters")) << "the clean-up left files behind";
    EXPECT_FALSE(std::filesystem::exists(mnt + "/cufiles")) << "the clean-up left its folder behind";
    ASSERT_TRUE(mount.Finish());
  }
  const std::set<std::string> after = DeletedNames(img);
  for (const std::string& name : deleted) EXPECT_FALSE(after.count(name)) << name << " is still listed by its name";
  const std::map<std::string, std::string> files = AllocatedFiles(img);
  for (const auto& [name, bytes] : live) {
    ASSERT_TRUE(files.count(name)) << name;
    EXPECT_EQ(Sha256Hex(files.at(name)), Sha256Hex(bytes)) << name;
  }
}

}  // namespace cleanupnames_test
