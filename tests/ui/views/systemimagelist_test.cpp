// ctest-labels: ui-views
// The file icon list: the cache by extension (case-folded, empty key, limit of 250 with the least-used
// entry replaced), the switch, two threads on one list, and real icons from the icon theme.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/ui/support/uitest.h"
#include "ui/views/systemimagelist.h"

namespace systemimagelist_test {

// One picture per extension, its colour made from the extension, counting the questions.
class TFakeIconSource : public TIconSource {
public:
  QImage IconFor(const std::string& extension, int32_t size) override {
    std::lock_guard<std::mutex> lock(Lock);
    ++Asked[extension];
    if (extension == ".none") return QImage();
    QImage image(Size ? Size : size, Size ? Size : size, QImage::Format_ARGB32);
    const auto h = std::hash<std::string>{}(extension);
    image.fill(QColor(static_cast<int>(h & 0xFF), static_cast<int>((h >> 8) & 0xFF), static_cast<int>((h >> 16) & 0xFF)));
    return image;
  }
  int AskedFor(const std::string& e) {
    std::lock_guard<std::mutex> lock(Lock);
    return Asked[e];
  }
  std::mutex Lock;
  std::map<std::string, int> Asked;
  int32_t Size = 0;  // 0: the size asked for
};

std::string Ext(int i) { return ".e" + std::to_string(i); }

TEST(SystemImageList, ExtensionKeys) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {{"photo.JPG", ".jpg"}, {"a.b.TaR", ".tar"}, {"README", ""}, {"dir.d/file", ""},
               {"name.", "."},        {".bashrc", ".bashrc"}, {"Ä.ÄBC", ".Äbc"}};
  for (const auto& c : cases) EXPECT_EQ(TSystemImageList::ExtensionKey(c.name), c.key) << c.name;
}

TEST(SystemImageList, CacheTable) {
  auto source = std::make_shared<TFakeIconSource>();
  TSystemImageList list(0, source);
  // Case-folded keys share one entry and one picture.
  const int32_t upper = list.getImageIndex("PHOTO.PNG");
  const int32_t lower = list.getImageIndex("other.png");
  EXPECT_GE(upper, 0);
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(source->AskedFor(".png"), 1);
  // Names without extension share the empty key.
  const int32_t none1 = list.getImageIndex("README");
  const int32_t none2 = list.getImageIndex("Makefile");
  EXPECT_EQ(none1, none2);
  EXPECT_NE(none1, upper);
  EXPECT_EQ(source->AskedFor(""), 1);
  // No icon: -1, nothing cached.
  EXPECT_EQ(list.getImageIndex("x.none"), -1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Image(upper).width(), 16);
  // Switched off: -1 at once and the list stays as it is.
  list.IconsEnabled = false;
  EXPECT_EQ(list.getImageIndex("new.doc"), -1);
  EXPECT_EQ(source->AskedFor(".doc"), 0);
  EXPECT_EQ(list.Count(), 2);
}

TEST(SystemImageList, SwitchedOffFromTheStartStaysEmpty) {
  auto source = std::make_shared<TFakeIconSource>();
  TSystemImageList list(0, source);
  list.IconsEnabled = false;
  for (const char* n : {"a.png", "b.txt", "c"}) EXPECT_EQ(list.getImageIndex(n), -1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.CacheSnapshot().empty());
}

TEST(SystemImageList, The251stExtensionTakesOverTheLeastUsedEntry) {
  auto source = std::make_shared<TFakeIconSource>();
  TSystemImageList list(0, source);
  std::vector<int32_t> ids;
  for (int i = 0; i < 250; ++i) ids.push_back(list.getImageIndex("f" + Ext(i)));
  // Every entry but number 17 is used once more; 17 and the later ones with 0 hits tie, the first wins.
  for (int i = 0; i < 250; ++i)
    if (i != 17) list.getImageIndex("g" + Ext(i));
  const QImage before = list.Image(ids[17]);
  const int32_t id = list.getImageIndex("new.fresh");
  EXPECT_EQ(id, ids[17]);
  EXPECT_EQ(list.Count(), 250);
  EXPECT_NE(list.Image(id), before);
  const auto cache = list.CacheSnapshot();
  ASSERT_EQ(cache.size(), 250u);
  EXPECT_EQ(cache[17].first.Extension, ".fresh");
  EXPECT_EQ(cache[17].first.Hits, 0);
  EXPECT_EQ(cache[17].second, ids[17]);
  // The replaced extension is looked up again and takes the next least-used entry (the new one).
  EXPECT_EQ(list.getImageIndex("again" + Ext(17)), ids[17]);
  EXPECT_EQ(source->AskedFor(Ext(17)), 2);
}

