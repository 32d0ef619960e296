// The main window's plain commands: those that start no engine operation. Programs they start are
// never waited for, so a console that stays open cannot freeze the window.
#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "carving/rawanalyser.h"
#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "engine/recovery.h"
#include "storage/disks.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/remoterecform.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/views/dialogservice.h"
#include "ui/views/logfileaccess.h"
#include "ui/views/systemreasons.h"

using enum TLogLevel;

namespace {
// What the crash simulation raises: the run-time error of an integer division by zero.
KV_DECLARE_EXCEPTION(EDivByZero, Exception);

// The window's action of that object name: the one the wizard's set-up made already, or a new one it
// will find.
QAction* NamedAction(TForm1* form, const char* name) {
  if (auto* a = form->findChild<QAction*>(name, Qt::FindDirectChildrenOnly)) return a;
  auto* a = new QAction(form);
  a->setObjectName(name);
  return a;
}

// Starts the command line of a [main] setting without waiting. The line is split into words before each
// word's %macros% are expanded, so a folder with a blank or a quote stays one argument. Answers the
// launcher's result, -1 when nothing could be started; the user is told which program and why.
int StartConfiguredCommand(const char* routine, const char* settingKey) {
  const std::vector<std::string> argv = SplitAndExpandCommandLine(CfgStr("main", settingKey, ""));
  if (argv.empty()) {
    Logger->LogFmt(WARNING, "%s: no command configured", routine);
    MessageDlg("gui_Error", TrFmt("other_noprogramconfigured", settingKey), TMsgDlgType::Error, {mrOk});
    return -1;
  }
  try {
    // The desktop's own program (the disk program): it stays when ours ends.
    return ExecuteCommandLine(argv, true, false);
  } catch (const EProcess& e) {
    Logger->LogFmt(ERROR, "%s: cannot start %s: %s", routine, argv.front(), e.what());
    // The system's reason, not the launcher's message with our class name in front.
    const std::string why = e.ErrorCode != 0 ? std::string(std::strerror(e.ErrorCode)) : std::string(e.what());
    MessageDlg("gui_Error", TrFmt("other_cannotstartprogram", argv.front(), ReasonShown(why)), TMsgDlgType::Error, {mrOk});
    return -1;
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "%s: cannot start %s: %s", routine, argv.front(), e.what());
    MessageDlg("gui_Error", TrFmt("other_cannotstartprogram", argv.front(), e.what()), TMsgDlgType::Error, {mrOk});
    return -1;
  }
}

// Why the desktop's opener did not open a file, from its answer.
std::string OpenFailureReason(int status) {
  if (status == -1) return Tr("other_open_noopener");
  // xdg-open's status when no program on the system takes the file, or the one that does failed.
  if (status == 3 || status == 4) return Tr("other_open_noprogram");
  return TrFmt("other_open_exitcode", std::to_string(status));
}
}  // namespace

