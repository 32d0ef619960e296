// Language files, the locale choice, lookups with arguments and branding macros.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/environment.h"
#include "core/lang.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "tests/support/capture_sink.h"

namespace fs = std::filesystem;

// Each test gets its own folder from mkdtemp, with bin/lang holding en, de, zh_cn and iw files.
// The executable path is overridden to point into bin so the language folder is found there. LANG,
// LC_ALL, LC_MESSAGES and the command line are reset so no outside setting picks the locale.
class LangTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    char tmpl[] = "/tmp/kvlangXXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directories(Dir + "/bin/lang");
    SetExePathOverride(Dir + "/bin/korvesta");
    // The English file opens with a UTF-8 byte order mark and holds entries the tests below lean
    // on: spaces around '=', an escaped \n, an empty value, a branding macro, numbered
    // placeholders, printf %s and %d, and a {0} that a 64-bit argument cannot fill.
    Write("en", "\xEF\xBB\xBF[main]\nhello = Hello\nlines=one\\ntwo\nempty=\nco=%globalcompanyname% Ltd\n"
                "pair={0} / {1}\nnums={1} then {0}\nfmt=size %s\nbad=count %d\nbig=[{0}]\n");
    // CRLF line ends here, so reading has to accept both endings for "Hallo" to come back clean.
    Write("de", "[main]\r\nhello=Hallo\r\n");
    Write("zh_cn", "[main]\nhello=Ni hao\n");
    Write("iw", "[main]\nhello=Shalom\n");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    SetCmdLineArgs(0, nullptr);
    // LookupRules changes globalCompanyName; resetting the branding macros keeps that change from
    // reaching the next test.
    ResetBrandingMacros();
    Language = new TLanguage();
  }
  void TearDown() override {
    delete Language;
    Language = nullptr;
    SetExePathOverride("");
    SetCmdLineArgs(0, nullptr);
    fs::remove_all(Dir);
    LoggedTest::TearDown();
  }
  // Binary mode writes the byte order mark and CRLF exactly as given.
  void Write(const std::string& code, const std::string& text) {
    std::ofstream(Dir + "/bin/lang/" + code + ".lif", std::ios::binary) << text;
  }
  std::string Dir;
};

// LANG's language and region, lowercased, name the file first (zh_CN gives zh_cn). Without such a
// file the language part alone is tried (de_de falls back to de). he is served by the iw file. fr
// and C have no file and end on en.
TEST_F(LangTest, SystemLocaleSelectsFile) {
  struct Case {
    const char* Lang;
    const char* Locale;
    const char* Hello;
  } cases[] = {{"de_DE.UTF-8", "de", "Hallo"},
               {"zh_CN.UTF-8", "zh_cn", "Ni hao"},
               {"he_IL.UTF-8", "iw", "Shalom"},
               {"fr_FR.UTF-8", "en", "Hello"},
               {"C", "en", "Hello"}};
  for (const auto& c : cases) {
    setenv("LANG", c.Lang, 1);
    // Cleared each round so the "success" check proves that this round's setLocale logged it.
    Capture->Lines.clear();
    Language->setliffoldername("lang");
    EXPECT_EQ(Language->Locale, c.Locale) << c.Lang;
    EXPECT_EQ(Tr("hello"), c.Hello) << c.Lang;
    EXPECT_TRUE(Capture->Contains("TLanguage.setLocale: success"));
  }
  setenv("LANG", "de_DE.UTF-8", 1);
  Language->setliffoldername("lang");
  EXPECT_TRUE(Capture->Contains("TLanguage.getPreferredLocale: lang=de_de"));
  EXPECT_TRUE(Capture->Contains("TLanguage.getPreferredLocale: fallbacklang=de"));
  // en.lif exists under bin/lang, so the base path is the executable's own folder.
  EXPECT_EQ(Language->BasePath, Dir + "/bin");
}

