#include "ui/mainwindow/programbody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QLockFile>
#include <QPixmap>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "core/environment.h"
#include "core/gui/languageform.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/ownfiles.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "storage/disks.h"
#include "storage/raidtypes.h"
#include "ui/dialogs/badblksfrm.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/reportform.h"
#include "ui/dialogs/smartform.h"
#include "ui/dialogs/splashform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/dialogservice.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/keeponscreen.h"
#include "ui/views/logfileaccess.h"
#include "ui/views/progressform.h"
#include "ui/views/systemreasons.h"
#include "ui/views/viewerform.h"

using enum TLogLevel;

TForm1* Form1 = nullptr;
TProgressForm* ProgressForm = nullptr;
TBadBlksFrm* BadBlksFrm = nullptr;
TFormWipeReport* FormWipeReport = nullptr;
TFormReport* FormReport = nullptr;
TViewerForm* ViewerForm = nullptr;
TFormSearch* FormSearch = nullptr;
TFormOfs* FormOfs = nullptr;
TFormDiskViewer* FormDiskViewer = nullptr;
TFormDiskInfo* FormDiskInfo = nullptr;
TFormProperties* FormProperties = nullptr;
TFormSMART* FormSMART = nullptr;
TSplashForm* SplashForm = nullptr;
TLanguageForm* LanguageForm = nullptr;

std::string MemoryFolder() {
  // The session's runtime folder, or the shared memory one: both live in memory, on no disk.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && DirectoryExistsUNC(runtime))
    return runtime;
  const std::string own = "/run/user/" + std::to_string(geteuid());
  struct stat st {};
  if (stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return own;
  // Shared by every user: a folder of our own in it, which no one else may have made for us.
  const std::string shared = "/dev/shm/korvesta-" + std::to_string(geteuid());
  mkdir(shared.c_str(), 0700);
  if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0)
    return shared;
  return "";
}

std::string InstanceLockPath(const std::string& folder, const std::string& mutexName) {
  if (mutexName.empty()) return "";
  return folder + "/" + MakeValidFileName(mutexName) + ".lock";
}

namespace {
void LoadIcon(QApplication& app) {
  const std::string iconPath = LocateResource("mainicon", "ico", "images");
  if (iconPath.empty() || !FileExistsUNC(iconPath)) return;
  Logger->LogFmt(INFO, "Setting mainicon.ico from %s", iconPath);
  try {
    TFileStreamUNC stream(iconPath, fmOpenRead);
    std::vector<char> bytes(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)));
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    QPixmap picture;
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size())))
      throw std::runtime_error("no picture in " + iconPath);  // logged as "Exception ... occured"
    app.setWindowIcon(QIcon(picture));
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "Exception %s occured", e.what());
  }
  Logger->Log(INFO, "icon setting done");
}

void ShowLanguageFormModal(TLanguageForm& form) {
  form.setWindowModality(Qt::ApplicationModal);
  form.show();
  // The first window of the run: asked for the keyboard, as the desktop may not give it one by itself.
  form.raise();
  form.activateWindow();
  QEventLoop loop;
  QObject::connect(&form, &QDialog::finished, &loop, &QEventLoop::quit);
  if (form.isVisible()) loop.exec();
}

// Waits in a loop that the splash's end quits; a quit meant for the program may end it early.
void WaitForSplash() {
  if (!SplashForm || !SplashForm->isVisible() || SplashForm->FDone) return;
  QEventLoop loop;
  QObject::connect(SplashForm, &TSplashForm::Done, &loop, &QEventLoop::quit);
  loop.exec();
}

// SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl+C in the terminal, the terminal closed) end the
// program the orderly way, as closing its window does, so that its temporary folder, its lock and the
// programs it started go with it. The handler only writes a byte that the window thread reads; a second
// signal takes the default way out.
class TSignalEnd {
public:
  TSignalEnd() {
    if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    WriteEnd().store(FPipe[1]);
    struct sigaction action {};
    action.sa_handler = &TSignalEnd::Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &action, &FOldTerm);
    sigaction(SIGINT, &action, &FOldInt);
    sigaction(SIGHUP, &action, &FOldHup);
    FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
      char signalNumber = 0;
      while (read(FPipe[0], &signalNumber, 1) == 1) {
      }
      if (FRequested) return;
      FRequested = true;
      Logger->LogFmt(INFO, "ended by signal %d", static_cast<int>(signalNumber));
      // The language question is answered by no one: it closes, and the body ends without a main window.
      if (LanguageForm && LanguageForm->isVisible())
        LanguageForm->reject();
      else if (Form1 && Form1->isVisible())
        Form1->EndOnSignal();
      else
        QCoreApplication::quit();
    });
  }
  ~TSignalEnd() {
    if (!FNotifier) return;
    sigaction(SIGTERM, &FOldTerm, nullptr);
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGHUP, &FOldHup, nullptr);
    WriteEnd().store(-1);
    FNotifier.reset();
    close(FPipe[0]);
    close(FPipe[1]);
  }
  TSignalEnd(const TSignalEnd&) = delete;
  TSignalEnd& operator=(const TSignalEnd&) = delete;
  // A signal came before the event loop ran: its quit would be lost.
  bool Requested() const { return FRequested; }

private:
  static std::atomic<int>& WriteEnd() {
    static std::atomic<int> fd{-1};
    return fd;
  }
  static void Handler(int signalNumber) {
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    if (const int fd = WriteEnd().load(); fd >= 0) (void)!write(fd, &byte, 1);
    errno = saved;
  }
  int FPipe[2] = {-1, -1};
  struct sigaction FOldTerm {};
  struct sigaction FOldInt {};
  struct sigaction FOldHup {};
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FRequested = false;
};

// What went wrong before the window stood (the per-user settings, the log file), told now that it
// stands, in the user's language.
void TellStartProblems(QWidget* parent) {
  if (Config && Config->UserFileDamaged) {
    const std::string text = Config->UserFileKeptAs.empty()
                                 ? TrFmt("other_usersettingsdamaged_notmoved", Config->UserFileName)
                                 : TrFmt("other_usersettingsdamaged", Config->UserFileName, Config->UserFileKeptAs);
    MessageDlg("gui_Error", text, TMsgDlgType::Error, {mrOk}, parent);
  }
  if (const std::string why = LogFileOpenError(); !why.empty())
    MessageDlg("gui_Error", TrFmt("other_logfilenotwritten", LogFileNameInUse(), ReasonShown(why)), TMsgDlgType::Error,
               {mrOk}, parent);
}

// The windows go before the logger. The viewer and information windows first: they hold disks of the
// main window's disk manager. Then Form1, whose listener reaches the progress window, and the rest in
// the reverse order of their making.
void FreeWindows() {
  delete FormDiskViewer;
  FormDiskViewer = nullptr;
  delete FormOfs;
  FormOfs = nullptr;
  delete FormSearch;
  FormSearch = nullptr;
  delete FormSMART;
  FormSMART = nullptr;
  delete FormProperties;
  FormProperties = nullptr;
  delete FormDiskInfo;
  FormDiskInfo = nullptr;
  delete Form1;
  Form1 = nullptr;
  delete BadBlksFrm;
  BadBlksFrm = nullptr;
  delete FormReport;
  FormReport = nullptr;
  delete FormWipeReport;
  FormWipeReport = nullptr;
  delete ViewerForm;
  ViewerForm = nullptr;
  delete ProgressForm;
  ProgressForm = nullptr;
  delete LanguageForm;
  LanguageForm = nullptr;
  delete SplashForm;
  SplashForm = nullptr;
}
}  // namespace