void TForm1::BuildCommands() {
  struct TCommand {
    const char* Name;
    const char* Routine;
    void (TForm1::*Handler)();
  };
  static const TCommand kCommands[] = {
      {"ActionAbout", "TForm1.ActionAboutExecute", &TForm1::ActionAboutExecute},
      {"ActionHelp", "TForm1.ActionHelpExecute", &TForm1::ActionHelpExecute},
      {"ActionExit", "TForm1.ActionExitExecute", &TForm1::ActionExitExecute},
      {"ActionOptions", "TForm1.ActionOptionsExecute", &TForm1::ActionOptionsExecute},
      {"ActionEmailRec", "TForm1.ActionEmailRecExecute", &TForm1::ActionEmailRecExecute},
      {"ActionOpenLogFile", "TForm1.ActionOpenLogFileExecute", &TForm1::ActionOpenLogFileExecute},
      {"ActionOpenSavePath", "TForm1.ActionOpenSavePathExecute", &TForm1::ActionOpenSavePathExecute},
      {"ActionOSDiskAdmin", "TForm1.ActionOSDiskAdminExecute", &TForm1::ActionOSDiskAdminExecute},
      {"ActionCertMgr", "TForm1.ActionCertMgrExecute", &TForm1::ActionCertMgrExecute},
      {"ActionRemoteRecovery", "TForm1.ActionRemoteRecoveryExecute", &TForm1::ActionRemoteRecoveryExecute},
      {"ActionDebugFull", "TForm1.ActionDebugFullExecute", &TForm1::ActionDebugFullExecute},
      {"ActionSimulateCorruptDisk", "TForm1.ActionSimulateCorruptDiskExecute",
       &TForm1::ActionSimulateCorruptDiskExecute},
      {"ActionSimulateReadErrors", "TForm1.ActionSimulateReadErrorsExecute", &TForm1::ActionSimulateReadErrorsExecute},
      {"ActionTestDeletedScan", "TForm1.ActionTestDeletedScanExecute", &TForm1::ActionTestDeletedScanExecute},
  };
  for (const TCommand& c : kCommands)
    connect(NamedAction(this, c.Name), &QAction::triggered, this,
            [this, c] { RunGuarded(c.Routine, true, [this, &c] { (this->*c.Handler)(); }); });
  // The crash simulation must reach the event loop's hook, so it runs unguarded from a posted call:
  // the exception then passes only the event delivery that the application object wraps.
  connect(NamedAction(this, "ActionDebugSimCrash"), &QAction::triggered, this,
          [this] { ActionDebugSimCrashExecute(); }, Qt::QueuedConnection);
  // The menu's check marks are the switches' own entries.
  connect(MenuItemSimCorruptDisk, &QAction::triggered, NamedAction(this, "ActionSimulateCorruptDisk"),
          &QAction::trigger);
  connect(MenuItemSimReadErrors, &QAction::triggered, NamedAction(this, "ActionSimulateReadErrors"),
          &QAction::trigger);
  MenuItemSimCorruptDisk->setChecked(SimCorruptDisk.load());
  MenuItemSimReadErrors->setChecked(SimReadErrors.load());

  // Main menu. The wizard's set-up gives the commands their captions and visibility.
  auto menu = [this](const char* name, const char* key, std::initializer_list<QAction*> actions) {
    auto* m = new QMenu(Q(Tr(key)), this);
    m->setObjectName(name);
    // A command's tip says what it does, or why it is greyed.
    m->setToolTipsVisible(true);
    // Escape out of a menu opened with Alt hands the keys back to where they were, not to the menu bar.
    connect(m, &QMenu::aboutToHide, this, [this] {
      QTimer::singleShot(0, this, [this] {
        QMenuBar* bar = menuBar();
        if (!bar->hasFocus() || QApplication::activePopupWidget()) return;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(bar, &escape);
      });
    });
    // A null entry stands for a separator.
    for (QAction* a : actions) {
      if (a)
        m->addAction(a);
      else
        m->addSeparator();
    }
    return m;
  };
  auto a = [this](const char* name) { return NamedAction(this, name); };
  QAction* const separator = nullptr;
  menuBar()->addMenu(menu("MenuItemFile", "menu_file",
                                         {a("ActionLoadImageFile"), a("ActionCreateImageFile"),
                                          a("ActionRestoreImageFile"), separator, a("ActionSave"),
                                          a("ActionSaveOpenFP"), a("ActionSaveFolderReport"), separator,
                                          a("ActionExit")}));
  menuBar()->addMenu(menu("MenuItemEdit", "menu_edit",
                                         {a("ActionSelectAll"), separator, a("ActionOpenItem"), a("ActionView"),
                                          a("ActionProperties"), a("ActionRenameItem"), a("ActionResizeItem"),
                                          a("ActionSkipItem"), a("ActionWipeItem"), a("ActionParentFolder"),
                                          separator, a("ActionAddToScanReport"), a("ActionExportEFS"),
                                          a("ActionImportEFS")}));
  menuBar()->addMenu(menu("MenuItemSearch", "menu_search", {a("ActionSearch"), a("ActionFuzzySearch")}));
  menuBar()->addMenu(menu("MenuItemExtras", "menu_extras",
                                         {a("ActionOptions"), a("ActionReconstructRAID"), a("ActionrefreshdiskTree"),
                                          separator, a("ActionDiskInfo"), a("ActionViewDisk"),
                                          a("ActionViewScanReport"), separator, a("ActionOpenLogFile"),
                                          a("ActionOpenSavePath"), a("ActionOSDiskAdmin"), a("ActionCertMgr"),
                                          a("ActionRemoteRecovery"), a("ActionEmailRec")}));
  // The expert mode switch heads the Expert menu, above the tools that write to a disk.
  MenuItemExpert->setObjectName("MenuItemExpertMode");
  MenuItemExpert->setText(Q(Tr("menuitem_expertmode")));
  connect(MenuItemExpert, &QAction::triggered, this,
          [this] { RunGuarded("TForm1.MenuItemExpertClick", true, [this] { MenuItemExpertClick(); }); });
  menuBar()->addMenu(menu("MenuItemExpert", "menu_expert",
                                         {MenuItemExpert, separator, a("ActionWipeDisk"), a("ActionCopyDisk"),
                                          a("ActionCleanupDisk"), a("ActionRefreshDisk")}));
  QMenu* debug = menu("MenuItemDebugMenu", "menu_debug",
                      {a("ActionDebugFull"), a("ActionDebugSimCrash"), MenuItemSimCorruptDisk, MenuItemSimReadErrors,
                       a("ActionTestDeletedScan")});
  // The Debug entry is the window's "MenuItemDebug" action, which the -DEBUG switch shows.
  QAction* debugEntry = a("MenuItemDebug");
  debugEntry->setMenu(debug);
  debugEntry->setText(debug->title());
  debugEntry->setVisible(false);
  menuBar()->addAction(debugEntry);
  menuBar()->addMenu(menu("MenuItemHelp", "menu_help", {a("ActionHelp"), a("ActionAbout")}));
  const std::pair<const char*, const char*> debugTexts[] = {{"ActionDebugFull", "menu_debugfull"},
                                                            {"ActionDebugSimCrash", "menu_simcrash"},
                                                            {"ActionTestDeletedScan", "menu_testdeletedscan"}};
  for (const auto& [name, key] : debugTexts) a(name)->setText(Q(Tr(key)));
  MenuItemSimCorruptDisk->setText(Q(Tr("menu_simcorruptdisk")));
  MenuItemSimReadErrors->setText(Q(Tr("menu_simreaderrors")));
}

