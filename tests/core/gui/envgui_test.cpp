// Window routines of the environment: bounded resizing animation, text shortening and picture loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "core/environment.h"
#include "core/gui/guiservices.h"
#include "core/gui/logindinhibitor.h"
#include "core/unicodeprocess.h"
#include "core/gui/windowhelpers.h"
#include "core/streams.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"

namespace envgui_test {
// Creates one QApplication for the whole test program before the first test and deletes it after
// the last; the argument storage is static because QApplication keeps referring to argc and argv.
class TAppEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    App = new QApplication(argc, argv);
  }
  void TearDown() override { delete App; }
  QApplication* App = nullptr;
};
// Registering during static initialization makes gtest run SetUp before any test; gtest takes
// ownership of the environment object.
const auto* const AppEnv = ::testing::AddGlobalTestEnvironment(new TAppEnvironment);

class EnvGuiTest : public LoggedTest {
protected:
  // The executable path is pointed into the temporary folder, so picture names resolve under
  // Dir.Path/images; TearDown clears the override with an empty name.
  void SetUp() override {
    LoggedTest::SetUp();
    std::filesystem::create_directories(Dir.Path + "/images");
    SetExePathOverride(Dir.Path + "/korvesta");
  }
  void TearDown() override {
    SetExePathOverride("");
    LoggedTest::TearDown();
  }
  // Writes a solid red w by h picture as images/<name>.png; a failing ASSERT_TRUE ends only this
  // helper, not the calling test.
  void WritePng(const std::string& name, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString(Dir.Path + "/images/" + name + ".png"), "PNG"));
  }
  TTempDir Dir;
};

TEST_F(EnvGuiTest, AnimationEndsWhenTheSizeIsNotApplied) {
  QWidget w;
  w.resize(400, 300);
  // The maximum width of 500 keeps the widget from reaching 800, so the animation must notice the
  // size was not applied and stop; under two seconds shows it did.
  w.setMaximumWidth(500);
  w.show();
  QElapsedTimer t;
  t.start();
  AnimateFormBounds(&w, 800, 300, 4, false);
  EXPECT_LT(t.elapsed(), 2000);
}

TEST_F(EnvGuiTest, AnimationReachesTheNewSize) {
  QWidget w;
  w.resize(400, 300);
  w.show();
  AnimateFormBounds(&w, 800, 200, 4, true);
  EXPECT_EQ(w.width(), 800);
  EXPECT_EQ(w.height(), 200);
  // With the last argument true the minimum size is also raised to the new size.
  EXPECT_EQ(w.minimumWidth(), 800);
  EXPECT_EQ(w.minimumHeight(), 200);
}

TEST_F(EnvGuiTest, LongTextIsShortenedToTheRectangle) {
  QImage canvas(300, 40, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  QString text(200, QChar('W'));
  QRect rect(0, 0, 50, 20);
  // Two hundred 'W' characters cannot fit 50 pixels, so the drawn text ends in "..." and measures
  // at most 50, while a short text in a wide rectangle comes back unchanged.
  QString drawn = DrawTextEllipsis(painter, rect, 0, 0, text, Qt::AlignLeft);
  EXPECT_TRUE(drawn.endsWith("...")) << drawn.toStdString();
  EXPECT_LE(painter.fontMetrics().horizontalAdvance(drawn), 50);
  EXPECT_EQ(DrawTextEllipsis(painter, QRect(0, 0, 290, 20), 0, 0, "ok", Qt::AlignLeft), "ok");
}

TEST_F(EnvGuiTest, PictureLoaders) {
  WritePng("small", 8, 8);
  WritePng("large", 64, 32);
  std::ofstream(Dir.Path + "/images/broken.png") << "not a picture";

  auto image = LoadPNG1("small");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 8);
  EXPECT_FALSE(LoadPNG1("absent"));
  // A missing name is logged with the resolved path shown as empty.
  EXPECT_TRUE(Capture->Contains("LoadPNG1: \"absent\" (resolved to \"\") does not exist!"));
  EXPECT_FALSE(LoadPNG1("broken"));

  QImage kept(3, 3, QImage::Format_ARGB32);
  LoadPNG2(&kept, "broken");
  // A failed load leaves the target picture as it was, 3 pixels wide.
  EXPECT_EQ(kept.width(), 3);

  std::vector<QPixmap> list;
  // Each call appends one pixmap: the larger picture is shrunk to fit 16 by 16, the smaller keeps
  // its size.
  LoadPNG3(&list, QSize(16, 16), "large");
  LoadPNG3(&list, QSize(16, 16), "small");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LE(list[0].width(), 16);  // shrunk to fit the list
  EXPECT_LE(list[0].height(), 16);
  EXPECT_EQ(list[1].size(), QSize(8, 8));

  QLabel label;
  LoadPNG4(&label, "small");
  EXPECT_FALSE(label.pixmap().isNull());
  QPushButton button;
  // LoadPNG5 throws EReadError for an unreadable picture, while LoadPNG6 only logs a missing one.
  EXPECT_THROW(LoadPNG5(&button, "broken"), EReadError);
  LoadPNG6(&button, "absent");
  EXPECT_TRUE(Capture->Contains("LoadPNG6: \"absent\""));
}

TEST_F(EnvGuiTest, FullScreenViewerRefusesPicturesTooLargeToLoad) {
  // A sparse 3 GiB file: its size does not fit the window library's int lengths.
  std::string huge = Dir.Path + "/huge.jpg";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, 3ull << 30);
  // The viewer must refuse before loading, returning false and leaving no top-level window behind.
  EXPECT_FALSE(ShowImageFullscreenWindow(huge, true));
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(EnvGuiTest, DesktopFolderFromTheWindowLibrary) {
  // Clearing the provider afterwards keeps later tests from using it.
  InstallGuiCoreServices();
  std::string desktop = GetDesktopDir();
  EXPECT_FALSE(desktop.empty());
  EXPECT_EQ(desktop.back(), '/');
  SetDesktopDirProvider(nullptr);
}

TEST_F(EnvGuiTest, LogindLockIsListedWhileHeld) {
  TLogindInhibitor inhibitor;
  if (!inhibitor.Acquire("test operation")) GTEST_SKIP() << "no logind on the system bus";
  // Runs systemd-inhibit --list and reads the whole pipe before waiting for exit, so a full pipe
  // cannot block the child.
  auto list = [] {
    std::unique_ptr<TProcessUNC> p = std::make_unique<TProcessUNC>();
    p->Arguments = {"systemd-inhibit", "--list", "--no-pager"};
    p->SetOptions(ProcessOption(TProcessOption::poUsePipes));
    p->Execute();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p->Output, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    p->WaitOnExit();
    return out;
  };
  // The held lock is listed under the name korvesta and disappears after Release.
  EXPECT_NE(list().find("korvesta"), std::string::npos);
  inhibitor.Release();
  EXPECT_EQ(list().find("korvesta"), std::string::npos);
}

}  // namespace envgui_test
