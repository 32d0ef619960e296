// ctest-labels: ui-thumbnails
// The real generator in the view's collector over a FAT image, while the window thread reads the same
// items: the run that ThreadSanitizer watches.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/mainthreadqueue.h"
#include "engine/volumeitemstream.h"
#include "tests/support/fs_tools.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/thumbs_fat.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/thumbgenerator.h"

namespace thumbfat_test {

using namespace std::chrono_literals;

TEST(ThumbnailsOnFat, CollectorMakesThumbnailsWhileTheWindowReads) {
  // The FAT image is built with mkfs.vfat and mcopy, so the test is skipped without them rather
  // than failing.
  if (!HaveTool("mkfs.vfat") || !HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  TThumbFatImage fat;
  ASSERT_EQ(fat.Error, "");
  // Row numbers follow the order in which the engine lists the image's folder, so expectations
  // below look up each file's row by name instead of assuming an order.
  std::map<std::string, int> row;
  for (size_t i = 0; i < fat.Items.size(); ++i) row[fat.Items[i]->getName()] = static_cast<int>(i);

  QImage placeholder(32, 32, QImage::Format_RGB32);
  placeholder.fill(Qt::darkGray);
  placeholder.setText("placeholder", "1");
  TThumbBrowser view;
  view.setDefaultBitmap(placeholder);
  // Runs on the collector's thread. An index outside the item list returns without touching the
  // bitmap.
  view.OnRequestBitmap = [&](TThumbCollectorThread*, int32_t index, QImage& bitmap) {
    if (index < 0 || index >= static_cast<int32_t>(fat.Items.size())) return;
    TVolumeItem* item = fat.Items[static_cast<size_t>(index)];
    TVolumeItemStream stream(item);
    GenerateThumbnail(item->getName(), stream, bitmap, 260, 260, true, "");
  };
  view.OnGetCaption = [&](int32_t index, QString& text) {
    text = QString::fromStdString(fat.Items[static_cast<size_t>(index)]->getName());
  };
  view.resize(900, 700);
  view.show();
  view.setThumbSize(120);
  const int count = static_cast<int>(fat.Items.size());
  view.setThumbCount(count);

  // Done only when every row has a cached bitmap, the view holds all rows and no request is still
  // pending.
  auto allServed = [&] {
    for (int i = 0; i < count; ++i)
      if (view.GetCachedBitmap(i, false).isNull()) return false;
    return view.Count() == count && view.RequestCount() == 0;
  };
  // The window thread browses the same items meanwhile.
  const auto end = std::chrono::steady_clock::now() + 120s;
  int rounds = 0;
  // While the collector decodes, this thread reads every item's data, so both threads touch the
  // same items. Processing events and draining the main-thread queue delivers the collector's
  // results. The 120-second deadline bounds the wait.
  while (!allServed() && std::chrono::steady_clock::now() < end) {
    for (TVolumeItem* item : fat.Items) (void)ReadAll(item);
    ++rounds;
    QCoreApplication::processEvents();
    MainThreadQueue().Drain();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(allServed());
  auto thumb = [&](const std::string& name) { return view.GetCachedBitmap(row.at(name), false); };
  EXPECT_EQ(thumb("camera.jpg").size(), QSize(160, 120));
  EXPECT_EQ(thumb("holiday.jpeg").size(), QSize(64, 48));
  EXPECT_EQ(thumb("renamed.dat").size(), QSize(64, 48));
  EXPECT_EQ(thumb("progressive.jpg").size(), QSize(200, 150));
  EXPECT_EQ(thumb("embedded.bin").size(), QSize(40, 30));
  // These files yield no thumbnail, so their cells keep the default bitmap, recognised by the text
  // key set on it above.
  for (const char* name : {"notes.txt", "letter.doc", "panorama.png"})
    EXPECT_EQ(thumb(name).text("placeholder"), "1") << name;
  // clip.mp4 is on the image only if ffmpeg could make it; its 320 x 240 frame fitted into the 260
  // box gives 260 x 195.
  if (row.count("clip.mp4")) {
    EXPECT_EQ(thumb("clip.mp4").size(), QSize(260, 195));
  }
}

}  // namespace thumbfat_test
