// Screenshots of the main window set: the main window on its welcome page (and at its smallest), the
// progress window during a scan, the splash, the bad-block popup and the wipe report window.
#include <QApplication>
#include <mutex>

#include "readers/registerreaders.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/streams.h"
#include "core/utils.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/badblksfrm.h"
#include "ui/dialogs/splashform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/ownfilesnotice.h"
#include "ui/views/dialogservice.h"
#include "ui/views/ownplacerefusal.h"
#include "ui/views/progressform.h"

namespace shell_screens {

namespace {
void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterAllReaders(); });
}
}  // namespace

KV_SCREENSHOT("shell", "mainwindow_welcome") {
  RegisterOnce();
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->TimerStatusTimer();
  return form;
}

// The smallest the window can be made: the status texts must still fit side by side.
KV_SCREENSHOT("shell", "mainwindow_minimum") {
  RegisterOnce();
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(form->minimumSize());
  form->TimerStatusTimer();
  return form;
}

KV_SCREENSHOT("shell", "progress_midscan") {
  auto progress = std::make_unique<TProgressForm>(nullptr);
  progress->Reset();
  progress->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
  progress->PictureName = "op_deletedscan";
  progress->show();
  progress->SetText1(Tr("core_scantype_scanDeletedFiles"));
  progress->SetText2("/home/anna/Pictures/2024/holiday/IMG_20240812_141502.jpg");
  progress->SetText3(TrFmt("progressfrm_foundfilesfolders", ShownCount(1284), ShownCount(57)));
  progress->SetText4(TrFmt("progressfrm_foundvolumesdisks", std::string("1"), std::string("1")));
  progress->SetProgress(42.0);
  for (int i = 0; i < 12; ++i)
    progress->AddLog(4, "TFATAnalyser > deleted entry found in folder cluster " + std::to_string(1200 + i * 7));
  progress->AddLog(2, "readBlocks: read error at block 81920, skipped");
  return progress;
}

KV_SCREENSHOT("shell", "splash") {
  auto splash = std::make_unique<TSplashForm>();
  LoadPNG4(splash->FImage, "splashscreen");
  splash->FShowTimeSeconds = 30;
  splash->ShowSplash();
  return splash;
}

KV_SCREENSHOT("shell", "badblk_popup") { return std::make_unique<TBadBlksFrm>(nullptr); }

KV_SCREENSHOT("shell", "wipereport") {
  static TMemoryStream report;
  report.SetSize(0);
  report.SetPosition(0);
  report.WriteString(
      "Wipe report\r\n"
      "Date: 2026-12-12 21:30:05\r\n"
      "Method: one pass of zeros, then one pass of random bytes\r\n"
      "\r\n"
      "/home/anna/Documents/old tax return 2019.pdf    wiped (2 passes, 184320 bytes)\r\n"
      "/home/anna/Documents/passport scan.jpg          wiped (2 passes, 1048576 bytes)\r\n"
      "/home/anna/Documents/bank statements/           wiped (folder, 14 files)\r\n"
      "\r\n"
      "Total items processed: 16\r\n");
  auto form = std::make_unique<TFormWipeReport>(nullptr);
  form->LoadReport(report, "2026-12-12 21:30:05");
  return form;
}

// The disk chosen holds the program's own folders: told once, in the main window.
KV_SCREENSHOT("shell", "ownfiles_notice") {
  auto w = std::make_unique<QWidget>();
  w->resize(400, 200);
  w->show();
  const std::vector<TOwnPlace> places = {{"log", "/home/anna/.local/state/korvesta/korvesta_log.txt"},
                                         {"settings", "/home/anna/.config/korvesta/korvesta.ini"},
                                         {"temp", "/tmp/korvesta/"}};
  ShootMessageBoxOf("message_ownfiles_notice", [&] {
    MessageDlg("gui_Information", OwnFilesNoticeText(places), TMsgDlgType::Information, {mrOk}, w.get());
  });
  return w;
}

// The program ends after a setting was changed while the disk holding the settings was read: asked,
// naming the disk, whether to save it there.
KV_SCREENSHOT("shell", "ownfiles_settingsheld") {
  auto w = std::make_unique<QWidget>();
  w->resize(400, 200);
  w->show();
  ShootMessageBoxOf("message_ownfiles_settingsheld", [&] {
    Dialogs().MessageDlgDefault("other_question",
                                TrFmt("ownfiles_settingsheld", "/home/anna/.config/korvesta/korvesta.ini",
                                      "DISK00 (SanDisk Ultra)\n" + TrFmt("other_disk_device", "/dev/sdb") + "\n" +
                                          TrFmt("other_disk_size", FormatSizeShown(uint64_t(64) << 30))),
                                TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo, w.get());
  });
  return w;
}

// A file of ours (a report, a printed report, a saved selection, a list) aimed at a disk read in this
// run: refused, the place and the disk named, and why.
KV_SCREENSHOT("shell", "ownfiles_refused") {
  auto w = std::make_unique<QWidget>();
  w->resize(400, 200);
  w->show();
  ShootMessageBoxOf("message_ownfiles_refused", [&] {
    TellOwnPlaceRefused("/home/anna/print.pdf", "DISK00 (SanDisk Ultra) (/dev/sdb)", w.get());
  });
  return w;
}

// A found file opened with its program while the temporary folder lies on a disk read in this run.
KV_SCREENSHOT("shell", "ownfiles_temprefused") {
  auto w = std::make_unique<QWidget>();
  w->resize(400, 200);
  w->show();
  ShootMessageBoxOf("message_ownfiles_temprefused", [&] {
    MessageDlg("gui_Warning", TrFmt("ownfiles_temprefused", "/tmp/korvesta/", "DISK00 (SanDisk Ultra) (/dev/sdb)"),
               TMsgDlgType::Warning, {mrOk}, w.get());
  });
  return w;
}

// Open log file while the log is kept in memory: told why, and where it goes.
KV_SCREENSHOT("shell", "log_held") {
  auto w = std::make_unique<QWidget>();
  w->resize(400, 200);
  w->show();
  ShootMessageBoxOf("message_log_held", [&] {
    MessageDlg("gui_Information", TrFmt("other_logheld", "/home/anna/.local/state/korvesta/korvesta_log.txt"),
               TMsgDlgType::Information, {mrOk}, w.get());
  });
  return w;
}

// The end of a free-space clean-up: what it overwrote, and that deleted files' names can stay.
KV_SCREENSHOT("shell", "cleanup_done") {
  auto w = std::make_unique<QWidget>();
  w->resize(400, 200);
  w->show();
  ShootMessageBoxOf("message_cleanup_done", [&] {
    MessageDlg("gui_Information", Tr("other_CleanupDiskThread_finishedmsg_success") + "\n" + Tr("other_cleanup_namesstay"),
               TMsgDlgType::Information, {mrOk}, w.get());
  });
  return w;
}

}  // namespace shell_screens
