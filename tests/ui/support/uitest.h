#pragma once
// Shared set-up of the window tests: one QApplication for the test program (offscreen unless a display is
// asked for), English texts from the source tree's lang/en.lif, the call-queue pump, and a scripted
// dialog service that records every question instead of blocking.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/kvapplication.h"
#include "core/lang.h"
#include "core/logging.h"
#include "storage/platform/devicelayer.h"
#include "ui/views/dialogservice.h"
#include "ui/views/queuepump.h"

// Answers questions from a script (mrOk once it runs out) and records each (caption key, text).
class TFakeDialogs : public TDialogService {
public:
  // A scripted answer that presses Return: the question's default button, or without one the button
  // the window library's box takes for it (its first button that does not decline).
  static constexpr int PressEnter = -1;
  struct TAsked {
    std::string CaptionKey, Text;
    TMsgDlgType Kind;
    std::vector<int> Buttons;
    int Default = mrNone;  // the button Return takes, mrNone for the dialog's own choice
  };
  std::vector<TAsked> Asked;
  std::deque<int> Answers;
  std::deque<std::string> FileNames;  // answers of the file dialogs, "" when empty
  std::vector<std::string> FileTitles;
  std::vector<std::string> OpenFilters;  // the name filters the open dialogs offered
  std::vector<std::string> SaveFilters, SaveProposed;  // the save dialogs' name filters and proposed paths
  std::string Clipboard;
  // Called with each question while it is asked: what the window shows behind it.
  std::function<void(const TAsked&)> OnAsked;

  // The button Return takes in a box with these buttons and that default.
  static int EnterTakes(const std::vector<int>& buttons, int defaultButton) {
    for (int b : buttons)
      if (b == defaultButton) return b;
    for (int b : buttons)
      if (b != mrNo && b != mrCancel && b != mrNoToAll) return b;
    return buttons.empty() ? mrOk : buttons.front();
  }

  int MessageDlg(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                 const std::vector<int>& buttons, QWidget* parent) override {
    return MessageDlgDefault(captionKey, text, kind, buttons, mrNone, parent);
  }
  int MessageDlgDefault(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                        const std::vector<int>& buttons, int defaultButton, QWidget*) override {
    // A box's title and its icon tell the same: an error is no question, a warning no information.
    const std::pair<const char*, TMsgDlgType> titled[] = {
        {"gui_Error", TMsgDlgType::Error}, {"gui_Warning", TMsgDlgType::Warning}, {"gui_Information", TMsgDlgType::Information}};
    for (const auto& [title, drawn] : titled)
      if (captionKey == title && kind != drawn) ADD_FAILURE() << "a box titled " << title << " is drawn as another kind: " << text;
    Asked.push_back({captionKey, text, kind, buttons, defaultButton});
    if (OnAsked) OnAsked(Asked.back());
    if (Answers.empty()) return mrOk;
    const int a = Answers.front();
    Answers.pop_front();
    return a == PressEnter ? EnterTakes(buttons, defaultButton) : a;
  }
  std::string OpenFileName(const std::string& title, const std::string&, const std::string& filter, QWidget*) override {
    OpenFilters.push_back(filter);
    return NextFile(title);
  }
  // An answer ending in "/*" keeps the file name the dialog proposed, in the answer's folder.
  std::string SaveFileName(const std::string& title, const std::string& initial, const std::string& filter,
                           QWidget*) override {
    SaveFilters.push_back(filter);
    SaveProposed.push_back(initial);
    std::string n = NextFile(title);
    if (n.size() >= 2 && n.compare(n.size() - 2, 2, "/*") == 0) {
      // As the window library's dialog shows the name and answers it: as text, so that bytes that are no
      // UTF-8 come back changed.
      const std::string proposed = QString::fromStdString(std::filesystem::path(initial).filename().string()).toStdString();
      n = n.substr(0, n.size() - 1) + (proposed.empty() ? "saved" : proposed);
    }
    return n;
  }
  // The save dialog of where recovered items go, which asks nothing about a name that is there.
  std::string SaveTargetName(const std::string& title, const std::string& initial, QWidget* parent) override {
    ++SaveTargetDialogs;
    return SaveFileName(title, initial, "", parent);
  }
  int SaveTargetDialogs = 0;
  void SetClipboardText(const std::string& text) override { Clipboard = text; }
  std::string ClipboardText() override { return Clipboard; }

private:
  std::string NextFile(const std::string& title) {
    FileTitles.push_back(title);
    if (FileNames.empty()) return "";
    std::string n = FileNames.front();
    FileNames.pop_front();
    return n;
  }
};

