// ctest-labels: ui-walk
// A FAT stick written in Berlin holds a winter and a summer file, both written at 15:30:02 by the clock on
// the wall. Started in winter (and in summer), the window shows both at 15:30:02 and saves them with the
// times they were written, in English and in German: each date takes the offset in force at that date.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "core/timestamps.h"
#include "tests/support/zonescope.h"
#include "tests/ui/walk/walkdriver.h"

namespace filetimes_test {
using namespace walk;

struct TTimesCase {
  const char* Locale;
  int64_t StartedAt;  // Unix seconds of the faked start
  const char* Season;
};

class FileTimesWalk : public WalkTest, public ::testing::WithParamInterface<TTimesCase> {
protected:
  TZoneScope Zone{"Europe/Berlin"};
};

// 2017-01-01 and 2017-07-01, 15:30:02 in Berlin (CET, CEST).
const std::map<std::string, time_t> kWritten = {{"winter.txt", 1483281002}, {"summer.txt", 1498915802}};

TEST_P(FileTimesWalk, ShownAndSavedAsTheyWereWritten) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const TTimesCase& c = GetParam();
  const std::string src = Images / "src";
  std::filesystem::create_directories(src);
  for (const auto& [name, at] : kWritten) {
    std::ofstream(src + "/" + name) << name;
    const struct timespec times[2] = {{at, 0}, {at, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/" + name).c_str(), times, 0), 0);
  }
  // mcopy writes the wall clock of the zone in force, as a camera or Windows does.
  const std::string image = Images / "berlin.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-C", image, "16384"}));
  ASSERT_TRUE(walk::Run({"mcopy", "-m", "-i", image, src + "/winter.txt", src + "/summer.txt", "::/"}));

  InitTimeZoneBias(UnixToDateTime(c.StartedAt));
  RunProgram(
      [&] {
        ASSERT_TRUE(BrowseImage(image));
        ASSERT_TRUE(OpenFolderListing("summer.txt")) << GridNames().join(", ").toStdString();
        QAbstractItemModel* m = W().NewFileListGrid->model();
        for (const auto& entry : kWritten) {
          const std::string& name = entry.first;
          const int row = GridRow(QString::fromStdString(name));
          ASSERT_GE(row, 0) << name;
          const bool german = std::string(c.Locale) == "de";
          const bool winter = name == "winter.txt";
          const std::string expected = german ? (winter ? "01.01.17 15:30:02" : "01.07.17 15:30:02")
                                              : (winter ? "01/01/17 15:30:02" : "07/01/17 15:30:02");
          EXPECT_EQ(m->index(row, 4).data().toString().toStdString(), expected) << name;
        }
        ASSERT_TRUE(SaveAllShown(Images / "saved"));
        ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
      },
      c.Locale);
  EXPECT_EQ(Exit, 0);
  // Saved below the folder the dialog proposed, named after the row it proposed.
  std::map<std::string, std::string> saved;
  for (auto& e : std::filesystem::recursive_directory_iterator(Images / "saved"))
    if (e.is_regular_file()) saved[e.path().filename().string()] = e.path().string();
  for (const auto& [name, at] : kWritten) {
    struct stat st {};
    ASSERT_TRUE(saved.count(name)) << name << " not saved";
    ASSERT_EQ(stat(saved[name].c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, at) << name << " saved with another time";
  }
}

INSTANTIATE_TEST_SUITE_P(StartedInEachSeason, FileTimesWalk,
                         ::testing::Values(TTimesCase{"en", 1484481600, "winter"}, TTimesCase{"de", 1484481600, "winter"},
                                           TTimesCase{"en", 1500120000, "summer"}, TTimesCase{"de", 1500120000, "summer"}),
                         [](const auto& info) { return std::string(info.param.Locale) + "_" + info.param.Season; });

}  // namespace filetimes_test
