// ctest-labels: iso9660
// A file saved from a disc keeps the time its record holds, not the time of the save: files whose times
// were set before xorriso wrote them, saved from the mounted disc one by one and with their folder, and
// from the records a lost-file scan finds where the descriptors are gone. The bytes are those the disc
// holds (icat's).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "fs/iso9660/isovolume.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/tempdir.h"

namespace savedtimes_test {

namespace fs = std::filesystem;

struct TFile {
  const char* Path;
  time_t Modified;
  std::string Bytes;
};

// Files of three kinds of times: an old one, one of this century, one with seconds that are not even.
const std::vector<TFile>& Files() {
  static const std::vector<TFile> files = {
      {"OLD.TXT", 631152000, "written in 1990\n"},                   // 1990-01-01 00:00:00 UTC
      {"photos/IMG_0001.JPG", 1500000000, std::string(5000, 'j')},  // 2017-07-14 02:40:00 UTC
      {"photos/deep/NOTE.TXT", 1234567891, "odd seconds\n"},        // 2009-02-13 23:31:31 UTC
  };
  return files;
}

// The disc and, beside it, the same disc with its volume descriptors gone: made once for the program.
class IsoSavedTimes : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTool("xorriso")) return;
    Shared = new TTempDir;
    const std::string source = *Shared / "src";
    for (const TFile& f : Files()) {
      const std::string path = source + "/" + f.Path;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << f.Bytes;
      const timespec times[2] = {{f.Modified, 0}, {f.Modified, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    const std::string image = *Shared / "disc.iso";
    int code = -1;
    RunCapture({"xorriso", "-as", "mkisofs", "-J", "-V", "TIMES", "-o", image, source}, &code);
    if (code != 0) return;
    Image = image;
    std::string bytes = ReadWholeFile(image);
    for (size_t s = 16; s < 20 && (s + 1) * 2048 <= bytes.size(); ++s) std::memset(bytes.data() + s * 2048, 0, 2048);
    NoDescriptors = *Shared / "nodesc.iso";
    std::ofstream(NoDescriptors, std::ios::binary) << bytes;
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }
  static inline TTempDir* Shared = nullptr;
  static inline std::string Image, NoDescriptors;
};

// Every file below folder by its path from there.
void FilesBelow(TVolumeItem* folder, const std::string& prefix, std::map<std::string, TVolumeItem*>& out) {
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    const std::string path = prefix.empty() ? child->getName() : prefix + "/" + child->getName();
    if (child->isContainer())
      FilesBelow(child, path, out);
    else
      out[path] = child;
  }
}

// path ends with the folders and name of tail.
bool EndsWithPath(const std::string& path, const std::string& tail) {
  return path == tail || (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
                          path[path.size() - tail.size() - 1] == '/');
}

time_t ModifiedOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

TEST_F(IsoSavedTimes, SavedFilesKeepTheTimeTheDiscHolds) {
  if (Image.empty()) GTEST_SKIP() << "xorriso not available or failed";
  EnsureTestLogger();
  RegisterAllReaders();
  std::map<std::string, std::string> icat;
  if (HaveTool("fls") && HaveTool("icat"))
    for (const auto& [path, entry] : FlsTree({"fls", "-r", "-f", "iso9660", Image}))
      if (!entry.dir) icat[path] = Sha256Hex(RunCapture({"icat", "-f", "iso9660", Image, std::to_string(entry.inode)}));

  enum class TFrom { Mounted, LostFiles };
  const struct {
    const char* What;
    TFrom From;
    bool OneByOne;  // else the whole tree in one save
  } rows[] = {
      {"the mounted disc, each file saved alone", TFrom::Mounted, true},
      {"the mounted disc, saved with its folders", TFrom::Mounted, false},
      {"the records a lost-file scan finds without descriptors", TFrom::LostFiles, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    TTempDir out;
    std::unique_ptr<TImageDisk> disk;
    std::unique_ptr<TISOVolume> volume;
    std::unique_ptr<TRecovery> engine;
    std::map<std::string, TVolumeItem*> files;
    TVolumeItem* top = nullptr;
    if (row.From == TFrom::Mounted) {
      disk = std::make_unique<TImageDisk>(Image);
      disk->open(false);
      volume = std::make_unique<TISOVolume>(disk.get(), nullptr);
      ASSERT_TRUE(volume->mount(true));
      top = volume->getRootItem();
      FilesBelow(top, "", files);
    } else {
      disk = std::make_unique<TImageDisk>(NoDescriptors);
      engine = std::make_unique<TRecovery>();
      ASSERT_TRUE(engine->setDisk(disk.get()));
      engine->FEnabledFileSystems |= FsBit(TFileSystemType::ISO);
      engine->FScanType = TScanType::scanLostFiles;
      engine->doScan();
      // The rebuilt Joliet tree, wherever the scan hung its root.
      std::map<std::string, TVolumeItem*> all;
      FilesBelow(engine->FRootItem, "", all);
      for (const auto& [path, item] : all)
        for (const TFile& f : Files())
          if (EndsWithPath(path, f.Path)) files[f.Path] = item;
    }
    for (const TFile& f : Files()) {
      SCOPED_TRACE(f.Path);
      ASSERT_EQ(files.count(f.Path), 1u) << "listed";
      EXPECT_EQ(files.at(f.Path)->getModifiedTime(), uint32_t(f.Modified)) << "the time the record holds";
    }
    std::map<std::string, std::string> saved;
    if (row.OneByOne) {
      for (const TFile& f : Files()) {
        const std::string folder = out / fs::path(f.Path).filename().string() + ".d";
        const TSaveInto save(folder, {files.at(f.Path)});
        EXPECT_TRUE(save.Params.FFailures.empty());
        saved[f.Path] = folder + "/" + fs::path(f.Path).filename().string();
      }
    } else {
      const TSaveInto save(out / "tree", {top});
      EXPECT_TRUE(save.Params.FFailures.empty());
      for (const auto& entry : fs::recursive_directory_iterator(out / "tree"))
        for (const TFile& f : Files())
          if (entry.is_regular_file() && EndsWithPath(entry.path().string(), f.Path)) saved[f.Path] = entry.path().string();
    }
    for (const TFile& f : Files()) {
      SCOPED_TRACE(f.Path);
      const std::string bytes = ReadWholeFile(saved[f.Path]);
      EXPECT_EQ(Sha256Hex(bytes), Sha256Hex(f.Bytes));
      if (icat.count("/" + std::string(f.Path))) EXPECT_EQ(Sha256Hex(bytes), icat.at("/" + std::string(f.Path)));
      EXPECT_EQ(ModifiedOf(saved[f.Path]), f.Modified) << "the saved file keeps the disc's time";
    }
    if (volume) delete volume->getRootItem();
    if (engine) engine->setDisk(nullptr);
  }
}

}  // namespace savedtimes_test
