// ctest-labels: ui-walk
// Texts a new user reads: the root folder of ext2 and exFAT volumes named in the window's language, an
// image file of one byte told in the singular, and exFAT written one way on the check page as in the
// results.
#include <fstream>

#include "engine/recovery.h"
#include "tests/ui/walk/walkdriver.h"

namespace texts_test {
using namespace walk;

// A small volume with one file in its root, made by the platform's tool.
TMadeImage MakeSmallVolume(const TTempDir& dir, const std::string& kind) {
  TMadeImage image;
  image.Path = dir / ("walk-" + kind + ".img");
  const std::string tool = kind == "ext2" ? "mke2fs" : "mkfs.exfat";
  if (!HaveTool(tool)) {
    image.Why = "tool missing: " + tool;
    return image;
  }
  if (kind == "ext2") {
    const std::string source = dir / "ext2-src";
    std::filesystem::create_directories(source);
    std::ofstream(source + "/note.txt") << Pattern(1500, 5);
    if (!Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", source, image.Path, "2M"})) image.Why = "mke2fs failed";
    return image;
  }
  { std::ofstream(image.Path, std::ios::binary); }
  if (truncate(image.Path.c_str(), 8 << 20) != 0 || !Run({"mkfs.exfat", image.Path})) {
    image.Why = "mkfs.exfat failed";
    return image;
  }
  const char* src = std::getenv("KV_SOURCE_DIR");
  const std::string ops = dir.WriteFile("exfat-ops.json", R"([{"op":"file","path":"/note.txt","size":1500,"seed":5}])");
  if (!Run({Python3(), std::string(src ? src : ".") + "/tests/fs/exfat/exfatwriter.py", image.Path, ops}))
    image.Why = "exfatwriter.py failed";
  return image;
}

class TextsWalk : public WalkTest {
protected:
  // Browses the image to the results page and gathers what the window shows there.
  std::set<std::string> BrowsedTexts(const TMadeImage& image) {
    std::set<std::string> texts;
    EXPECT_TRUE(BrowseImage(image.Path));
    CollectShownTexts(texts);
    return texts;
  }
  static bool AnyStartsWith(const std::set<std::string>& texts, const std::string& start) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; });
  }
};

// Each case: the kind of volume and the window's language.
class RootNameWalk : public TextsWalk, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(RootNameWalk, TheRootOfTheVolumeIsNamedInTheWindowsLanguage) {
  const auto [kind, locale] = GetParam();
  const TMadeImage image = MakeSmallVolume(Images, kind);
  if (!image) GTEST_SKIP() << image.Why;
  std::set<std::string> texts;
  RunProgram([&] { texts = BrowsedTexts(image); }, locale);
  ASSERT_EQ(Exit, 0);
  const std::string root = std::string(locale) == "de" ? "Stammordner (" : "Root (";
  EXPECT_TRUE(AnyStartsWith(texts, root)) << "no root folder named " << root;
  if (std::string(locale) == "de") EXPECT_FALSE(AnyStartsWith(texts, "Root (")) << "the German window names the root in English";
}

INSTANTIATE_TEST_SUITE_P(Volumes, RootNameWalk,
                         ::testing::Values(std::pair{"ext2", "de"}, std::pair{"exfat", "de"}, std::pair{"ext2", "en"},
                                           std::pair{"exfat", "en"}));

// The check page names the file systems as the results do: exFAT, not ExFAT.
TEST_F(TextsWalk, TheCheckPageWritesExfatAsTheResultsDo) {
  const TMadeImage image = MakeSmallVolume(Images, "exfat");
  if (!image) GTEST_SKIP() << image.Why;
  std::set<std::string> check;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    CollectShownTexts(check);
  });
  ASSERT_EQ(Exit, 0);
  bool named = false;
  for (const std::string& t : check) {
    EXPECT_EQ(t.find("ExFAT"), std::string::npos) << t;
    named = named || t.find("exFAT") != std::string::npos;
  }
  EXPECT_TRUE(named) << "the check page does not name the file system";
}

// An image file too short to hold a disk: its size in the singular for one byte, in either language.
class ShortImageWalk : public TextsWalk, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShortImageWalk, AnImageOfOneByteIsToldInTheSingular) {
  const std::string locale = GetParam();
  struct TCase {
    size_t Size;
    const char* English;
    const char* German;
  };
  const std::vector<TCase> cases = {{1, "holds only 1 byte,", "umfasst nur 1 Byte,"}, {2, "holds only 2 bytes,", "umfasst nur 2 Bytes,"}};
  RunProgram(
      [&] {
        ASSERT_TRUE(ToVolumePage());
        for (const TCase& c : cases) {
          const std::string path = Images.WriteFile("short-" + std::to_string(c.Size) + ".img", std::string(c.Size, 'x'));
          const size_t asked = Fake.Asked.size();
          ASSERT_TRUE(LoadImage(path));
          ASSERT_EQ(Fake.Asked.size(), asked + 1) << "the short file is not told";
          const std::string& text = Fake.Asked.back().Text;
          EXPECT_NE(text.find(locale == "en" ? c.English : c.German), std::string::npos) << text;
        }
      },
      locale);
  ASSERT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, ShortImageWalk, ::testing::Values("en", "de"));

}  // namespace texts_test
