// ctest-labels: ui-wizard
// The window's pictures: every name the window's code loads has a readable file among the shipped
// pictures; the strips, the commands and the result lists get them at the first activation; and a
// missing picture keeps its place in its list, so the pictures after it keep their numbers.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/gui/windowhelpers.h"
#include "tests/support/capture_sink.h"
#include "tests/support/regex.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/mainwindow/windowpictures.h"
#include "ui/views/systemimagelist.h"

namespace pictures_test {
namespace fs = std::filesystem;

// Picture names written in the window code: loader calls with a literal name, progress pictures, and
// the name tables of the main window.
std::set<std::string> PictureNamesInSources() {
  const TRegex loaderCall(R"re(\b(?:LoadPNG[1-6]|LoadPicture|LoadButtonPicture)\s*\(\s*[^,()]+,\s*"([^"]+)")re");
  const TRegex pictureName(R"re(PictureName\s*=\s*"([^"]+)")re");
  const TRegex quoted(R"re("([A-Za-z0-9_]+)")re");
  std::set<std::string> names;
  for (const char* dir : {"ui", "core/gui"}) {
    for (const auto& entry : fs::recursive_directory_iterator(KvSourceDir() + "/" + dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      const bool table = entry.path().filename() == "windowpictures.h";
      for (const TRegex* re : {&loaderCall, &pictureName, table ? &quoted : nullptr}) {
        if (!re) continue;
        for (const TRegexMatch& m : RegexFindAll(s, *re)) {
          const std::string name = m[1];
          // The tables also name the commands that show a picture.
          if (re == &quoted && name.rfind("Action", 0) == 0) continue;
          names.insert(name);
        }
      }
    }
  }
  return names;
}

TEST(WindowPictures, EveryNameInTheCodeHasAReadableFile) {
  const std::set<std::string> names = PictureNamesInSources();
  // The scan must see the tables and the loader calls, or it proves nothing.
  for (const char* expected : {"media_raid", "op_diskrefresh", "tb_emailrecovery", "foldersearch", "btn_forward",
                               "chooser_back", "cancel", "splashscreen", "raid", "warn", "opt_okbtn"})
    EXPECT_TRUE(names.count(expected)) << expected;
  for (const std::string& name : names) {
    const std::string file = KvSourceDir() + "/data/images/" + name + ".png";
    QImage image;
    EXPECT_TRUE(fs::exists(file)) << name << " has no picture file";
    EXPECT_TRUE(image.load(QString::fromStdString(file), "PNG") && !image.isNull()) << name << " cannot be read";
  }
}

TEST(WindowPictures, ListPicturesFitTheirLists) {
  auto sizeOf = [](const char* name) {
    QImage image(QString::fromStdString(KvSourceDir() + "/data/images/" + name + ".png"));
    return image.size();
  };
  for (const char* n : kMediaPictures) EXPECT_EQ(sizeOf(n), QSize(64, 64)) << n;
  for (const char* n : kScenarioPictures) EXPECT_EQ(sizeOf(n), QSize(64, 64)) << n;
  for (const char* n : kDiskToolPictures) EXPECT_EQ(sizeOf(n), QSize(64, 64)) << n;
  for (const char* n : kVolumeTypePictures) EXPECT_EQ(sizeOf(n), QSize(32, 32)) << n;
  for (const auto& row : kActionPictures) EXPECT_EQ(sizeOf(row.Picture), QSize(32, 32)) << row.Picture;
}

class WindowPicturesTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::DEBUG);
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
  }
  void TearDown() override {
    MainFormTest::TearDown();
    Logger->RemoveSink(Capture);
  }
  // Lines of the picture loaders about files that are not there.
  std::vector<std::string> MissingLines() {
    std::vector<std::string> out;
    for (const std::string& line : Capture->Snapshot())
      if (line.find("does not exist") != std::string::npos) out.push_back(line);
    return out;
  }
  static void ExpectAllDrawn(const std::vector<QPixmap>& list, size_t count, const char* what) {
    ASSERT_EQ(list.size(), count) << what;
    for (size_t i = 0; i < list.size(); ++i) EXPECT_FALSE(list[i].isNull()) << what << " " << i;
  }
  TCaptureSink* Capture = nullptr;
};

TEST_F(WindowPicturesTest, FirstActivationLoadsEveryPicture) {
  Start();
  Form->FormActivate();
  EXPECT_TRUE(MissingLines().empty()) << MissingLines().front();
  ExpectAllDrawn(Form->ImageListMediaTypes, 5, "media");
  ExpectAllDrawn(Form->ImageListScenarioTypes, 7, "scenarios");
  ExpectAllDrawn(Form->ImageListDiskTools, 7, "disk tools");
  ExpectAllDrawn(Form->ImageListVolumeTypes, 6, "volume types");
  for (const auto& row : kActionPictures) EXPECT_FALSE(Form->Action(row.Action)->icon().isNull()) << row.Action;
  // The tool button that mirrors the load-image command shows its picture too.
  EXPECT_FALSE(Form->Action("ToolButtonLoadImageFile")->icon().isNull());

  // The result lists: the nine item pictures first, at the list's size, then the file icons.
  ASSERT_GE(Form->ImageListRecoveryItem->Count(), 9);
  for (int32_t i = 0; i < 9; ++i) {
    const QImage picture = Form->ImageListRecoveryItem->Image(i);
    EXPECT_FALSE(picture.isNull()) << kRecoveryItemPictures[i];
    EXPECT_LE(picture.width(), Form->ImageListRecoveryItem->Width()) << kRecoveryItemPictures[i];
  }
  ASSERT_GE(Form->ImageListRecoveryItemLarge->Count(), 2);
  EXPECT_EQ(Form->ImageListRecoveryItemLarge->Image(1).width(), 128);
  const int32_t before = Form->ImageListRecoveryItem->Count();
  const int32_t icon = Form->ImageListRecoveryItem->getImageIndex("letter.txt");
  if (icon >= 0) EXPECT_GE(icon, before);
}

TEST_F(WindowPicturesTest, MissingPictureKeepsItsPlace) {
  Start();
  fs::remove(Folder->Bin + "/images/media_card.png");
  fs::remove(Folder->Bin + "/images/folderopen.png");
  Form->FormActivate();
  ASSERT_EQ(Form->ImageListMediaTypes.size(), 5u);
  EXPECT_TRUE(Form->ImageListMediaTypes[1].isNull());
  // The optical-disc entry still shows the disc, not the picture after it.
  std::vector<QPixmap> disc;
  LoadPNG3(&disc, QSize(64, 64), "media_cd");
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_TRUE(Form->ImageListMediaTypes[2].toImage() == disc[0].toImage());
  EXPECT_FALSE(Form->ImageListMediaTypes[3].toImage() == disc[0].toImage());
  EXPECT_TRUE(Form->ImageListRecoveryItem->Image(1).isNull());
  EXPECT_FALSE(Form->ImageListRecoveryItem->Image(2).isNull());
  EXPECT_EQ(MissingLines().size(), 2u);
}

}  // namespace pictures_test
