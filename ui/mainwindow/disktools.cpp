// The disk tools: image, restore, copy, wipe, free-space clean-up and refresh of the disk chosen in the
// source tree, each with its questions, a write test where it writes, and the engine's worker shown in
// the progress window; the two viewers; and the dispatch from the tools page. An image written onto the
// disk it is read from overwrites the free space being recovered, a restore read from the disk it writes
// overwrites its own source and a copy onto the source's own device destroys what it reads: each target
// is checked against the disk by device identity. Every question before a write names the disk as a
// person finds it again, and Return takes No.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/lang.h"
#include "core/logging.h"
#include "core/streams.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "storage/disks.h"
#include "storage/platform/sourceguard.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/dialogs/smartform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/mainwindow/diskquestions.h"
#include "ui/mainwindow/folderreport.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/savedest.h"
#include "ui/views/chooser.h"
#include "ui/views/dialogservice.h"
#include "ui/views/diskviewer.h"
#include "ui/views/progressform.h"
#include "ui/views/systemreasons.h"

namespace {
// A question whose Yes writes onto the disk named; asked only while the device still holds that disk
// (it may have been swapped while an earlier question was open), else refused with the reason.
bool Confirmed(const char* key, TDisk* disk, QWidget* parent) {
  return DiskStillAsListed(disk, parent) && ConfirmedDiskWrite(TrFmt(key, DiskAsKnown(disk)), parent);
}
// The size the questions show, in the language's number form; the log keeps the point.
std::string SizeOf(TDisk* d) { return FormatSizeShown(static_cast<uint64_t>(d->GetSize())); }
std::string LoggedSizeOf(TDisk* d) { return FormatSize(static_cast<uint64_t>(d->GetSize())); }
void ShowError(const char* key, QWidget* parent) {
  MessageDlg("gui_Error", Tr(key), TMsgDlgType::Error, {mrOk}, parent);
}
// Why the test write of disk failed, as the error box tells it with the disk: in use only where the
// exclusive open found it so, else the system's reason (read-only, permission, input/output error ...).
std::string TestWriteFailureText(TDisk* disk) {
  const std::string why = disk->WriteFailure();
  if (why == std::strerror(EBUSY)) return TrFmt("other_diskwrite_inuse", DiskAsKnown(disk));
  return TrFmt("other_diskwrite_failed", why.empty() ? Tr("other_reason_none") : ReasonShown(why), DiskAsKnown(disk));
}
// The write test of the disk a tool will write; false after its failure line and the error box.
bool TestWrite(TDisk* disk, const char* failureLine, QWidget* parent) {
  if (disk->PerformTestWrite()) return true;
  Logger->LogFmt(TLogLevel::INFO, "%s: %s", failureLine, disk->WriteFailure());
  MessageDlg("gui_Error", TestWriteFailureText(disk), TMsgDlgType::Error, {mrOk}, parent);
  return false;
}
// False, after its log line and error box, when a raw write onto target would overwrite what source (or
// an image file open in the disk list) is read from.
bool WriteTargetAllowed(TDisk* target, TDisk* source, const std::vector<TDisk*>& entries, QWidget* parent) {
  const std::string refusal = WriteTargetRefusal(target, source, entries);
  if (refusal.empty()) return true;
  Logger->LogFmt(TLogLevel::ERROR, "Writing %s refused: it holds a disk being read", target->GetName());
  ShowError(refusal.c_str(), parent);
  return false;
}
// False, after its log line and error box, when target is read from files the program opens for reading
// only: told before any question, as no answer would let the tool write.
bool WritableKind(TDisk* target, QWidget* parent) {
  if (!target->IsReadOnlyKind()) return true;
  Logger->LogFmt(TLogLevel::ERROR, "Writing %s refused: it is read from files opened for reading only", target->GetName());
  MessageDlg("gui_Error", TrFmt("other_diskreadonlykind", target->GetName()), TMsgDlgType::Error, {mrOk}, parent);
  return false;
}
// False, after its log line and error box naming both sizes, when the image holds more than the disk:
// written in part, it would leave a disk that is neither the old one nor the image.
bool ImageFitsDisk(const std::string& file, TDisk* disk, QWidget* parent) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || st.st_size <= disk->GetSize()) return true;
  const uint64_t imageSize = static_cast<uint64_t>(st.st_size);
  Logger->LogFmt(TLogLevel::ERROR, "Restore refused: the image %s (%s) is larger than the disk %s (%s)", file,
                 FormatSize(imageSize), disk->GetName(), LoggedSizeOf(disk));
  MessageDlg("gui_Error", TrFmt("other_restoreimagetoolarge", file, FormatSizeShown(imageSize), SizeOf(disk), DiskAsKnown(disk)),
             TMsgDlgType::Error, {mrOk}, parent);
  return false;
}
}  // namespace

