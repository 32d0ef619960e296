// ctest-labels: ui-shell
// Start-up and shutdown of the program body from a program folder made at test time: the single
// instance and the log file it guards, a damaged settings file, the language choice, and a clean end at DEBUG2 with every window
// freed after the settings.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <csignal>
#include <filesystem>
#include <QTimer>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QApplication>
#include <fstream>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/languageform.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "tests/support/capture_sink.h"
#include "tests/ui/mainwindow/programfolder.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"
#include "ui/views/progressform.h"

namespace startup_test {
class StartupTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::DEBUG2);
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
  }
  void TearDown() override {
    Logger->RemoveSink(Capture);
    UiTest::TearDown();
  }
  // Runs the body; the main window closes itself right after its first show unless a hook is given.
  int Run(TProgramFolder& folder, std::function<void(TForm1&)> afterShow = nullptr) {
    TProgramBodyOptions options;
    options.LockFolder = folder.Locks;
    options.ShowLanguageForm = [this](TLanguageForm&) { ++LanguageShown; };
    options.AfterShow = [this, afterShow](TForm1& form) {
      ++Shown;
      if (afterShow) afterShow(form);
      QTimer::singleShot(0, &form, [&form] { form.close(); });
    };
    return RunProgramBody(*qApp, options);
  }
  int Count(const std::string& part) {
    int n = 0;
    for (const auto& l : Capture->Snapshot())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
  TCaptureSink* Capture = nullptr;
  int Shown = 0;
  int LanguageShown = 0;
};

TEST_F(StartupTest, SecondInstanceShowsOneBoxAndNoWindow) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-instance"}, {"lang", "locale", "en"}});
  QLockFile held(QString::fromStdString(InstanceLockPath(folder.Locks, "kvtest-instance")));
  ASSERT_TRUE(held.tryLock(0));
  EXPECT_EQ(Run(folder), 0);
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
  EXPECT_EQ(Fake.Asked[0].Text, Tr("other_appalreadyrunning"));
  EXPECT_EQ(Shown, 0);
  EXPECT_EQ(Count("showing main"), 0);
  EXPECT_EQ(Count("TForm1.FormCreate"), 0) << "no window is made";
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(Config, nullptr);
}

// The refusal of a second start speaks the language chosen at an earlier start, not the system's.
TEST_F(StartupTest, SecondInstanceIsToldInTheLanguageChosenBefore) {
  const std::vector<std::pair<const char*, const char*>> rows = {{"en", "is already running."}, {"de", "l\xC3\xA4uft bereits."}};
  for (const auto& [locale, words] : rows) {
    SCOPED_TRACE(locale);
    TProgramFolder folder({{"main", "mutexname", "kvtest-language"}, {"lang", "locale", locale}});
    QLockFile held(QString::fromStdString(InstanceLockPath(folder.Locks, "kvtest-language")));
    ASSERT_TRUE(held.tryLock(0));
    Fake.Asked.clear();
    EXPECT_EQ(Run(folder), 0);
    ASSERT_EQ(Fake.Asked.size(), 1u);
    EXPECT_NE(Fake.Asked[0].Text.find(words), std::string::npos) << Fake.Asked[0].Text;
  }
}

// The log file as the program's start leaves it to the body: held until the lock decides. A refused
// second start leaves the running instance's log whole (its scan report is read from it); a start that
// takes the lock begins the file afresh, with the lines of its start-up.
TEST_F(StartupTest, ARefusedSecondStartLeavesTheRunningInstancesLogWhole) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "another instance runs" : "none runs");
    TProgramFolder folder({{"main", "mutexname", "kvtest-log"}, {"lang", "locale", "en"}});
    const std::string file = folder.Dir.Path + "/korvesta_log.txt";
    std::string running;
    for (int i = 0; i < 13000; ++i) running += "REPORT  : line " + std::to_string(i) + " of the running instance\r\n";
    std::ofstream(file, std::ios::binary) << running;
    auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, file, false, false, "TTextFileLogSink", true);
    TTextFileLogSink* fileSink = sink.get();
    Logger->AddSink(std::move(sink));
    Logger->Log(TLogLevel::INFO, "start-up line before the lock");
    QLockFile other(QString::fromStdString(InstanceLockPath(folder.Locks, "kvtest-log")));
    if (held) ASSERT_TRUE(other.tryLock(0));
    Fake.Asked.clear();
    EXPECT_EQ(Run(folder), 0);
    Logger->RemoveSink(fileSink);
    const std::string text = TTempDir::ReadFile(file);
    if (held) {
      EXPECT_EQ(text, running) << "the refused start changed the running instance's log";
      ASSERT_EQ(Fake.Asked.size(), 1u);
      EXPECT_EQ(Fake.Asked[0].Text, Tr("other_appalreadyrunning"));
    } else {
      EXPECT_EQ(text.find("of the running instance"), std::string::npos) << "the log was not begun afresh";
      EXPECT_NE(text.find("start-up line before the lock"), std::string::npos);
      EXPECT_NE(text.find("showing main"), std::string::npos);
    }
  }
}