// The source and build trees, from the environment CTest sets.
inline std::string KvSourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}
inline std::string KvBinaryDir() {
  const char* s = std::getenv("KV_BINARY_DIR");
  return s ? s : ".";
}

class TUiTestEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "uitest";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The machine's own disks coming and going (other tests' loop devices and mounts) would block the
    // wizard and refresh the disk list in the middle of a test: a test hands in the events it means.
    kvplatform::KernelDeviceEvents() = false;
    // Settings, logs and session data that a test's windows write go to a home folder of the test's own.
    // Under the temporary folder the environment names: a run killed by its test leaves it in the test's.
    std::string home = (std::filesystem::temp_directory_path() / "kvuihome-XXXXXX").string();
    if (mkdtemp(home.data())) {
      Home = home;
      setenv("HOME", home.c_str(), 1);
      for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) unsetenv(v);
    }
    // The program's own application object: its exception hook stays off until a test installs it.
    App = new TKvApplication(argc, argv);
    QIcon::setThemeName("Adwaita");
    // The program's folder in the build tree holds lang/ and images/, as next to the installed program.
    SetExePathOverride(KvBinaryDir() + "/app/korvesta");
    if (!Logger) Logger = new TLogger();
    if (!Language) Language = new TLanguage();
    Language->setliffoldername("lang");
    Language->setLocale("en");
    Pump = new TQueuePump();
  }
  void TearDown() override {
    delete Pump;
    Pump = nullptr;
    delete App;
    App = nullptr;
    if (!Home.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(Home, ec);
    }
  }
  QApplication* App = nullptr;
  std::string Home;
  TQueuePump* Pump = nullptr;
};

inline ::testing::Environment* const KvUiTestEnv = ::testing::AddGlobalTestEnvironment(new TUiTestEnvironment);

// The program's settings for one test: the shipped defaults next to the built program, and a user layer
// in the test's home folder that Set writes. Frees the global settings at the end.
class TTestConfig {
public:
  TTestConfig() {
    // Each test starts from the shipped defaults alone: no user settings of an earlier test.
    if (const char* home = std::getenv("HOME")) {
      std::error_code ec;
      std::filesystem::remove_all(std::string(home) + "/.config", ec);
    }
    delete Config;
    Config = new TConfig();
  }
  ~TTestConfig() {
    delete Config;
    Config = nullptr;
  }
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    Config->SetValue(section, key, value);
  }
};

// The texts of another shipped language while it lives; English again after.
class TLanguageScope {
public:
  explicit TLanguageScope(const char* locale) { EXPECT_TRUE(Language->setLocale(locale)) << locale; }
  ~TLanguageScope() { Language->setLocale("en"); }
};

// The application's font at the given pixel size while it lives (0: the font it has); the font it had
// after. Windows made inside take it, as with a large or small font set for the desktop.
class TFontScope {
public:
  explicit TFontScope(int pixelSize) : FOld(QApplication::font()) {
    if (pixelSize <= 0) return;
    QFont font = FOld;
    font.setPixelSize(pixelSize);
    QApplication::setFont(font);
  }
  ~TFontScope() { QApplication::setFont(FOld); }
  TFontScope(const TFontScope&) = delete;
  TFontScope& operator=(const TFontScope&) = delete;

private:
  QFont FOld;
};

// The fonts and languages a window is shown whole in: the program's own font, 9 px and 18 px, each in
// English and German.
struct TWindowFontCase {
  int Pixels;  // 0: the program's own font
  const char* Language;
};
inline constexpr TWindowFontCase kWindowFontCases[] = {{0, "en"}, {0, "de"}, {9, "en"}, {9, "de"}, {18, "en"}, {18, "de"}};
inline std::string DescribeFontCase(const TWindowFontCase& c) {
  return std::string(c.Language) + ", " + (c.Pixels ? std::to_string(c.Pixels) + " px" : "own") + " font";
}

// Installs a fresh scripted dialog service for one test.
class UiTest : public ::testing::Test {
protected:
  void SetUp() override { SetDialogService(&Fake); }
  void TearDown() override { SetDialogService(nullptr); }
  TFakeDialogs Fake;
};