void TForm1::PrepareToolProgress(const char* picture, const char* textKey) {
  if (!ProgressForm) return;
  ProgressForm->Reset();
  ProgressForm->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
  ProgressForm->PictureName = picture;
  ProgressForm->SetText1(Tr(textKey));
  ProgressForm->SetText2(Tr("gui_pleasewait"));
}

std::string TForm1::ChooseImageTarget(TDisk* source) {
  for (;;) {
    const std::string name = Dialogs().SaveFileName(Tr("other_chooseimagefile"),
                                                    MakeValidFileName(source->GetName()) + ".img", "", this);
    if (name.empty()) return "";
    if (!kvplatform::PathLiesOnDisk(name, source)) return name;
    Logger->LogFmt(TLogLevel::ERROR, "Image file %s lies on the source disk %s", name, source->GetName());
    MessageDlg("gui_Error", Tr("other_cannotsavetovolume"), TMsgDlgType::Error, {mrOk}, this);
  }
}

std::string TForm1::ChooseRestoreSource(TDisk* target) {
  for (;;) {
    const std::string name = Dialogs().OpenFileName(Tr("other_chooseRestoreImagefile"),
                                                    MakeValidFileName(target->GetName() + ".img"), "", this);
    if (name.empty()) return "";
    struct stat st {};
    // A FIFO or device would block the worker's plain open for ever.
    const bool regular = stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && !kvplatform::PathLiesOnDisk(name, target)) return name;
    Logger->LogFmt(TLogLevel::ERROR, "Restore source %s refused: %s", name,
                   regular ? "it lies on the target disk" : "not a regular file");
    MessageDlg("gui_Error", Tr("other_cannotsavetovolume"), TMsgDlgType::Error, {mrOk}, this);
  }
}

void TForm1::ActionCreateImageFileExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionCreateImageFileExecute");
  TDisk* disk = fSelectedDisk;
  if (!disk || !fRecovery) return;
  std::string file;
  {
    // The dialog processes events: a device event meanwhile must not free the disk it is about.
    TDiskListHold hold(*this);
    if (!DiskStillAsListed(disk, this)) return;
    file = ChooseImageTarget(disk);
    if (file.empty()) return;
    Logger->LogFmt(TLogLevel::INFO, "destination: %s", file);
    if (!DiskStillAsListed(disk, this)) return;
  }
  PrepareToolProgress("tb_createimage", "other_creatingimagefile");
  RunWorkerModal([this, disk, file] { fRecovery->startCreateImageFile(disk, file); });
}

