// ctest-labels: ui-walk
// An ext2 volume whose folder of photos was removed: the lost-files scan with the signature search finds
// the photos by their content, and those whose blocks lie in two runs (their indirect block between, and
// cleared) are carved with another block's bytes in them. The table shows them possibly damaged, readable
// at the type column's width, and the save's finished message names each with the reason: its structure
// breaks before its end. A file of a kind whose format gives no end is told "size not known" the same ways.
#include <filesystem>
#include <fstream>

#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"
#include "tests/ui/walk/walkdriver.h"

namespace carvedtold_test {
using namespace walk;

struct TPhotoVolume {
  TMadeImage Image;
  std::vector<std::string> Told;  // names the carving gives the photos in two runs
};

std::string NoisePhoto(const TTempDir& dir, int width, int height, uint32_t seed) {
  return CjpegPhoto(dir, "walk-photo", width, height, GradientNoise(width, height, seed, 2, 25), 92);
}

// Four photos: two under 48 KiB, two above (their twelfth block is followed by the indirect block); made
// from a folder by mke2fs and removed with debugfs, the larger ones' indirect blocks then taken by another
// file's bytes: the search cannot step over them (it steps over a map block left as zeros), and those
// photos break there.
TPhotoVolume MakePhotoVolume(const TTempDir& dir) {
  TPhotoVolume v;
  for (const char* tool : {"mke2fs", "debugfs", "cjpeg"})
    if (!HaveTool(tool)) v.Image.Why = std::string("tool missing: ") + tool;
  if (!v.Image) return v;
  const int sizes[][2] = {{237, 173}, {262, 188}, {348, 242}, {422, 288}};
  std::filesystem::create_directories(dir / "walk-src/DCIM");
  std::vector<std::string> photos;
  for (int n = 0; n < 4; ++n) {
    photos.push_back(NoisePhoto(dir, sizes[n][0], sizes[n][1], uint32_t(n + 1)));
    if (photos.back().empty()) v.Image.Why = "cjpeg failed";
    dir.WriteFile("walk-src/DCIM/IMG_000" + std::to_string(n + 1) + ".JPG", photos.back());
  }
  v.Image.Path = dir / "walk-photos.img";
  if (!v.Image || !Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", dir / "walk-src", v.Image.Path, "8192"})) {
    if (v.Image) v.Image.Why = "mke2fs failed";
    return v;
  }
  for (int n = 1; n <= 4; ++n) {
    const std::string path = "/DCIM/IMG_000" + std::to_string(n) + ".JPG";
    const int64_t ind = Ext2IndirectBlock(v.Image.Path, path);
    if (!Run({"debugfs", "-w", "-R", "rm " + path, v.Image.Path})) v.Image.Why = "debugfs failed";
    std::fstream image(v.Image.Path, std::ios::in | std::ios::out | std::ios::binary);
    std::string other(4096, '\0');
    uint32_t x = 0x9E3779B9u * uint32_t(n);
    for (char& c : other) c = char((x = x * 1664525u + 1013904223u) >> 24);
    if (ind > 0 && !(image.seekp(ind * 4096) && image.write(other.data(), 4096))) v.Image.Why = "no indirect block overwritten";
  }
  const std::string bytes = TTempDir::ReadFile(v.Image.Path);
  for (const std::string& photo : photos) {
    const size_t at = bytes.find(photo.substr(0, 4096));
    if (at == std::string::npos) {
      v.Image.Why = "a photo is not on the volume";
      continue;
    }
    // The carving names a file after its first 512-byte block.
    if (bytes.compare(at, photo.size(), photo) != 0) v.Told.push_back(std::to_string(at / 512) + ".jpg");
  }
  if (v.Told.size() != 2) v.Image.Why = "the photos above 48 KiB do not lie in two runs";
  return v;
}

class CarvedToldWalk : public WalkTest {};

TEST_F(CarvedToldWalk, PhotosCarvedWithOtherBytesAreToldInTheTableAndTheSave) {
  const TPhotoVolume v = MakePhotoVolume(Images);
  if (!v.Image) GTEST_SKIP() << v.Image.Why;
  const std::string saveFolder = Images / "saved";
  const std::string reason = Tr("other_savefail_doubt_structure");
  const std::string afterName = reason.substr(reason.find("{0}") + 3);
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(v.Image.Path));
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(OpenFolderListing(QString::fromStdString(v.Told.front())));
    for (const std::string& name : v.Told) {
      const int row = GridRow(QString::fromStdString(name));
      ASSERT_GE(row, 0) << name << " not listed";
      const std::string type = W().NewFileListGrid->model()->index(row, 2).data().toString().toStdString();
      EXPECT_NE(type.find(Tr("core_PossiblyDamaged")), std::string::npos) << name << " listed without its doubt: " << type;
      // Readable at the column's width as the program opens: the cell's text starts 5 pixels in.
      const int needed = 5 + W().NewFileListGrid->fontMetrics().horizontalAdvance(QString::fromStdString(type));
      EXPECT_GE(W().NewFileListGrid->columnWidth(2), needed) << type << " is cut off in the type column";
    }
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const std::string text = Fake.Asked.back().Text;
    for (const std::string& name : v.Told)
      EXPECT_NE(text.find(name + afterName), std::string::npos) << name << " not named with its reason: " << text;
  });
  ASSERT_EQ(Exit, 0);
}

// A MIDI song found by its signature alone, on a disk that holds nothing else: it is listed up to the
// disk's end, its size not known, and the save's message says so beside its name.
TEST_F(CarvedToldWalk, AFileWhoseFormatGivesNoEndIsToldSizeNotKnown) {
  std::string disk(2 << 20, '\0');
  const std::string song = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x04\0\xFF\x2F\0", 26);
  disk.replace(64 * 1024, song.size(), song);
  const std::string image = Images.WriteFile("walk-song.img", disk);
  const std::string name = std::to_string(64 * 1024 / 512) + ".mid";
  const std::string reason = Tr("other_savefail_doubt_sizenotknown");
  const std::string afterName = reason.substr(reason.find("{0}") + 3);
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image));
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(OpenFolderListing(QString::fromStdString(name)));
    const int row = GridRow(QString::fromStdString(name));
    ASSERT_GE(row, 0);
    const std::string type = W().NewFileListGrid->model()->index(row, 2).data().toString().toStdString();
    EXPECT_EQ(type, "audio/mid, " + Tr("core_SizeNotKnown"));
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(Images / "saved-song"));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const std::string text = Fake.Asked.back().Text;
    EXPECT_NE(text.find(name + afterName), std::string::npos) << "not named with its reason: " << text;
  });
  ASSERT_EQ(Exit, 0);
}

}  // namespace carvedtold_test
