// The image tools of the disk tools page. An image written onto the disk it is read from overwrites the
// free space being recovered, and a restore read from the disk it writes overwrites its own source:
// both files are checked against the disk by device identity after each file dialog.
#include <sys/stat.h>

#include "core/lang.h"
#include "core/logging.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/disks.h"
#include "storage/platform/sourceguard.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/dialogservice.h"
#include "ui/views/progressform.h"
#include "ui/mainwindow/forms.h"

namespace {
bool Confirmed(const std::string& text, QWidget* parent) {
  return MessageDlg("other_question", text, TMsgDlgType::Confirmation, {mrYes, mrNo}, parent) == mrYes;
}
std::string SizeOf(TDisk* d) { return FormatSize(static_cast<uint64_t>(d->GetSize())); }
}  // namespace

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
  const std::string file = ChooseImageTarget(disk);
  if (file.empty()) return;
  Logger->LogFmt(TLogLevel::INFO, "destination: %s", file);
  if (ProgressForm) {
    ProgressForm->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
    ProgressForm->SetText1(Tr("other_creatingimagefile"));
    ProgressForm->SetText2(Tr("gui_pleasewait"));
  }
  enableControls(false);
  RunWorkerModal([this, disk, file] { fRecovery->startCreateImageFile(disk, file); });
}

void TForm1::ActionRestoreImageFileExecute() {
  Logger->Log(TLogLevel::INFO, "TForm1.ActionRestoreImageFileExecute");
  TDisk* disk = fSelectedDisk;
  if (!disk || !fRecovery) return;
  Logger->LogFmt(TLogLevel::INFO, "Restore to selectedDisk=%s (%s)", disk->GetName(), SizeOf(disk));
  if (!Confirmed(TrFmt("other_confirmRestoreImage", disk->GetName(), SizeOf(disk)), this)) return;
  const std::string file = ChooseRestoreSource(disk);
  if (file.empty()) return;
  Logger->LogFmt(TLogLevel::INFO, "source: %s", file);
  if (!Confirmed(TrFmt("other_closeAllApps", disk->GetName(), SizeOf(disk)), this)) return;
  Logger->Log(TLogLevel::INFO,
              "User has confirmed that all apps accessing the selected disk are closed with \"Yes\".");
  if (!disk->PerformTestWrite()) {
    Logger->Log(TLogLevel::INFO, "Restore disk image - performTestWrite failed");
    MessageDlg("gui_Error", Tr("other_writingOnOsDrvNotPossible"), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  if (ProgressForm) {
    ProgressForm->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
    ProgressForm->SetText1(Tr("other_restoreimagefile"));
    ProgressForm->SetText2(Tr("gui_pleasewait"));
  }
  enableControls(false);
  RunWorkerModal([this, disk, file] { fRecovery->startRestoreImageFile(disk, file); });
}