void TForm1::MenuItemExpertClick() {
  Logger->Log(INFO, "TForm1.MenuItemExpertClick");
  fExpertMode = MenuItemExpert->isChecked();
  if (Config) Config->SetValue("optionsform", "expertMode", fExpertMode ? "1" : "0");
  UpdateActionStatus();
}

void TForm1::ActionAboutExecute() {
  Logger->Log(INFO, "TForm1.ActionAboutExecute");
  TAboutBox box(this);
  box.Execute();
}

void TForm1::ActionHelpExecute() {
  Logger->Log(INFO, "TForm1.ActionHelpExecute");
  // The manual in the program's language where there is one, else the English one.
  std::string path;
  if (Language && Language->Locale != "en" && !Language->Locale.empty())
    if (FileExistsUNC(GetExeDir() + "help/" + Language->Locale + "/index.html"))
      path = LocateResource("index", "html", "help/" + Language->Locale);
  if (path.empty()) path = LocateResource("index", "html", "help");
  if (path.empty()) {
    Logger->Log(ERROR, "TForm1.ActionHelpExecute: no manual found, nothing opened");
    MessageDlg("gui_Error", TrFmt("other_nomanual", GetExeDir() + "help/index.html"), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  Logger->Log(INFO, "help url=file://" + path);
  // A local path: the desktop opens it, never an executable file.
  OpenOrTell(path, "TForm1.ActionHelpExecute");
}

bool TForm1::OpenOrTell(const std::string& path, const char* routine) {
  int status = 0;
  std::unique_ptr<TProcessUNC> opener = StartDesktopOpener(path, status);
  if (!opener) return TellOpenFailure(path, status, routine);
  FollowOpener(std::move(opener), path, routine);
  return true;
}

bool TForm1::ShowInFolderOrTell(const std::string& file, const char* routine) {
  // What failed to open is the folder.
  const std::string folder = std::filesystem::path(file).parent_path().string();
  int status = 0;
  std::unique_ptr<TProcessUNC> opener = StartFolderOpener(file, status);
  if (!opener) return TellOpenFailure(folder, status, routine);
  FollowOpener(std::move(opener), folder, routine);
  return true;
}

// The opener may take seconds to find that no program takes the file (longer on a busy machine): its
// end is heard whenever it comes, and a failure told then, while the window goes on.
void TForm1::FollowOpener(std::unique_ptr<TProcessUNC> opener, const std::string& path, const char* routine) {
  std::shared_ptr<TProcessUNC> process(std::move(opener));
  auto alive = FAlive;
  auto ended = [alive, process, path, name = std::string(routine)] {
    process->WaitOnExitFor(0);
    const int status = process->ExitStatus();
    Logger->LogFmt(INFO, "%s: the opener of %s ended with %d", name, path, status);
    if (TForm1* form = *alive) form->TellOpenFailure(path, status, name.c_str());
  };
  if (process->ExitHandle() >= 0) {
    auto* notifier = new QSocketNotifier(process->ExitHandle(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [notifier, ended] {
      // Once only: the message below runs an event loop of its own.
      notifier->setEnabled(false);
      notifier->deleteLater();
      ended();
    });
    return;
  }
  // A kernel without process handles: the end is looked for now and then.
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, [poll, process, ended] {
    if (process->Running()) return;
    poll->stop();
    poll->deleteLater();
    ended();
  });
  poll->start(200);
}

bool TForm1::TellOpenFailure(const std::string& path, int status, const char* routine) {
  if (status == 0) return true;
  Logger->LogFmt(ERROR, "%s: the opener answered %d for %s", routine, status, path);
  MessageDlg("gui_Error", TrFmt("other_cannotopenfile", path, OpenFailureReason(status)), TMsgDlgType::Error, {mrOk},
             this);
  return false;
}

void TForm1::ActionExitExecute() {
  Logger->Log(INFO, "TForm1.ActionExitExecute");
  close();
}

void TForm1::ActionOptionsExecute() {
  Logger->Log(INFO, "TForm1.ActionOptionsExecute");
  TOptionsForm form(this);
  if (fOptionsOnBadBlockPage) form.StartPage = form.TabSheetBadBlockManager;
  form.SetRecoveryEngine(fRecovery.get());
  if (fRecovery)
    if (auto* raw = dynamic_cast<TRawAnalyser*>(fRecovery->FRawAnalyser.get())) form.SetMimeTypes(&raw->MimeTypes);
  form.OnHelpClick = [this] { ActionHelpExecute(); };
  form.OnOptionsChanged = [this] { OptionsChanged(); };
  form.ShowModal();
}

void TForm1::ActionEmailRecExecute() {
  Logger->Log(INFO, "TForm1.ActionEmailRecExecute");
  const std::string cmd = CfgStr("main", "win_emailRecoveryExecute", "");
  Logger->LogFmt(INFO, "TForm1.ActionEmailRecExecute, cfgStr=%s, exec=%s", cmd, ReplaceCmdLineVariablesUTF8(cmd));
  const int result = StartConfiguredCommand("TForm1.ActionEmailRecExecute", "win_emailRecoveryExecute");
  Logger->LogFmt(INFO, "TForm1.ActionEmailRecExecute, execution result=%d", result);
}

void TForm1::ActionOpenLogFileExecute() {
  Logger->Log(INFO, "TForm1.ActionOpenLogFileExecute");
  const std::string path = FlushedLogFileName();
  if (path.empty()) {
    MessageDlg("gui_Information", Tr("other_nologfile"), TMsgDlgType::Information, {mrOk}, this);
    return;
  }
  // A log that cannot be written, or is gone since, is told with the reason.
  std::string why = LogFileOpenError();
  // Lines kept in memory cannot be handed to another program.
  if (why.empty() && LogFileHeld()) {
    MessageDlg("gui_Information", TrFmt("other_logheld", LogFileNameInUse()), TMsgDlgType::Information, {mrOk}, this);
    return;
  }
  if (why.empty() && !FileExistsUNC(path)) why = std::strerror(ENOENT);
  if (!why.empty()) {
    // Named by the file's own path, not by the memory that holds its lines meanwhile.
    const std::string file = LogFileNameInUse().empty() ? path : LogFileNameInUse();
    Logger->LogFmt(ERROR, "Could not find logfile %s: %s", file, why);
    MessageDlg("gui_Error", TrFmt("other_logfilecannotopen", file, ReasonShown(why)), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  Logger->LogFmt(INFO, "logfilename=%s", path);
  OpenOrTell(path, "TForm1.ActionOpenLogFileExecute");
}

void TForm1::ActionOpenSavePathExecute() {
  Logger->Log(INFO, "TForm1.ActionOpenSavePathExecute");
  // After a save the parameters' current-item text names the file written last; before one it is empty.
  if (!fRecovery || !fRecovery->FSaveParams) return;
  const std::string lastFile = fRecovery->FSaveParams->FCurrentItemText;
  if (lastFile.empty()) return;
  ShowInFolderOrTell(lastFile, "TForm1.ActionOpenSavePathExecute");
}

void TForm1::ActionOSDiskAdminExecute() {
  Logger->Log(INFO, "TForm1.ActionOSDiskAdminExecute");
  StartConfiguredCommand("TForm1.ActionOSDiskAdminExecute", "win_osDiskAdminExecute");
}

void TForm1::ActionCertMgrExecute() {
  Logger->Log(INFO, "TForm1.ActionCertMgrExecute");
  StartConfiguredCommand("TForm1.ActionCertMgrExecute", "win_certMgrExecute");
}

void TForm1::ActionRemoteRecoveryExecute() {
  Logger->Log(INFO, "TForm1.ActionRemoteRecoveryExecute");
  if (!fRemoteRecFrm) {
    fRemoteRecFrm = new TremoteRecFrm(this);
    // The desktop stays shared when the window is closed (the technician works in this one): the status
    // bar says so for as long as it is, and says when it has ended.
    fRemoteRecFrm->OnShareState = [this](bool shared, const std::string& text) {
      auto* label = statusBar()->findChild<QLabel*>("LabelDesktopShared");
      if (!label && shared) {
        label = new QLabel(statusBar());
        label->setObjectName("LabelDesktopShared");
        statusBar()->addPermanentWidget(label);
      }
      if (label) {
        label->setText(QString::fromStdString(text));
        // The address is read whole: the other panels give up their room for it, cut short with an ellipsis.
        label->setMinimumWidth(label->sizeHint().width());
        label->setVisible(shared);
        FitStatusPanels(width());
      }
      if (!shared && !text.empty()) statusBar()->showMessage(QString::fromStdString(text));
    };
  }
  fRemoteRecFrm->Execute();
}

void TForm1::ActionDebugFullExecute() {
  Logger->Log(INFO, "TForm1.ActionDebugFullExecute");
  Logger->SetLogLevel(DEBUG);
}

void TForm1::ActionDebugSimCrashExecute() { throw EDivByZero("Division by zero"); }

void TForm1::ActionSimulateCorruptDiskExecute() {
  Logger->Log(INFO, "TForm1.ActionSimulateCorruptDiskExecute");
  SimCorruptDisk = !SimCorruptDisk.load();
  MenuItemSimCorruptDisk->setChecked(SimCorruptDisk.load());
  Logger->LogFmt(INFO, "TForm1.ActionSimulateCorruptDiskExecute: SIM_CORRUPT_DISK=%d", SimCorruptDisk.load() ? 1 : 0);
}

void TForm1::ActionSimulateReadErrorsExecute() {
  Logger->Log(INFO, "TForm1.ActionSimulateReadErrorsExecute");
  SimReadErrors = !SimReadErrors.load();
  MenuItemSimReadErrors->setChecked(SimReadErrors.load());
  Logger->LogFmt(INFO, "TForm1.ActionSimulateReadErrorsExecute: SIM_READ_ERRORS=%d", SimReadErrors.load() ? 1 : 0);
}

void TForm1::ActionTestDeletedScanExecute() { Logger->Log(INFO, "TForm1.ActionTestDeletedScanExecute"); }
