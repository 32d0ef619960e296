// ctest-labels: ui-walk
// Help: the Help menu's command and the Help buttons of the options and the RAID window open the
// manual shipped next to the program (in the program's language where there is one) through the
// desktop's opener; without a manual the user is told.
#include "core/config.h"
#include "core/unicodeprocess.h"
#include "storage/diskmanager.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/raidform.h"

namespace help_test {
using namespace walk;

class HelpWalk : public WalkTest {
protected:
  void SetUp() override {
    WalkTest::SetUp();
    SetDesktopOpener([this](const std::string& target, bool) {
      Opened.push_back(target);
      return true;
    });
  }
  void TearDown() override {
    SetDesktopOpener(nullptr);
    WalkTest::TearDown();
  }

  // Clicks the button of the modal window of type T (when it shows), then closes it with its Cancel.
  template <class T>
  void HelpButtonOf(const char* menu, const char* action, const std::function<QAbstractButton*(T*)>& help,
                    const std::function<QAbstractButton*(T*)>& cancel) {
    bool seen = false;
    TWindowWatch watch([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
                       [&](QWidget* w) {
                         seen = true;
                         auto* form = static_cast<T*>(w);
                         ButtonClick(help(form), "Help");
                         ButtonClick(cancel(form), "Cancel");
                       });
    ASSERT_TRUE(MenuClick(menu, action));
    ASSERT_TRUE(WaitFor([&] { return watch.Fired && seen; }));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
  }

  // The page the opener was given: a file of the program's folder, with its manual's words.
  void ExpectManual(const std::string& target, const std::string& page, const std::string& words) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(target.size() >= page.size() && target.compare(target.size() - page.size(), page.size(), page) == 0)
        << "not " << page;
    EXPECT_NE(ReadWholeFile(target).find(words), std::string::npos) << "the page lacks \"" << words << "\"";
  }

  // The manual's first step starts the built program by its name; the source folder's script is only
  // mentioned as such.
  void ExpectStartedAsTheProgram(const std::string& target, const std::string& step) {
    const std::string page = ReadWholeFile(target);
    EXPECT_NE(page.find(step), std::string::npos) << "the first step does not start korvesta";
    for (size_t at = page.find("./run.sh"); at != std::string::npos; at = page.find("./run.sh", at + 1)) {
      const std::string around = page.substr(at < 60 ? 0 : at - 60, 120);
      EXPECT_TRUE(around.find("source folder") != std::string::npos || around.find("Quellordner") != std::string::npos)
          << "./run.sh told as the way to start: " << around;
    }
  }

  std::vector<std::string> Opened;
};

TEST_F(HelpWalk, MenuAndHelpButtonsOpenTheManual) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(MenuClick("MenuItemHelp", "ActionHelp"));
    ASSERT_EQ(Opened.size(), 1u) << "Help opened nothing";
    ExpectManual(Opened[0], "/help/index.html", "<h2>Recovering files</h2>");
    EXPECT_EQ(ReadWholeFile(Opened[0]).find("For developers"), std::string::npos) << "the manual holds the developers' part";
    ExpectStartedAsTheProgram(Opened[0], "Start the program: <code>korvesta</code>");
    // How the completion sound is switched on: the option's own words.
    ExpectManual(Opened[0], "/help/index.html", Tr("opt_tabSheetViewOpt_cbsound"));

    HelpButtonOf<TOptionsForm>(
        "MenuItemExtras", "ActionOptions", [](TOptionsForm* f) { return f->BitBtnHelp; },
        [](TOptionsForm* f) { return f->BitBtnCancel; });
    ASSERT_EQ(Opened.size(), 2u) << "the options' Help opened nothing";
    ExpectManual(Opened[1], "/help/index.html", "<h2>Recovering files</h2>");

    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    ASSERT_TRUE(LoadImage(fat.Path));
    HelpButtonOf<TRAIDForm>(
        "MenuItemExtras", "ActionReconstructRAID", [](TRAIDForm* f) { return f->ButtonHelp; },
        [](TRAIDForm* f) { return f->ButtonCancel; });
    ASSERT_EQ(Opened.size(), 3u) << "the RAID window's Help opened nothing";
    ExpectManual(Opened[2], "/help/index.html", "<h2>Recovering files</h2>");
    EXPECT_TRUE(Fake.Asked.empty()) << Fake.Asked[0].Text;
  });
  EXPECT_EQ(Exit, 0);
}

TEST_F(HelpWalk, TheGermanProgramOpensTheGermanManual) {
  RunProgram(
      [&] {
        ASSERT_TRUE(MenuClick("MenuItemHelp", "ActionHelp"));
        ASSERT_EQ(Opened.size(), 1u) << "Help opened nothing";
        ExpectManual(Opened[0], "/help/de/index.html", "<h2>Dateien wiederherstellen</h2>");
        ExpectStartedAsTheProgram(Opened[0], "Starten Sie das Programm: <code>korvesta</code>");
        ExpectManual(Opened[0], "/help/de/index.html", Tr("opt_tabSheetViewOpt_cbsound"));
      },
      "de");
  EXPECT_EQ(Exit, 0);
}