TEST(SystemImageList, SizesByKindAndStretching) {
  const struct {
    int32_t kind, size;
  } cases[] = {{0, 16}, {1, 32}, {2, 48}, {3, 96}, {4, 128}, {5, 256}, {9, 16}, {-1, 16}};
  for (const auto& c : cases) {
    auto source = std::make_shared<TFakeIconSource>();
    source->Size = 48;  // the source has one size only
    TSystemImageList list(c.kind, source);
    EXPECT_EQ(list.Width(), c.size);
    const QImage image = list.Image(list.getImageIndex("a.png"));
    EXPECT_EQ(image.width(), c.size) << c.kind;
    EXPECT_EQ(image.height(), c.size) << c.kind;
  }
  auto source = std::make_shared<TFakeIconSource>();
  source->Size = 48;
  TSystemImageList unstretched(4, source);
  unstretched.Stretch = false;
  EXPECT_EQ(unstretched.Image(unstretched.getImageIndex("a.png")).width(), 48);
}

// Two threads ask for the same 300 extensions in opposite orders: the cache never passes 250 entries
// and never holds an extension or a picture number twice.
TEST(SystemImageList, TwoThreadsShareOneList) {
  auto source = std::make_shared<TFakeIconSource>();
  TSystemImageList list(0, source);
  std::atomic<int> bad{0};
  auto run = [&](bool forward) {
    for (int round = 0; round < 3; ++round)
      for (int k = 0; k < 300; ++k) {
        const int i = forward ? k : 299 - k;
        const int32_t id = list.getImageIndex("file" + Ext(i));
        if (id < 0 || list.Image(id).isNull()) ++bad;
      }
  };
  std::thread a(run, true), b(run, false);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  const auto cache = list.CacheSnapshot();
  EXPECT_LE(cache.size(), 250u);
  std::set<std::string> keys;
  std::set<int64_t> ids;
  for (const auto& [entry, id] : cache) {
    EXPECT_TRUE(keys.insert(entry.Extension).second) << entry.Extension;
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
  EXPECT_LE(list.Count(), 250);
}

// The icon theme gives a picture file and a text file different icons (offscreen there is no platform
// theme: the program sets one).
TEST(SystemImageList, ThemeIconsDifferByFileType) {
  TSystemImageList small(0);
  const int32_t png = small.getImageIndex("picture.png");
  const int32_t txt = small.getImageIndex("notes.txt");
  const int32_t none = small.getImageIndex("no_extension");
  ASSERT_GE(png, 0);
  ASSERT_GE(txt, 0);
  ASSERT_GE(none, 0);
  EXPECT_NE(png, txt);
  const QImage a = small.Image(png), b = small.Image(txt);
  EXPECT_EQ(a.size(), QSize(16, 16));
  EXPECT_NE(a, b);
  TSystemImageList large(5);
  const QImage big = large.Image(large.getImageIndex("song.mp3"));
  EXPECT_EQ(big.size(), QSize(256, 256));
  // Not a blank picture.
  std::set<QRgb> colours;
  for (int y = 0; y < big.height(); y += 8)
    for (int x = 0; x < big.width(); x += 8) colours.insert(big.pixel(x, y));
  EXPECT_GT(colours.size(), 3u);
}

TEST(SystemImageList, ThemeFilesAreFoundNearTheSize) {
  EXPECT_FALSE(TThemeIconSource::FindThemeIconFile("text-x-generic", 16).empty());
  EXPECT_FALSE(TThemeIconSource::FindThemeIconFile("text-x-generic", 128).empty());
  EXPECT_TRUE(TThemeIconSource::FindThemeIconFile("no-such-icon-name", 16).empty());
}

}  // namespace systemimagelist_test