// The -lang value is lowercased, so DE picks de.lif. A missing file is logged with its full path
// and the locale falls back to en.
TEST_F(LangTest, CommandLineLocale) {
  const char* upper[] = {"korvesta", "-lang", "DE"};
  SetCmdLineArgs(3, upper);
  Language->setliffoldername("lang");
  EXPECT_TRUE(Language->LocaleFromCommandLine);
  EXPECT_EQ(Language->Locale, "de");

  const char* missing[] = {"korvesta", "-lang", "xx"};
  SetCmdLineArgs(3, missing);
  Language->setliffoldername("lang");
  EXPECT_EQ(Language->Locale, "en");
  EXPECT_TRUE(Capture->Contains("TLanguage.setLocale: " + Dir + "/bin/lang/xx.lif not found. Locale=en"));
  EXPECT_EQ(Tr("hello"), "Hello");

  // A locale never names a file outside the language folder.
  std::ofstream(Dir + "/bin/evil.lif") << "[main]\nhello=evil\n";
  // A path step in the locale is refused with false, and the English table stays loaded.
  EXPECT_FALSE(Language->setLocale("../evil"));
  EXPECT_EQ(Tr("hello"), "Hello");
}

// Keys match case-insensitively (HELLO). The literal \n becomes CRLF. An empty value counts as
// undefined: the key comes back and a warning is logged. %globalcompanyname% is replaced at lookup
// time, so changing globalCompanyName changes the next result.
TEST_F(LangTest, LookupRules) {
  EXPECT_EQ(Tr("hello"), "hello");  // no table yet: keys unchanged, no warning
  EXPECT_FALSE(Capture->Contains("translate: not defined"));
  Language->setliffoldername("lang");
  EXPECT_EQ(Tr("lines"), "one\r\ntwo");
  EXPECT_EQ(Tr("empty"), "empty");
  EXPECT_TRUE(Capture->Contains("translate: not defined section=main, key=empty"));
  EXPECT_EQ(Tr("absent"), "absent");
  EXPECT_EQ(Tr("co"), "globalCompanyName Ltd");
  globalCompanyName = "Pelmorin";
  EXPECT_EQ(Tr("co"), "Pelmorin Ltd");
  EXPECT_EQ(Tr("HELLO"), "Hello");
}

TEST_F(LangTest, ArgumentsFillPlaceholdersOnce) {
  Language->setliffoldername("lang");
  // Each placeholder is filled once. The text "{1}" put into {0} is not filled again by the second
  // argument.
  EXPECT_EQ(TrFmt("pair", "{1}", "x"), "{1} / x");
  // A double is shown with two decimals: 2.5 gives 2.50.
  EXPECT_EQ(TrFmt("pair", std::string("a"), 2.5), "a / 2.50");
  // Placeholders follow their index, not their order in the text: {1} takes 7 and {0} takes 3.
  EXPECT_EQ(TrFmt("nums", 3, 7), "7 then 3");
  EXPECT_EQ(TrFmt("fmt", "12K"), "size 12K");
  EXPECT_FALSE(Capture->Contains("WARNING"));

  // An int64_t argument for a {n} placeholder is an unknown type. The placeholder becomes empty
  // and a warning names the key.
  EXPECT_EQ(TrFmt("big", int64_t(5)), "[]");
  EXPECT_TRUE(Capture->Contains("unknown argument type in translation string: big"));
  // A text argument for %d fails the format, so the stored text comes back unfilled with a
  // warning.
  EXPECT_EQ(TrFmt("bad", "text"), "count %d");
  EXPECT_TRUE(Capture->Contains("Badly formatted translation string -- \"bad\"!"));
  EXPECT_EQ(TrFmt("hello"), "Hello");
}