// The two manuals Help opens say the same in the user's words: the same sections with as many items each,
// the same names of files, switches and programs; neither holds notes for developers (how the program is
// built, the source folder, the test switches).
TEST_F(HelpWalk, TheManualsSayTheSameInTheUsersWords) {
  RunProgram(
      [&] {
        ASSERT_TRUE(MenuClick("MenuItemHelp", "ActionHelp"));
        ASSERT_EQ(Opened.size(), 1u) << "Help opened nothing";
      },
      "de");
  ASSERT_EQ(Exit, 0);
  const std::string german = ReadWholeFile(Opened.at(0));
  const std::string english = ReadWholeFile(KvBinaryDir() + "/app/help/index.html");
  ASSERT_FALSE(german.empty());
  ASSERT_FALSE(english.empty());
  // Per section: its list items, and the names in code.
  struct TOutline {
    std::vector<int> Items;
    std::multiset<std::string> Code;
  };
  auto outline = [](const std::string& page) {
    TOutline o;
    for (size_t at = page.find("<h2>"); at != std::string::npos;) {
      const size_t next = page.find("<h2>", at + 1);
      const std::string section = page.substr(at, next == std::string::npos ? std::string::npos : next - at);
      int items = 0;
      for (size_t li = section.find("<li>"); li != std::string::npos; li = section.find("<li>", li + 1)) ++items;
      o.Items.push_back(items);
      at = next;
    }
    for (size_t c = page.find("<code>"); c != std::string::npos; c = page.find("<code>", c + 1))
      o.Code.insert(page.substr(c + 6, page.find("</code>", c) - c - 6));
    return o;
  };
  const TOutline en = outline(english), de = outline(german);
  EXPECT_GE(en.Items.size(), 4u);
  EXPECT_EQ(de.Items, en.Items) << "the sections or their items differ";
  EXPECT_EQ(de.Code, en.Code) << "the names in code differ";
  for (const std::string& page : {english, german})
    for (const char* developers : {"./run.sh", "./test.sh", "source folder", "Quellordner", "build", "Build", "README",
                                   "data/", "kvsignini", "KVTESTROOT", "QT_QPA_PLATFORM", "CTest", "cmake"})
      EXPECT_EQ(page.find(developers), std::string::npos) << "a note for developers: " << developers;
  // Nor the settings file's own words: its sections and its longer keys are the program's insides.
  std::ifstream settings(KvSourceDir() + "/data/korvesta.ini");
  std::vector<std::string> insides;
  for (std::string line; std::getline(settings, line);) {
    if (line.size() > 2 && line[0] == '[') insides.push_back(line.substr(0, line.find(']') + 1));
    const size_t eq = line.find('=');
    if (line[0] != ';' && eq != std::string::npos && eq >= 8) insides.push_back(line.substr(0, eq));
  }
  ASSERT_GT(insides.size(), 20u);
  for (const std::string& page : {english, german})
    for (const std::string& word : insides) EXPECT_EQ(page.find(word), std::string::npos) << "the settings' own word: " << word;
}

// A program folder without the manual: Help says so and opens nothing.
TEST_F(HelpWalk, AMissingManualIsTold) {
  const std::filesystem::path built = KvBinaryDir() + "/app";
  const std::filesystem::path folder = Images / "program";
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    if (name == "help" || name == "korvesta") continue;
    if (name == "lang" || name == "images" || name == "smart" || entry.path().extension() == ".ini")
      std::filesystem::copy(entry.path(), folder / name, std::filesystem::copy_options::recursive);
  }
  SetExePathOverride((folder / "korvesta").string());
  RunProgram([&] {
    ASSERT_TRUE(MenuClick("MenuItemHelp", "ActionHelp"));
    EXPECT_TRUE(Opened.empty());
    ASSERT_EQ(Fake.Asked.size(), 1u) << "a missing manual is not told";
    EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_nomanual", (folder / "help/index.html").string()));
  });
  EXPECT_EQ(Exit, 0);
}
// The desktop's own opener, slow to find that no program on the machine takes the manual (as on a
// busy machine, or one without a web browser): the window goes on meanwhile, and the user is told
// when the opener's answer comes, however late.
class SlowOpenerWalk : public WalkTest {
protected:
  void SetUp() override {
    WalkTest::SetUp();
    const std::filesystem::path bin = Images / "bin";
    std::filesystem::create_directories(bin);
    Go = Images / "opener-answers";
    // Answers "no program" (3) only once the test lets it.
    Images.WriteFile("bin/xdg-open", "#!/bin/sh\nwhile [ ! -e '" + Go + "' ]; do sleep 0.05; done\nexit 3\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + OldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", OldPath.c_str(), 1);
    WalkTest::TearDown();
  }
  std::string Go, OldPath;
};

TEST_F(SlowOpenerWalk, ALateNoProgramAnswerIsTold) {
  RunProgram([&] {
    const size_t asked = Fake.Asked.size();
    ASSERT_TRUE(MenuClick("MenuItemHelp", "ActionHelp"));
    // The opener still looks: nothing is told yet, and the window is the user's.
    EXPECT_EQ(Fake.Asked.size(), asked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    Images.WriteFile("opener-answers", "");
    ASSERT_TRUE(WaitFor([&] { return Fake.Asked.size() > asked; }, 60000)) << "the opener's late answer is not told";
    const TFakeDialogs::TAsked& told = Fake.Asked[asked];
    EXPECT_EQ(told.Kind, TMsgDlgType::Error);
    EXPECT_NE(told.Text.find(Tr("other_open_noprogram")), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find("index.html"), std::string::npos) << told.Text;
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace help_test