void TForm1::ActionRestoreImageFileExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionRestoreImageFileExecute");
  TDisk* disk = fSelectedDisk;
  if (!disk || !fRecovery) return;
  Logger->LogFmt(TLogLevel::INFO, "Restore to selectedDisk=%s (%s)", disk->GetName(), LoggedSizeOf(disk));
  std::string file;
  {
    // The questions process events: a device event meanwhile must not free the disk they name.
    TDiskListHold hold(*this);
    if (!WriteTargetAllowed(disk, nullptr, diskListEntries(), this)) return;
    if (!WritableKind(disk, this)) return;
    if (!Confirmed("other_confirmRestoreImage", disk, this)) return;
    file = ChooseRestoreSource(disk);
    if (file.empty()) return;
    Logger->LogFmt(TLogLevel::INFO, "source: %s", file);
    if (!ImageFitsDisk(file, disk, this)) return;
    if (!Confirmed("other_closeAllApps", disk, this)) return;
    Logger->Log(TLogLevel::INFO,
                "User has confirmed that all apps accessing the selected disk are closed with \"Yes\".");
    if (!DiskStillAsListed(disk, this)) return;
    if (!TestWrite(disk, "Restore disk image - performTestWrite failed", this)) return;
  }
  PrepareToolProgress("tb_restoreimage", "other_restoreimagefile");
  RunWorkerModal([this, disk, file] { fRecovery->startRestoreImageFile(disk, file); });
}

void TForm1::ActionCopyDiskExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionCopyDiskExecute");
  TDisk* source = fSelectedDisk;
  TDisk* dest = fDestDisk;
  if (!source || !dest || !fRecovery) {
    Logger->LogFmt(TLogLevel::ERROR, "Disk or destdisk=nil: %d -> %d", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source)),
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dest)));
    return;
  }
  Logger->LogFmt(TLogLevel::INFO, "CopyDisk: %s -> %s", source->GetName(), dest->GetName());
  {
    // The questions process events: a device event meanwhile must not free the disks they name.
    TDiskListHold hold(*this);
    // The destination tree refuses such a choice already; a destination kept from an earlier choice (a
    // partition of the source listed again after a refresh, say) is refused here as well.
    if (!WriteTargetAllowed(dest, source, diskListEntries(), this)) return;
    if (!WritableKind(dest, this)) return;
    if (!DiskStillAsListed(source, this) || !DiskStillAsListed(dest, this)) return;
    if (!ConfirmedDiskWrite(TrFmt("other_copydiskwarning", DiskAsKnown(source), DiskAsKnown(dest)), this)) return;
    if (!DiskStillAsListed(source, this) || !Confirmed("other_closeAllApps", dest, this)) return;
    Logger->Log(TLogLevel::INFO,
                "User has confirmed that all apps accessing the selected dest. disk are closed with \"Yes\".");
    if (!DiskStillAsListed(source, this) || !DiskStillAsListed(dest, this)) return;
    if (!TestWrite(dest, "Copy disk - performTestWrite failed", this)) return;
    Logger->Log(TLogLevel::INFO, "User has confirmed copydisk security question with \"Yes\".");
  }
  PrepareToolProgress("op_diskcopy", "other_copyingdisk");
  RunWorkerModal([this, source, dest] { fRecovery->startCopyDisk(source, dest); });
}

