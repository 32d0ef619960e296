// ctest-labels: fat;exfat;ext2;ntfs
// A file's times as its volume holds them, shown and saved right in any season: FAT and exFAT without an
// offset hold the local time of the day they were written, NTFS, ext2 and exFAT with an offset hold UTC.
// Each date is converted with the offset in force at that date, so a summer file read in winter (and a
// winter file read in summer) is neither shown nor saved an hour off. Volumes made by the file systems'
// own tools in two zones, read with the program started (faked) in winter and in summer.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../exfat/exfat_fixture.h"
#include "core/timestamps.h"
#include "engine/params.h"
#include "engine/recoverymounter.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/zonescope.h"

namespace filetimes_test {

struct TZone {
  const char* Name;
  int WinterHours, SummerHours;  // east of UTC
};
const TZone kZones[] = {{"Europe/Berlin", 1, 2}, {"America/New_York", -5, -4}};

// Both files are written at 15:30:02 by the clock on the wall.
struct TFileDate {
  const char* Name;
  uint32_t WallAsUtc;  // the wall-clock fields read as UTC
  uint32_t DosStamp;   // the same fields as a DOS date and time
  const char* Shown;   // as the C locale shows them
  bool Summer;
};
const TFileDate kFiles[] = {{"winter.txt", 1483284602u, 0x4A217BC1u, "01/01/17 15:30:02", false},
                            {"summer.txt", 1498923002u, 0x4AE17BC1u, "07/01/17 15:30:02", true}};

uint32_t UtcIn(const TZone& zone, const TFileDate& file) {
  return file.WallAsUtc - 3600u * static_cast<uint32_t>(file.Summer ? zone.SummerHours : zone.WinterHours);
}

struct TImage {
  std::string Kind, Path, Why;
};

// The two files written by the host in the zone in force (TZ), with their modification times.
std::string HostFiles(const TTempDir& dir, const TZone& zone) {
  const std::string folder = dir / (std::string("files-") + zone.Name[0]);
  std::filesystem::create_directories(folder);
  for (const TFileDate& f : kFiles) {
    const std::string path = folder + "/" + f.Name;
    { std::ofstream(path) << "written " << f.Name << "\n"; }
    const struct timespec times[2] = {{static_cast<time_t>(UtcIn(zone, f)), 0}, {static_cast<time_t>(UtcIn(zone, f)), 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  return folder;
}

std::vector<TImage> MakeImages(const TTempDir& dir, const TZone& zone) {
  const std::string files = HostFiles(dir, zone);
  const std::string tag = std::string("-") + zone.Name[0] + ".img";
  std::vector<TImage> images;
  int rc = -1;

  TImage fat{"FAT", dir / ("fat" + tag), ""};
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) {
    fat.Why = "mkfs.fat or mcopy missing";
  } else {
    RunCapture({"mkfs.fat", "-F", "16", "-C", fat.Path, "16384"}, &rc);
    // mcopy writes the local time of the zone in force, as a camera or Windows does.
    for (const TFileDate& f : kFiles)
      if (rc == 0) RunCapture({"mcopy", "-m", "-i", fat.Path, files + "/" + f.Name, "::/"}, &rc);
    if (rc != 0) fat.Why = "mkfs.fat or mcopy failed";
  }
  images.push_back(fat);

  TImage ext2{"ext2", dir / ("ext2" + tag), ""};
  if (!HaveTool("mke2fs")) {
    ext2.Why = "mke2fs missing";
  } else {
    RunCapture({"mke2fs", "-q", "-F", "-t", "ext2", "-d", files, ext2.Path, "4096"}, &rc);
    if (rc != 0) ext2.Why = "mke2fs -d failed";
  }
  images.push_back(ext2);

  TImage ntfs{"NTFS", dir / ("ntfs" + tag), ""};
  if (!HaveTool("mkntfs") || !HaveTool("ntfscp")) {
    ntfs.Why = "mkntfs or ntfscp missing";
  } else {
    { std::ofstream(ntfs.Path, std::ios::binary | std::ios::trunc); }
    bool ok = truncate(ntfs.Path.c_str(), 8 << 20) == 0;
    if (ok) RunCapture({"mkntfs", "-F", "-Q", "-q", ntfs.Path}, &rc);
    ok = ok && rc == 0;
    // -t: the file's times go along.
    for (const TFileDate& f : kFiles)
      if (ok) RunCapture({"ntfscp", "-f", "-t", ntfs.Path, files + "/" + f.Name, f.Name}, &rc), ok = rc == 0;
    if (!ok) ntfs.Why = "mkntfs or ntfscp failed";
  }
  images.push_back(ntfs);

  // exFAT: the stamps without an offset hold the wall clock; those with one hold it with its offset.
  std::string ops = "[";
  for (const TFileDate& f : kFiles) {
    const int hours = f.Summer ? zone.SummerHours : zone.WinterHours;
    ops += "{\"op\":\"file\",\"path\":\"/" + std::string(f.Name) + "\",\"size\":100,\"seed\":1,\"stamp\":" +
           std::to_string(f.DosStamp) + ",\"utcoffset\":0},";
    ops += "{\"op\":\"file\",\"path\":\"/offset-" + std::string(f.Name) + "\",\"size\":100,\"seed\":2,\"stamp\":" +
           std::to_string(f.DosStamp) + ",\"utcoffset\":" + std::to_string(0x80 | ((hours * 4) & 0x7F)) + "},";
  }
  ops.back() = ']';
  const TExFATImage exfat = MakeExFATImage(dir, "exfat" + tag, 4 << 20, "4K", "", ops);
  images.push_back({"exFAT", exfat.path, exfat.error});
  return images;
}

std::map<std::string, TVolumeItem*> Items(TVolumeItem* root) {
  std::map<std::string, TVolumeItem*> out;
  root->addChildren(0, 0);
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) out[root->getChild(i, true)->getName()] = root->getChild(i, true);
  return out;
}

TEST(FileTimes, ShownAndSavedWithTheOffsetInForceAtEachDate) {
  RegisterAllReaders();
  Logger = new TLogger();
  Logger->Level = TLogLevel::ERROR;
  struct TLoggerGone {
    ~TLoggerGone() {
      delete Logger;
      Logger = nullptr;
    }
  } loggerGone;
  setenv("LC_ALL", "C", 1);
  TTempDir dir;
  const TDateTime starts[] = {UnixToDateTime(1484481600), UnixToDateTime(1500120000)};  // 2017-01-15, 2017-07-15
  for (const TZone& zone : kZones) {
    TZoneScope scope(zone.Name);
    for (const TImage& image : MakeImages(dir, zone)) {
      if (!image.Why.empty()) {
        ADD_FAILURE() << image.Kind << ": " << image.Why;
        continue;
      }
      TImageDisk disk(image.Path);
      TScanParams params(0);
      TRecoveryMounter mounter(&params);
      TVolume* mounted = nullptr;
      TFileSystemType kind = TFileSystemType::None;
      ASSERT_TRUE(mounter.automount(&disk, true, mounted, kind)) << image.Kind;
      std::unique_ptr<TVolume> owner(mounted);
      std::unique_ptr<TVolumeItem> root(mounted->getRootItem());
      std::map<std::string, TVolumeItem*> items = Items(root.get());
      for (const TDateTime start : starts) {
        InitTimeZoneBias(start);
        for (const TFileDate& f : kFiles)
          for (const std::string& name : {std::string(f.Name), "offset-" + std::string(f.Name)}) {
            if (!items.count(name) && name != f.Name) continue;
            SCOPED_TRACE(image.Kind + " " + zone.Name + ", started " + (start == starts[0] ? "in winter" : "in summer") +
                         ": " + name);
            ASSERT_TRUE(items.count(name)) << "not listed";
            TVolumeItem* item = items[name];
            const uint32_t utc = UtcIn(zone, f);
            EXPECT_EQ(item->getModifiedTime(), utc);
            EXPECT_EQ(DateTimeToDisplayStr(item->getModifiedTime()), f.Shown);
            const std::string target = dir / ("saved-" + image.Kind + "-" + name);
            { std::ofstream(target) << ReadAll(item); }
            item->PostSave(target);
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, static_cast<time_t>(utc)) << "saved with another modification time";
            std::filesystem::remove(target);
          }
      }
    }
  }
  unsetenv("LC_ALL");
}

}  // namespace filetimes_test