TEST_F(LangTest, LocalesAndDisplayNames) {
  // File names are returned without ".lif" in no fixed order, so they are sorted before comparing.
  auto locales = Language->locateLanguageFileLocales(Dir + "/bin/lang");
  std::sort(locales.begin(), locales.end());
  EXPECT_EQ(locales, (std::vector<std::string>{"de", "en", "iw", "zh_cn"}));
  EXPECT_TRUE(Capture->Contains("TLanguage.locateLanguageFileLocales: found:zh_cn"));
  struct Case {
    const char* Code;
    const char* Name;
  } cases[] = {{"de", "German"}, {"ZH_CN", "Chinese (China)"}, {"iw", "Hebrew"}, {"no", "Norwegian"}, {"xx", "xx"}};
  for (const auto& c : cases) EXPECT_EQ(TLanguage::getLocaleDisplayName(c.Code), c.Name);
}

TEST_F(LangTest, OwnNamesOfTheLanguages) {
  struct Case {
    const char* Code;
    const char* Name;
  } cases[] = {{"de", "Deutsch"}, {"EN", "English"}, {"fr", "Fran\xC3\xA7" "ais"}, {"zh_tw", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"},
               {"xx", "xx"}};
  for (const auto& c : cases) EXPECT_EQ(TLanguage::getLocaleOwnName(c.Code), c.Name) << c.Code;
}

// Texts of the layers below the window: the language's where it has one, the built-in English where it
// has none or no language file is loaded, and never a warning for the missing key.
TEST_F(LangTest, TextsWithABuiltInFallback) {
  // The trailing % in the date form is kept literally in the shown date, as the German case
  // expects.
  Write("de", "[main]\nhello=Hallo\nimg=Abbilddatei (%s)\nburst=%d Bytes/ %d Block(s)\n"
              "other_datetimeform=dd.MM.yyyy HH:mm:ss %\n");
  struct Case {
    const char* Locale;  // "" for no language file loaded
    const char* Image;
    const char* Burst;
    const char* Date;  // 2017-01-01 15:30:02 UTC
  } cases[] = {{"", "Image file (a.img)", "512 bytes/ 1 block(s)", "01/01/17 15:30:02"},
               {"en", "Image file (a.img)", "512 bytes/ 1 block(s)", "01/01/17 15:30:02"},
               {"de", "Abbilddatei (a.img)", "512 Bytes/ 1 Block(s)", "01.01.2017 15:30:02 %"}};
  // TZ is saved, set to UTC and re-read by InitTimeZoneBias so 1483284602 shows 15:30:02. LC_ALL=C
  // keeps the system locale from shaping the default form. Both are restored after the loop.
  const char* oldZone = std::getenv("TZ");
  const std::string zone = oldZone ? oldZone : "";
  setenv("TZ", "UTC", 1);
  InitTimeZoneBias();
  setenv("LC_ALL", "C", 1);
  for (const auto& c : cases) {
    // A fresh TLanguage each round keeps an earlier table from carrying over. An empty Locale
    // skips loading altogether.
    delete Language;
    Language = new TLanguage();
    if (*c.Locale) {
      Language->setliffoldername("lang");
      ASSERT_TRUE(Language->setLocale(c.Locale));
    }
    Capture->Clear();
    EXPECT_EQ(TrFmtOr("img", "Image file (%s)", std::string("a.img")), c.Image) << c.Locale;
    EXPECT_EQ(TrFmtOr("burst", "%d bytes/ %d block(s)", int64_t{512}, int64_t{1}), c.Burst) << c.Locale;
    EXPECT_EQ(TrOr("nothere", "built in"), "built in") << c.Locale;
    EXPECT_EQ(DateTimeToDisplayStr(1483284602), c.Date) << c.Locale;
    EXPECT_FALSE(Capture->Contains("not defined")) << c.Locale;
  }
  unsetenv("LC_ALL");
  if (oldZone)
    setenv("TZ", zone.c_str(), 1);
  else
    unsetenv("TZ");
  InitTimeZoneBias();
}

// A time stamp that keeps no time of day (FAT's last access) shows its date alone, in the order and with the
// separators of the language's form; a form that puts the time among the date's parts falls back to the
// locale's date.
TEST_F(LangTest, DatesAloneTakeTheDatePartOfTheLanguagesForm) {
  struct Case {
    const char* Form;
    const char* Date;  // 2017-07-01 12:00:00 UTC
  } cases[] = {{"MM/dd/yy HH:mm:ss", "07/01/17"},   {"dd.MM.yy HH:mm:ss", "01.07.17"},
               {"yyyy-MM-dd HH:mm", "2017-07-01"},  {"HH:mm:ss dd.MM.yyyy", "01.07.2017"},
               {"dd.MM.yyyy", "01.07.2017"},        {"dd HH:mm MM yy", "07/01/17"}};
  const char* oldZone = std::getenv("TZ");
  const std::string zone = oldZone ? oldZone : "";
  setenv("TZ", "UTC", 1);
  InitTimeZoneBias();
  setenv("LC_ALL", "C", 1);
  for (const auto& c : cases) {
    // The German file is rewritten for each form before a fresh TLanguage loads it.
    Write("de", std::string("[main]\nother_datetimeform=") + c.Form + "\n");
    delete Language;
    Language = new TLanguage();
    Language->setliffoldername("lang");
    ASSERT_TRUE(Language->setLocale("de"));
    // With "HH:mm:ss dd.MM.yyyy" the date part alone gives 01.07.2017. With "dd HH:mm MM yy" the
    // time splits the date, so the C locale's 07/01/17 is used.
    EXPECT_EQ(DateToDisplayStr(1498910400), c.Date) << c.Form;
  }
  // A zero time stamp shows as N/A.
  EXPECT_EQ(DateToDisplayStr(0), "N/A");
  unsetenv("LC_ALL");
  if (oldZone)
    setenv("TZ", zone.c_str(), 1);
  else
    unsetenv("TZ");
  InitTimeZoneBias();
}

TEST_F(LangTest, MissingEnglishLeavesKeys) {
  fs::remove(Dir + "/bin/lang/en.lif");
  // Without an English file the folder above the working folder is searched; make that one known.
  fs::path cwd = fs::current_path();
  // The working folder moves into bin only for the load and is restored at once, so later tests
  // are unaffected.
  fs::current_path(Dir + "/bin");
  Language->setliffoldername("lang");
  fs::current_path(cwd);
  EXPECT_EQ(Language->BasePath, Dir);
  EXPECT_FALSE(Language->HasTable());
  EXPECT_EQ(Tr("hello"), "hello");
}

// FormatXOfY must not throw on a form with three printf fields. The form comes back raw with its
// percentage still appended: 1536 of 3072 is 50.00 %.
TEST_F(LangTest, BadSizePatternNeverStopsTheStatusText) {
  Write("en", "[main]\nother_x_of_y=%s of %s %d\n");
  Language->setliffoldername("lang");
  std::string text;
  EXPECT_NO_THROW(text = FormatXOfY(1536, 3072));
  EXPECT_EQ(text, "%s of %s %d (50.00 %)");
  EXPECT_TRUE(Capture->Contains("Badly formatted translation string -- \"other_x_of_y\"!"));

  Write("en", "[main]\nother_x_of_y={0} von {1}\n");
  Language->setliffoldername("lang");
  // 1536/1024 gives 1.50K and 3072 gives 3.00K, filled into {0} and {1}.
  EXPECT_EQ(FormatXOfY(1536, 3072), "1.50K von 3.00K (50.00 %)");
}

TEST_F(LangTest, HugePrintfWidthsAreShownUnformatted) {
  // Without the cap the first of these pads one line to a gigabyte.
  Write("en", "[main]\nwide=%999999999d|\nprecise=%.2000000000f\nstar=%*d\nindexed=%1$300s\n"
              "fine=%5d|%-3s|%.2f|%05d|%%999999999d\n");
  Language->setliffoldername("lang");
  struct Case {
    const char* Key;
    const char* Shown;
  } refused[] = {{"wide", "%999999999d|"}, {"precise", "%.2000000000f"}, {"star", "%*d"}, {"indexed", "%1$300s"}};
  for (const auto& c : refused) {
    Capture->Clear();
    EXPECT_EQ(TrFmt(c.Key, 7, 1.5), c.Shown) << c.Key;
    EXPECT_TRUE(Capture->Contains(std::string("Badly formatted translation string -- \"") + c.Key + "\"!")) << c.Key;
  }
  // Ordinary widths still work: %5d pads 42 to five places, %-3s pads "a" on the right, %05d
  // zero-fills 7. After %% the digits are plain text.
  EXPECT_EQ(TrFmt("fine", 42, "a", 2.5, 7), "   42|a  |2.50|00007|%999999999d");
}

// Numbers shown to the user take the language's decimal separator between digits only; the forms that
// files and logs keep, and a text without a digit on both sides of its point, stay as they are.
TEST_F(LangTest, ShownNumbersTakeTheLanguagesDecimalSeparator) {
  Write("de", "[main]\nother_decimalseparator=,\nother_x_of_y={0} von {1}\n");
  struct Case {
    const char* Text;
    const char* German;
  } cases[] = {{"22.81G", "22,81G"},
               {"1.50K of 3.00K (50.00 %)", "1,50K of 3,00K (50,00 %)"},
               {"0.9876543210", "0,9876543210"},
               {"v.2 and 3. and .5 and a.b", "v.2 and 3. and .5 and a.b"},
               {"", ""}};
  for (const char* locale : {"", "en", "de"}) {
    delete Language;
    Language = new TLanguage();
    if (*locale) {
      Language->setliffoldername("lang");
      ASSERT_TRUE(Language->setLocale(locale));
    }
    const bool german = std::string(locale) == "de";
    for (const auto& c : cases)
      EXPECT_EQ(ShownDecimals(c.Text), german ? c.German : c.Text) << locale << ": " << c.Text;
    EXPECT_EQ(FormatSizeShown(1536), german ? "1,50K" : "1.50K") << locale;
    // A count of bytes has no fraction in any language.
    EXPECT_EQ(FormatSizeShown(300), "300 B") << locale;
    EXPECT_EQ(FormatSizeShown(0), "0 B") << locale;
    EXPECT_EQ(FormatSizeShown(999), "999 B") << locale;
    EXPECT_EQ(FormatXOfYShown(1536, 3072), german ? "1,50K von 3,00K (50,00 %)" : "1.50K of 3.00K (50.00 %)") << locale;
    // What files and logs get keeps the point.
    EXPECT_EQ(FormatSize(1536), "1.50K") << locale;
    EXPECT_EQ(FormatXOfY(1536, 3072), german ? "1.50K von 3.00K (50.00 %)" : "1.50K of 3.00K (50.00 %)") << locale;
  }
}

// Counts and byte numbers shown to the user are grouped by threes with the language's separator; without
// a language file, or for a number of three digits or fewer, they stay plain.
TEST_F(LangTest, ShownCountsAreGroupedByTheLanguage) {
  // The separators come from each language file. With no file loaded, std::to_string is the
  // expected text.
  Write("en", "[main]\nother_thousandseparator=,\n");
  Write("de", "[main]\nother_thousandseparator=.\n");
  struct Case {
    int64_t Number;
    const char* English;
    const char* German;
  } cases[] = {{0, "0", "0"},
               {999, "999", "999"},
               {1000, "1,000", "1.000"},
               {-1000, "-1,000", "-1.000"},
               {-100, "-100", "-100"},
               {1234567, "1,234,567", "1.234.567"},
               {123456789012, "123,456,789,012", "123.456.789.012"},
               {INT64_MIN, "-9,223,372,036,854,775,808", "-9.223.372.036.854.775.808"}};
  for (const char* locale : {"", "en", "de"}) {
    delete Language;
    Language = new TLanguage();
    if (*locale) {
      Language->setliffoldername("lang");
      ASSERT_TRUE(Language->setLocale(locale));
    }
    for (const auto& c : cases) {
      const std::string want = !*locale ? std::to_string(c.Number) : std::string(locale) == "de" ? c.German : c.English;
      EXPECT_EQ(ShownCount(c.Number), want) << locale << ": " << c.Number;
    }
  }
}