void TForm1::ActionWipeDiskExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionWipeDiskExecute");
  TDisk* disk = fSelectedDisk;
  if (!disk || !fRecovery) return;
  Logger->LogFmt(TLogLevel::INFO, "Wipe selectedDisk=%s (%s)", disk->GetName(), LoggedSizeOf(disk));
  {
    // The questions process events: a device event meanwhile must not free the disk they name.
    TDiskListHold hold(*this);
    if (!WriteTargetAllowed(disk, nullptr, diskListEntries(), this)) return;
    if (!WritableKind(disk, this)) return;
    // A volume is named as one: the rest of its disk is not written.
    if (!Confirmed(disk->GetIsPhysical() ? "other_wipediskwarning" : "other_wipevolumewarning", disk, this)) return;
    Logger->Log(TLogLevel::INFO, "User has confirmed wipe security question with \"Yes\".");
    if (!Confirmed("other_closeAllApps", disk, this)) return;
    Logger->Log(TLogLevel::INFO, "User has confirmed that all apps accessing the disk are closed with \"Yes\".");
    if (!DiskStillAsListed(disk, this)) return;
    const bool writable = disk->PerformTestWrite();
    if (!writable || disk->FIsSystem) {
      Logger->LogFmt(TLogLevel::INFO, "Wipe disk - not possible or allowed: testWriteResult=%d, containsOS=%d",
                     writable ? 1 : 0, disk->FIsSystem ? 1 : 0);
      // A disk that cannot be written says why; the system's own disk is refused as such.
      if (!writable)
        MessageDlg("gui_Error", TestWriteFailureText(disk), TMsgDlgType::Error, {mrOk}, this);
      else
        MessageDlg("gui_Error", TrFmt("other_wipedisk_systemdisk", DiskAsKnown(disk)), TMsgDlgType::Error, {mrOk}, this);
      return;
    }
  }
  PrepareToolProgress("tb_wipe", disk->GetIsPhysical() ? "other_wipingdisk" : "other_wipingvolume");
  TWipeParams* params = fRecovery->FWipeParams.get();
  TWipeReportSink report(params);
  const bool createReport = report.Wanted();
  RunWorkerModal([this, disk] { fRecovery->startWipeDisk(disk); });
  Logger->LogFmt(TLogLevel::INFO, "wipe disk done. CreateReport=%d", createReport ? 1 : 0);
  if (createReport && FormWipeReport) FormWipeReport->ShowModalReport(report.Report(), params->FReportDate);
}

void TForm1::ActionCleanupDiskExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionCleanupDiskExecute");
  TDisk* disk = fSelectedDisk;
  if (!disk || !fRecovery) return;
  Logger->LogFmt(TLogLevel::INFO, "CleanupDisk: %s", disk->GetName());
  {
    // The question processes events: a device event meanwhile must not free the disk it names.
    TDiskListHold hold(*this);
    if (!WriteTargetAllowed(disk, nullptr, diskListEntries(), this)) return;
    const std::string path = disk->GetPath();
    if (!CleanupPossible(disk)) {
      const std::string why =
          disk->GetIsPhysical() ? Tr("other_cleanupErrorDiskphys") : TrFmt("other_cleanup_notmounted", DiskListName(disk));
      MessageDlg("gui_Error", why, TMsgDlgType::Error, {mrOk}, this);
      return;
    }
    const std::string testFile = (path.back() == PathDelim ? path : path + PathDelim) + "cleanuptest.bin";
    Logger->LogFmt(TLogLevel::INFO, "Testfile: %s", testFile);
    // A file of that name that is already there belongs to the user: it is neither emptied nor removed,
    // and the test counts as failed.
    const int handle = ::open(testFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    bool ok = handle >= 0;
    if (ok) {
      ::close(handle);
      DeleteFileUNC(testFile);
      ok = !FileExistsUNC(testFile);
    } else {
      Logger->LogFmt(TLogLevel::INFO, "Testfile %s could not be created: %s", testFile, std::strerror(errno));
    }
    if (!ok) {
      Logger->Log(TLogLevel::ERROR, "Testfile creation/deletion eror. Exiting cleanup.");
      ShowError("other_cleanupErrorNoTestFileCreation", this);
      return;
    }
    if (!Confirmed("other_cleanupdiskwarning", disk, this)) return;
    Logger->Log(TLogLevel::INFO, "User has confirmed CleanupDisk security question with \"Yes\".");
    if (!DiskStillAsListed(disk, this)) return;
  }
  PrepareToolProgress("op_diskcleanup", "other_cleaningdisk");
  RunWorkerModal([this, disk] { fRecovery->startCleanupDisk(disk); });
}