TEST_F(StartupTest, AnotherNameOrAnEmptyNameRunsBesideAHeldLock) {
  for (const char* name : {"kvtest-other", ""}) {
    SCOPED_TRACE(name);
    TProgramFolder folder({{"main", "mutexname", name}, {"lang", "locale", "en"}});
    QLockFile held(QString::fromStdString(folder.Locks + "/kvtest-instance.lock"));
    ASSERT_TRUE(held.tryLock(0));
    Fake.Asked.clear();
    Shown = 0;
    EXPECT_EQ(Run(folder), 0);
    EXPECT_EQ(Shown, 1);
    for (const auto& a : Fake.Asked) EXPECT_NE(a.Text, Tr("other_appalreadyrunning"));
  }
}

// A lock file outlives a crash; the pid it records is gone, so the next start takes it over.
TEST_F(StartupTest, LockOfACrashedInstanceIsTakenOver) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-crashed"}, {"lang", "locale", "en"}});
  const std::string path = InstanceLockPath(folder.Locks, "kvtest-crashed");
  const pid_t child = fork();
  if (child == 0) {
    QLockFile lock(QString::fromStdString(path));
    lock.setStaleLockTime(0);
    _exit(lock.tryLock(0) ? 0 : 1);  // ends without unlocking, as a crash would
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Run(folder), 0);
  EXPECT_EQ(Shown, 1);
  for (const auto& a : Fake.Asked) EXPECT_NE(a.Text, Tr("other_appalreadyrunning"));
}

// The run before crashed (its lock is left behind): its log, which tells why, stays in the file, and the
// new run's lines follow it. After a run that ended the orderly way the next start begins the file anew.
TEST_F(StartupTest, TheLogOfACrashedRunIsKeptByTheNextStart) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-crashlog"}, {"lang", "locale", "en"}});
  const std::string lockPath = InstanceLockPath(folder.Locks, "kvtest-crashlog");
  const std::string file = folder.Dir.Path + "/korvesta_log.txt";
  const std::string crashed = "INFO    : DevicePlugInOutEvent of the crashed run\r\n";
  for (const bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "the run before crashed" : "the run before ended");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << crashed;
    if (crash) {
      const pid_t child = fork();
      if (child == 0) {
        QLockFile lock(QString::fromStdString(lockPath));
        _exit(lock.tryLock(0) ? 0 : 1);  // ends without unlocking, as a crash would
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(std::filesystem::exists(lockPath));
    }
    auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, file, false, false, "TTextFileLogSink", true);
    TTextFileLogSink* fileSink = sink.get();
    Logger->AddSink(std::move(sink));
    EXPECT_EQ(Run(folder), 0);
    Logger->RemoveSink(fileSink);
    const std::string text = TTempDir::ReadFile(file);
    EXPECT_EQ(text.rfind(crashed, 0) == 0, crash) << text.substr(0, 200);
    EXPECT_NE(text.find("showing main"), std::string::npos) << "the new run's lines are missing";
  }
}

// Default settings that fail their check end the run, and the user is told why before the end.
TEST_F(StartupTest, DamagedSettingsAreToldAndEndTheRunWithStatusOne) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-crc"}, {"lang", "locale", "en"}}, true);
  Fake.Asked.clear();
  EXPECT_EQ(Run(folder), 1);
  EXPECT_EQ(Count("CRC error in CFG => exiting"), 1);
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_defaultsettingsdamaged", folder.Bin + "/korvesta.ini"));
  EXPECT_EQ(Count("showing main"), 1);
  EXPECT_EQ(Shown, 0) << "nothing runs after the show";
}

TEST_F(StartupTest, EmptyLocaleAsksForTheLanguageAndStoresTheChoice) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-lang"}});
  std::string stored;
  EXPECT_EQ(Run(folder, [&](TForm1&) { stored = Config->GetValue("lang", "locale", "?"); }), 0);
  EXPECT_EQ(LanguageShown, 1);
  EXPECT_EQ(stored, Language->Locale);
  EXPECT_EQ(Count("Setting locale by user selection..."), 1);
}

TEST_F(StartupTest, ConfiguredLocaleIsUsedWithoutAsking) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-lang2"}, {"lang", "locale", "en"}});
  EXPECT_EQ(Run(folder), 0);
  EXPECT_EQ(LanguageShown, 0);
  EXPECT_EQ(Count("Setting locale by cfg value: en"), 1);
}