int RunProgramBody(QApplication& app, const TProgramBodyOptions& options) {
  // A new run: no disk read yet, so nothing of ours is written anywhere yet (see core/ownfiles.h).
  ResetRecoverySources();
  ResetLogFilePlace();
  InitGlobalOSVars(true);
  // Like the log, the settings are written only once a disk is chosen (see core/ownfiles.h).
  InitConfig(true);
  auto raidProducts = std::make_unique<TRAIDProductsFile>();
  Language->setliffoldername("lang");

  globalProductNameShort = Config->GetValue("appname", "short", globalProductNameShort);
  globalProductNameLong = Config->GetValue("appname", "long", globalProductNameLong);
  globalCompanyName = Config->GetValue("about", "company", globalCompanyName);
  globalProductURL = Config->GetValue("web", "producturl", globalProductURL);
  globalSupportMail = Config->GetValue("web", "support", globalSupportMail);
  app.setApplicationDisplayName(QString::fromStdString(Config->GetValue("appname", "title", globalProductNameShort)));
  bool startFlag = true;

  LoadIcon(app);

  // The language chosen at an earlier start speaks from the first message on, also the one that refuses
  // a second start (the language window later offers it first).
  const std::string configured = Config->GetValue("lang", "locale", "");
  if (!Language->LocaleFromCommandLine && !configured.empty()) Language->setLocale(configured);

  // A lock file stands in for the named mutex. Unlike a mutex it survives a crash, so a lock whose
  // recorded process is gone is taken over; age alone never makes a live instance's lock stale.
  const std::string mutexName = Config->GetValue("main", "mutexname", "ZDVAPP");
  std::unique_ptr<QLockFile> instanceLock;
  bool previousRunCrashed = false;
  qint64 pid = 0;
  if (!mutexName.empty()) {
    std::string folder = options.LockFolder;
    if (folder.empty()) folder = MemoryFolder();
    if (folder.empty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (folder.empty()) folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString();
    instanceLock = std::make_unique<QLockFile>(QString::fromStdString(InstanceLockPath(folder, mutexName)));
    instanceLock->setStaleLockTime(0);
    // A lock left behind is a run that never reached its end: it crashed or was killed.
    QString host, application;
    const bool leftBehind = instanceLock->getLockInfo(&pid, &host, &application);
    if (!instanceLock->tryLock(0)) {
      // The log file is the running instance's: this start leaves it as it is.
      DropHeldLogFile();
      Logger->LogFmt(INFO, "instance lock %s is held", InstanceLockPath(folder, mutexName));
      MessageDlg("gui_Error", Tr("other_appalreadyrunning"), TMsgDlgType::Error, {mrOk});
      startFlag = false;
    } else if (leftBehind) {
      previousRunCrashed = true;
    }
  }
  if (startFlag) {
    // The log of a run that crashed tells why: this run's lines go after it.
    OpenHeldLogFile(previousRunCrashed);
    if (previousRunCrashed)
      Logger->LogFmt(INFO, "the run before (process %d) did not end; its log lines are kept above", static_cast<int64_t>(pid));
  }

  InitWinPEVariables();

  int exitCode = 0;
  if (startFlag) {
    TSignalEnd signalEnd;
    SplashForm = new TSplashForm();
    if (Config->GetBool("splashform", "enable", false)) {
      const std::string picture = Config->GetValue("splashform", "pngimage", "splashscreen");
      Logger->LogFmt(DEBUG, "application: loading splashform png-image %s", picture);
      LoadPNG4(SplashForm->FImage, picture);
      SplashForm->FShowTimeSeconds = static_cast<int32_t>(Config->GetInt("splashform", "showTimeSeconds", 3));
      Logger->LogFmt(DEBUG, "application: showing splashform for %d seconds", SplashForm->FShowTimeSeconds);
      SplashForm->ShowSplash();
    }

    // The engine takes the carver from the registry when the main window makes it.
    static std::once_flag registered;
    std::call_once(registered, [] { RegisterAllReaders(); });

    // No window of the program opens partly beyond the screen's edges.
    TKeepOnScreen keepOnScreen;
    app.installEventFilter(&keepOnScreen);
    // The disks' test switches are read before the Debug menu takes its check marks from them.
    ParseDiskTestSwitches();
    Logger->Log(INFO, "Creating language form");
    Logger->Log(INFO, "Creating main, language form");
    Form1 = new TForm1();
    Form1->FormCreate();
    LanguageForm = new TLanguageForm();

    if (!Language->LocaleFromCommandLine) {
      if (HasCmdLineParam("-chooselang") || configured.empty()) {
        Logger->Log(INFO, "Setting locale by user selection...");
        if (options.ShowLanguageForm)
          options.ShowLanguageForm(*LanguageForm);
        else
          ShowLanguageFormModal(*LanguageForm);
        // Ended while the question showed: nobody chose, and the next start asks again.
        if (!signalEnd.Requested()) {
          Logger->LogFmt(INFO, "user selected/writing to cfg: %s", Language->Locale);
          Config->SetValue("lang", "locale", Language->Locale);
        }
      } else {
        Logger->LogFmt(INFO, "Setting locale by cfg value: %s", configured);
      }
    }
    // Qt's own dialogs and buttons speak the chosen language too.
    InstallQtTranslations(Language->Locale);
    // The program ends on damaged default settings; the user hears why first, in the language chosen.
    if (Form1->fTerminateRequested)
      MessageDlg("gui_Error", TrFmt("other_defaultsettingsdamaged", Config->DefaultFileName), TMsgDlgType::Error, {mrOk});

    // A signal while the language question showed ends the run here: no window is shown.
    if (signalEnd.Requested()) {
      Logger->Log(INFO, "Exiting...");
    } else {
      auto session = std::make_unique<TDBSession>();
      Logger->Log(INFO, "Creating forms");
      // Top-level windows of their own: the program body frees each one once, after the main window.
      ProgressForm = new TProgressForm(nullptr);
      ProgressForm->SetMainForm(Form1);
      ViewerForm = new TViewerForm(nullptr);
      FormSearch = new TFormSearch(nullptr);
      FormOfs = new TFormOfs(nullptr);
      FormDiskViewer = new TFormDiskViewer(FormSearch, FormOfs, nullptr);
      FormDiskViewer->SetProgressForm(ProgressForm);
      // A disk list that waited for the viewer to let go of its disk is made now.
      FormDiskViewer->OnClosed = [] {
        if (Form1) Form1->MakeWaitingDiskList();
      };
      FormWipeReport = new TFormWipeReport(nullptr);
      FormDiskInfo = new TFormDiskInfo(nullptr);
      FormProperties = new TFormProperties(nullptr);
      FormReport = new TFormReport(nullptr);
      FormSMART = new TFormSMART(nullptr);
      BadBlksFrm = new TBadBlksFrm(nullptr);

      Logger->Log(INFO, "InitGlobalOSVars");
      InitGlobalOSVars(true);

      Logger->Log(INFO, "waiting for splash timeout");
      WaitForSplash();

      Logger->Log(INFO, "showing main");
      Form1->show();
      Form1->FormActivate();
      QCoreApplication::processEvents();
      Form1->raise();
      Form1->activateWindow();
      QCoreApplication::processEvents();

      if (!IsAdmin()) {
        Logger->Log(WARNING, "not running as administrator!");
        MessageDlg("gui_Error", Tr("other_noadmin"), TMsgDlgType::Error, {mrOk}, Form1);
      }

      if (!Form1->fTerminateRequested) TellStartProblems(Form1);

      if (options.AfterShow && !Form1->fTerminateRequested) options.AfterShow(*Form1);

      // The failed checksum asked for the end already; a quit queued before the loop ran may be gone.
      if (Form1->fTerminateRequested)
        exitCode = 1;
      else if (!signalEnd.Requested())
        exitCode = app.exec();

      Logger->Log(INFO, "Exiting...");
      session.reset();
    }
  } else {
    Logger->Log(INFO, "Exiting...");
  }
  raidProducts.reset();
  FreeConfig();
  Logger->Log(INFO, "---------------------application closed-------------------");
  FreeWindows();
  // What the windows started and did not end themselves (a sound still playing, a program whose launcher
  // was let go) ends with the program.
  EndStartedPrograms();
  InstallQtTranslations("en");
  // No disk is read any more: a log still held goes to its file, unless a disk read in this run holds it.
  PlaceLogFiles(true);
  return exitCode;
}