void TForm1::ActionRefreshDiskExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionRefreshDiskExecute");
  TDisk* disk = fSelectedDisk;
  if (!disk || !fRecovery) return;
  Logger->LogFmt(TLogLevel::INFO, "Refresh selectedDisk=%s (%s)", disk->GetName(), LoggedSizeOf(disk));
  {
    // The question processes events: a device event meanwhile must not free the disk it names.
    TDiskListHold hold(*this);
    if (!WriteTargetAllowed(disk, nullptr, diskListEntries(), this)) return;
    if (!WritableKind(disk, this)) return;
    if (!Confirmed("other_closeAllApps", disk, this)) return;
    Logger->Log(TLogLevel::INFO,
                "User has confirmed that all apps accessing the selected disk are closed with \"Yes\".");
    if (!DiskStillAsListed(disk, this)) return;
    if (!TestWrite(disk, "Refresh disk - performTestWrite failed", this)) return;
  }
  PrepareToolProgress("tb_diskRefresh", "other_refreshingdisk");
  RunWorkerModal([this, disk] { fRecovery->startRefreshDisk(disk); });
  Logger->Log(TLogLevel::INFO, "Refresh disk done");
}

void TForm1::ActionViewDiskExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionViewDiskExecute");
  if (fSelectedDisk && FormDiskViewer) FormDiskViewer->ShowDisk(fSelectedDisk);
}

void TForm1::ActionDiskInfoExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionDiskInfoExecute");
  if (!FormDiskInfo || !fSelectedDisk) return;
  FormDiskInfo->SetDisk(fSelectedDisk);
  FormDiskInfo->show();
  FormDiskInfo->raise();
  FormDiskInfo->activateWindow();
}

void TForm1::ReleaseShownDisks() {
  if (FormDiskInfo) FormDiskInfo->SetDisk(nullptr);
  if (FormSMART) FormSMART->SetDisk(nullptr);
  if (FormDiskViewer && FormDiskViewer->isVisible()) FormDiskViewer->close();
}

void TForm1::RunSelectedDiskTool() {
  const TChooserItem* tool = ChooserDiskTools ? ChooserDiskTools->Selected() : nullptr;
  const int32_t t = tool ? tool->ItemID : -1;
  if (t == 0)
    ActionCreateImageFileExecute();
  else if (t == 1)
    ActionRestoreImageFileExecute();
  else if (t == 4)
    ActionWipeDiskExecute();
  else if (fCopyDiskSelected)
    ActionCopyDiskExecute();
  else if (t == 3)
    ActionCleanupDiskExecute();
  else if (t == 5)
    ActionViewDiskExecute();
  else if (t == 6)
    ActionRefreshDiskExecute();
}

void TForm1::BindDiskToolActions() {
  struct TTool {
    const char* Name;
    const char* Routine;
    void (TForm1::*Handler)();
  };
  static const TTool kTools[] = {
      {"ActionCreateImageFile", "TForm1.ActionCreateImageFileExecute", &TForm1::ActionCreateImageFileExecute},
      {"ActionRestoreImageFile", "TForm1.ActionRestoreImageFileExecute", &TForm1::ActionRestoreImageFileExecute},
      {"ActionCopyDisk", "TForm1.ActionCopyDiskExecute", &TForm1::ActionCopyDiskExecute},
      {"ActionWipeDisk", "TForm1.ActionWipeDiskExecute", &TForm1::ActionWipeDiskExecute},
      {"ActionCleanupDisk", "TForm1.ActionCleanupDiskExecute", &TForm1::ActionCleanupDiskExecute},
      {"ActionRefreshDisk", "TForm1.ActionRefreshDiskExecute", &TForm1::ActionRefreshDiskExecute},
      {"ActionViewDisk", "TForm1.ActionViewDiskExecute", &TForm1::ActionViewDiskExecute},
      {"ActionDiskInfo", "TForm1.ActionDiskInfoExecute", &TForm1::ActionDiskInfoExecute},
  };
  for (const TTool& t : kTools)
    connect(Action(t.Name), &QAction::triggered, this,
            [this, &t] { RunGuarded(t.Routine, true, [this, &t] { (this->*t.Handler)(); }); });
}
