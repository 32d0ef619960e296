// ctest-labels: ui-walk
// What goes wrong at the start is told in the window, with its reason, in the user's language: default
// settings that fail their check (before the program ends), a per-user settings file cut short or changed
// outside the program (kept aside, the defaults used), and a log file that cannot be written (and "Open log
// file" says why). A language file that lacks keys shows their English texts, never the keys.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/scrambledtext.h"
#include "tests/ui/mainwindow/programfolder.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/views/systemreasons.h"

namespace startfailures_test {
using namespace walk;

class StartWalk : public WalkTest {
protected:
  // The texts of the messages shown since index from (but the one that a run without root rights gets).
  std::vector<std::string> MessagesSince(size_t from) const {
    std::vector<std::string> out;
    for (size_t i = from; i < Fake.Asked.size(); ++i)
      if (Fake.Asked[i].Text != Tr("other_noadmin")) out.push_back(Fake.Asked[i].Text);
    return out;
  }
  static bool Holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

class StartFailuresWalk : public StartWalk, public ::testing::WithParamInterface<const char*> {
protected:
  std::string Locale() const { return GetParam(); }
};

TEST_P(StartFailuresWalk, DefaultSettingsThatFailTheirCheckAreToldBeforeTheEnd) {
  TProgramFolder folder({{"lang", "locale", Locale()}}, true);
  bool walked = false;
  RunProgram([&] { walked = true; }, Locale());
  EXPECT_EQ(Exit, 1);
  EXPECT_FALSE(walked) << "the program went on with settings that failed their check";
  ASSERT_EQ(Language->Locale, Locale());
  EXPECT_TRUE(Holds(MessagesSince(0), TrFmt("other_defaultsettingsdamaged", folder.Bin + "/korvesta.ini")))
      << (Fake.Asked.empty() ? "no message" : Fake.Asked.back().Text);
}

// The per-user settings file as it was written by a run, then damaged from outside: cut inside a value
// (a full disk, a crash of the system), or one byte changed. The file is kept aside unchanged, the run
// takes the defaults (the language is asked again) and says so; a whole file is taken as it is.
TEST_P(StartFailuresWalk, ADamagedSettingsFileIsKeptAsideAndTold) {
  const std::string userFile = Home->Path + "/.config/korvesta/korvesta.ini";
  struct TDamage {
    const char* What;
    std::function<void(std::string&)> Apply;  // on the file's bytes
    bool Damaged;
  };
  const std::vector<TDamage> damages = {
      {"whole", [](std::string&) {}, false},
      // As a program without the checksum line wrote it: taken as it is.
      {"written without a checksum",
       [](std::string& b) {
         const std::string text = Unscramble(b);
         b = Scramble(text.substr(text.find("\r\n") + 2));
       },
       false},
      {"cut inside a value", [](std::string& b) { b.resize(b.size() - 3); }, true},
      {"one byte changed", [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x20); }, true},
  };
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.What);
    std::filesystem::remove_all(Home->Path + "/.config");
    // A first run writes the file: the language chosen and a limit set in the options.
    RunProgram([&] { Config->SetInt("rawscan", "MaxLostFileSize", 123456789); }, Locale());
    ASSERT_EQ(Exit, 0);
    std::string bytes = ReadWholeFile(userFile);
    ASSERT_FALSE(bytes.empty()) << "the first run wrote no settings";
    d.Apply(bytes);
    std::ofstream(userFile, std::ios::binary | std::ios::trunc) << bytes;

    const size_t asked = Fake.Asked.size();
    int64_t limit = 0;
    RunProgram([&] { limit = Config->GetInt("rawscan", "MaxLostFileSize", -1); }, Locale());
    ASSERT_EQ(Exit, 0);
    const std::string keptAs = Home->Path + "/.config/korvesta/korvesta.damaged.ini";
    if (!d.Damaged) {
      EXPECT_EQ(limit, 123456789) << "a whole file's value was not taken";
      EXPECT_FALSE(std::filesystem::exists(keptAs));
      EXPECT_FALSE(Holds(MessagesSince(asked), TrFmt("other_usersettingsdamaged", userFile, keptAs)));
      continue;
    }
    EXPECT_NE(limit, 123456789) << "a value of the damaged file was taken";
    EXPECT_EQ(ReadWholeFile(keptAs), bytes) << "the damaged file was not kept as it was";
    EXPECT_TRUE(Holds(MessagesSince(asked), TrFmt("other_usersettingsdamaged", userFile, keptAs)))
        << (Fake.Asked.size() > asked ? Fake.Asked.back().Text : "no message");
    // The run wrote its own settings anew: the next start takes them without a word.
    const size_t before = Fake.Asked.size();
    RunProgram([] {}, Locale());
    EXPECT_EQ(MessagesSince(before), std::vector<std::string>{});
    std::filesystem::remove(keptAs);
  }
}

// The log file cannot be written (its name is taken by a folder): the start says so with the reason, the
// options show it beside the name, and "Open log file" says why it cannot open it.
TEST_P(StartFailuresWalk, ALogFileThatCannotBeWrittenIsTold) {
  const std::string blocked = Images / "korvesta_log.txt";
  std::filesystem::create_directories(blocked);
  Logger->RemoveSink(LogFile);
  // As the program's start makes it: held until the single-instance lock is taken.
  auto held = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, blocked, false, false, "TTextFileLogSink", true);
  LogFile = held.get();
  Logger->AddSink(std::move(held));
  RunProgram(
      [&] {
        // In the language the program runs in.
        const std::string reason = ReasonShown(std::strerror(EISDIR));
        EXPECT_TRUE(Holds(MessagesSince(0), TrFmt("other_logfilenotwritten", blocked, reason)))
            << (Fake.Asked.empty() ? "no message" : Fake.Asked.back().Text);
        const size_t asked = Fake.Asked.size();
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOpenLogFile"));
        EXPECT_EQ(MessagesSince(asked), std::vector<std::string>{TrFmt("other_logfilecannotopen", blocked, reason)});
      },
      Locale());
  EXPECT_EQ(Exit, 0);
}

// A German language file cut short: every text it lacks shows in English, none as its key.
TEST_F(StartWalk, KeysMissingFromTheLanguageFileShowInEnglish) {
  TProgramFolder folder({{"lang", "locale", "de"}});
  const std::string file = folder.Bin + "/lang/de.lif";
  const std::string whole = ReadWholeFile(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 3);
  std::set<std::string> shown;
  RunProgram([&] { CollectShownTexts(shown); }, "de");
  EXPECT_EQ(Exit, 0);
  ASSERT_FALSE(shown.empty());
  const std::set<std::string> keys = LanguageKeys();
  for (const std::string& text : shown) EXPECT_EQ(keys.count(text), 0u) << "a key shows: " << text;
}

INSTANTIATE_TEST_SUITE_P(Languages, StartFailuresWalk, ::testing::Values("en", "de"));

}  // namespace startfailures_test