// The window publishes the disk manager while it lives; at DEBUG2 the engine and the window log while
// they go, after the settings: nothing may reach the freed sink or read the settings.
TEST_F(StartupTest, CleanEndAtDebug2FreesTheWindowsAfterTheSettings) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-end"}, {"lang", "locale", "en"}});
  const TLogLevel old = Logger->Level.load();
  Logger->SetLogLevel(TLogLevel::DEBUG2);
  bool managerSet = false, listenerSet = false;
  EXPECT_EQ(Run(folder,
                [&](TForm1& form) {
                  managerSet = DiskManager != nullptr && DiskManager == form.fDiskManager.get();
                  listenerSet = form.fRecovery->FListener == &form;
                  for (int i = 0; i < 100; ++i) Logger->LogFmt(TLogLevel::DEBUG2, "line %d before the end", i);
                }),
            0);
  Logger->SetLogLevel(old);
  EXPECT_TRUE(managerSet);
  EXPECT_TRUE(listenerSet);
  EXPECT_EQ(DiskManager, nullptr);
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(ProgressForm, nullptr);
  const auto lines = Capture->Snapshot();
  auto at = [&](const std::string& part) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_GE(at("freeing config"), 0);
  ASSERT_GE(at("TForm1.FormDestroy"), 0);
  EXPECT_LT(at("freeing config"), at("TForm1.FormDestroy"));
  EXPECT_LT(at("---------------------application closed"), at("TForm1.FormDestroy"));
  EXPECT_GE(at("DeleteTempPath: "), 0);
  EXPECT_EQ(Count("Setting mainicon.ico from"), 1);
  EXPECT_EQ(Count("icon setting done"), 1);
  EXPECT_EQ(Count("mainicon.ico occured"), 0) << "the shipped icon loads";
  EXPECT_FALSE(qApp->windowIcon().isNull());
}

// A run ended by SIGTERM or SIGINT (the session ends, Ctrl+C) ends as a closed window ends it: its
// private temporary folder goes, and the program body returns.
TEST_F(StartupTest, ASignalEndsTheRunTheOrderlyWay) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    // Each run makes its own private folder.
    ResetDataWritePathTemplates();
    TProgramFolder folder({{"main", "mutexname", "kvtest-signal"}, {"lang", "locale", "en"}});
    std::string temp;
    TProgramBodyOptions options;
    options.LockFolder = folder.Locks;
    options.ShowLanguageForm = [](TLanguageForm&) {};
    options.AfterShow = [&](TForm1& form) {
      // The folder is made at its first need (a found file opened with another program).
      temp = form.fRecovery->TempFolder();
      ASSERT_TRUE(std::filesystem::is_directory(temp)) << temp;
      ASSERT_EQ(kill(getpid(), signalNumber), 0);
    };
    EXPECT_EQ(RunProgramBody(*qApp, options), 0);
    ASSERT_FALSE(temp.empty());
    EXPECT_FALSE(std::filesystem::exists(temp)) << "the temporary folder outlived the run";
    EXPECT_EQ(Count("ended by signal " + std::to_string(signalNumber)), 1);
    EXPECT_EQ(Form1, nullptr);
  }
}

// Ends a loop when the window it watches is hidden (closed).
class TQuitOnHide : public QObject {
public:
  explicit TQuitOnHide(QEventLoop& loop) : FLoop(loop) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) FLoop.quit();
    return false;
  }

private:
  QEventLoop& FLoop;
};

// A signal that comes while a window waits for an answer in its own loop ends the run too: the window is
// answered as its close box would, and so is the question a caller asks next.
TEST_F(StartupTest, ASignalEndsTheRunWhileAWindowWaitsForAnAnswer) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-signal-modal"}, {"lang", "locale", "en"}});
  TProgramBodyOptions options;
  options.LockFolder = folder.Locks;
  options.ShowLanguageForm = [](TLanguageForm&) {};
  std::vector<int> answers;
  bool hung = false;
  options.AfterShow = [&](TForm1& form) {
    // A hang is caught, not waited out: what is still open then is closed by the test.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
      hung = true;
      if (QWidget* open = QApplication::activeModalWidget()) open->close();
      if (Form1) Form1->close();
    });
    guard.start(120000);
    QTimer::singleShot(0, [] { kill(getpid(), SIGTERM); });
    QDialog first(&form);
    first.setModal(true);
    answers.push_back(first.exec());
    QMessageBox second(QMessageBox::Question, "kv", "Write to the disk?", QMessageBox::Yes | QMessageBox::No, &form);
    second.setDefaultButton(QMessageBox::No);
    answers.push_back(second.exec());
    // The caller's own wait for what it started: it ends when the window goes.
    QEventLoop loop;
    QTimer::singleShot(100000, &loop, &QEventLoop::quit);
    QObject::connect(&form, &QObject::destroyed, &loop, &QEventLoop::quit);
    TQuitOnHide quitOnHide(loop);
    form.installEventFilter(&quitOnHide);
    if (Form1 && Form1->isVisible()) loop.exec();
    form.removeEventFilter(&quitOnHide);
  };
  EXPECT_EQ(RunProgramBody(*qApp, options), 0);
  EXPECT_FALSE(hung) << "the run waited for an answer after the signal";
  EXPECT_EQ(answers, (std::vector<int>{QDialog::Rejected, QMessageBox::No}));
  EXPECT_EQ(Count("ended by signal " + std::to_string(SIGTERM)), 1);
  EXPECT_EQ(Form1, nullptr);
}

TEST_F(StartupTest, MissingIconIsNoErrorAndStartsAnyway) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-noicon"}, {"lang", "locale", "en"}});
  std::filesystem::remove(folder.Bin + "/images/mainicon.ico");
  EXPECT_EQ(Run(folder), 0);
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Count("Setting mainicon.ico from"), 0);
  EXPECT_EQ(Count("icon setting done"), 0);
}

}  // namespace startup_test
