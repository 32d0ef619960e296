// Screenshots of set dialogs-b: the disk information window on a FAT image, the properties of a FAT
// file, the S.M.A.R.T. window with the shipped attribute names and two failing attributes, and the same
// window on an image file and on a loop device, which have no S.M.A.R.T. data.
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "core/config.h"
#include "core/lang.h"
#include "core/streams.h"
#include "core/timestamps.h"
#include "engine/itemoperations.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/smartfunc.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/smartform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/mainwindow/folderreport.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/chooser.h"
#include "ui/views/dialogservice.h"
#include "ui/views/progressform.h"

namespace dialogs_b_screens {

namespace {

// A FAT image made for the shot, removed when the window goes.
class TShotInfoForm : public TFormDiskInfo {
public:
  TShotInfoForm() {
    FImage = "/tmp/kv_shot_fat_" + std::to_string(getpid()) + ".img";
    const std::string cmd = "truncate -s 16M " + FImage + " && mkfs.vfat -F 16 -n SHOTVOL " + FImage + " >/dev/null";
    if (std::system(cmd.c_str()) == 0) {
      FDiskObj = std::make_unique<TImageDisk>(FImage);
      FDiskObj->SetName("Image shot.img");
      SetDisk(FDiskObj.get());
    }
  }
  ~TShotInfoForm() override {
    SetDisk(nullptr);
    FDiskObj.reset();
    unlink(FImage.c_str());
  }

private:
  std::string FImage;
  std::unique_ptr<TImageDisk> FDiskObj;
};

class TShotDisk : public TDisk {
public:
  TShotDisk() : TDisk("TShotDisk") {
    SetBlockSize(512);
    FBlockCount = 131072;
    SetName("USB Stick");
  }
  ~TShotDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t, uint32_t count, void* b) override {
    std::memset(b, 0, count * 512u);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
};

class TShotPropertiesForm : public TFormProperties {
public:
  TShotPropertiesForm() {
    FVolume = std::make_unique<TFATVolume>(&FDisk, nullptr);
    FVolume->setAllocBlockSize(4096);
    FVolume->FName = "SHOTVOL";
    FFile = std::make_unique<TFATVolumeItem>("HOLIDAY.JPG", FVolume.get(), false);
    FFile->SetFirstCluster(0x12345);
    FFile->setMimeType("image/jpeg");
    // Written 2024-08-17 14:05:32, last read that day: FAT keeps the day of the access alone.
    const uint16_t day = ((2024 - 1980) << 9) | (8 << 5) | 17;
    FFile->FModified = FFile->FCreated = DosDateTimeToDateTime(day, (14 << 11) | (5 << 5) | 16);
    FFile->FLastAccess = DosDateTimeToDateTime(day, 0x6000);
    ShowItemProperties(FFile.get());
  }

private:
  TShotDisk FDisk;
  std::unique_ptr<TFATVolume> FVolume;
  std::unique_ptr<TFATVolumeItem> FFile;
};

class TShotSmartImageForm : public TFormSMART {
public:
  TShotSmartImageForm() {
    FImage.SetName("Image file (holiday.img)");
    show();
    SetDisk(&FImage);
  }

private:
  TShotDisk FImage;
};

// A loop device has no drive behind it either: the window says what it is.
class TShotSmartLoopForm : public TFormSMART {
public:
  TShotSmartLoopForm() {
    FLoop.SetName("DISK03");
    FLoop.devicePath = "/dev/loop3";
    ReadDevice = [](TWinSMART& smart, const std::string&) { smart.FLoopDevice = true; };
    show();
    SetDisk(&FLoop);
  }

private:
  TShotDisk FLoop;
};

}  // namespace

KV_SCREENSHOT("dialogs-b", "diskinfo") {
  RegisterAllReaders();
  auto w = std::make_unique<TShotInfoForm>();
  // The picture's size, wider where the window widened for its columns.
  w->resize(std::max(w->width(), 760), 620);
  return w;
}

KV_SCREENSHOT("dialogs-b", "properties") {
  auto w = std::make_unique<TShotPropertiesForm>();
  w->resize(std::max(w->width(), 760), 700);
  return w;
}

// 70000 typed as the high 16 bits of the first cluster: refused with the reason (the message drawn as
// properties_refused_message.png); the cell goes back to the value in force.
KV_SCREENSHOT("dialogs-b", "properties_refused") {
  auto w = std::make_unique<TShotPropertiesForm>();
  w->resize(std::max(w->width(), 760), 700);
  w->show();
  Settle(100);
  const int row = w->FindRow("prop_firstdataClusterhigh");
  w->StringGrid1->setCurrentCell(row - 1, 2);
  ShootMessageBoxOf("properties_refused_message", [&] { w->SetCellText(row, 2, "70000"); });
  return w;
}

// An image file has no drive behind it: the window says so in a sentence.
KV_SCREENSHOT("dialogs-b", "smart_image") {
  auto w = std::make_unique<TShotSmartImageForm>();
  w->resize(900, 680);
  return w;
}

KV_SCREENSHOT("dialogs-b", "smart_loop") {
  auto w = std::make_unique<TShotSmartLoopForm>();
  w->resize(900, 680);
  return w;
}

KV_SCREENSHOT("dialogs-b", "smart") {
  auto w = std::make_unique<TFormSMART>();
  uint8_t a[512] = {}, t[512] = {};
  struct {
    uint8_t id, cur, worst, thr;
    uint64_t raw;
  } rows[] = {{1, 200, 200, 51, 0},   {3, 175, 172, 21, 4233}, {4, 100, 100, 0, 1210}, {5, 30, 30, 140, 1832},
              {7, 200, 200, 0, 0},    {9, 47, 47, 0, 38977},   {10, 100, 100, 0, 0},   {12, 100, 100, 0, 1201},
              {192, 200, 200, 0, 88}, {193, 184, 184, 0, 49321}, {194, 113, 98, 0, 37}, {196, 170, 170, 0, 30},
              {197, 1, 1, 10, 4821},   {198, 100, 100, 0, 0},    {199, 200, 200, 0, 0},  {200, 100, 253, 0, 0}};
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    uint8_t* e = a + 2 + i * 12;
    e[0] = rows[i].id;
    e[3] = rows[i].cur;
    e[4] = rows[i].worst;
    for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(rows[i].raw >> (8 * b));
    t[2 + i * 12] = rows[i].id;
    t[3 + i * 12] = rows[i].thr;
  }
  a[0] = 16;
  t[0] = 1;
  w->MemoDiskInfo->setPlainText(QString::fromStdString(
      "TFormSMART.SetDisk: disk.name=Disk 0 ; devicePath=/dev/sda; disk.ParentBaseBlock=0\n" +
      TrFmt("smart_driveinfo", std::string("KV-2000 SATA")) + "\n" + TrFmt("smart_revisions", 16, 1) + "\n" +
      TrFmt("smart_lengths", 512, 512) + "\n\n" + Tr("smart_note_colours")));
  w->ShowSMARTTable(a, t, 512, 512, "KV-2000 SATA");
  w->StringGrid1->selectRow(5);
  w->StringGrid1SelectCell(6);
  w->resize(std::max(w->width(), 900), 680);
  return w;
}

namespace {
// The diagnostics page 42 % into a real surface scan of a card made for the shot: a FAT volume with
// files on it and a listed bad range. The scan pauses there; the page then shows a running scan's
// buttons and the status of that block, so that the map is what the scan has read so far.
class TShotDiagsForm : public TForm1 {
public:
  TShotDiagsForm() {
    RegisterAllReaders();
    FFolder = "/tmp/kv_shot_diags_" + std::to_string(getpid());
    FImage = FFolder + "/card.img";
    const std::string files = FFolder + "/files";
    const std::string cmd = "mkdir -p " + FFolder + " && truncate -s 64M " + FImage + " && mkfs.vfat -F 16 -n CARD " + FImage +
                            " >/dev/null && mkdir -p " + files + " && head -c 9M /dev/urandom > " + files +
                            "/CLIP0001.MP4 && head -c 3M /dev/urandom > " + files + "/IMG_0001.JPG && head -c 12M " +
                            "/dev/urandom > " + files + "/CLIP0002.MP4 && mcopy -i " + FImage + " " + files +
                            "/* ::/ && rm -r " + files;
    FormCreate();
    resize(1024, 768);
    show();
    FormActivate();
    QApplication::processEvents();
    if (std::system(cmd.c_str()) != 0) return;
    // Loaded as the user loads an image: listed, taken as the volume it holds, and selected.
    LoadImageFile(FImage);
    TDisk* card = fSelectedDisk;
    if (!card) return;
    card->badBlockTable.AddRange(90000, 90400);
    fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags);
    updateScenarioChooserItem();
    selectScenario(TScanType::scanDiskDiags);
    processScenario();
    QApplication::processEvents();
    ComboBoxScanBurst->setCurrentIndex(0);
    const int64_t blocks = card->GetBlockCount();
    auto report = fDiags->OnBlockState;
    fDiags->OnBlockState = [this, report, blocks](TRecoveryDiags* d, int64_t block, int32_t state) {
      report(d, block, state);
      if (block >= blocks * 42 / 100 && fDiags->FRunning && !fDiags->FStopRequested) ButtonPauseResumeScanClick();
    };
    ButtonStartStopScanClick();
    fDiags->OnBlockState = report;
    ComboBoxScanBurst->setEnabled(false);
    ButtonStartStopScan->setText(QString::fromStdString(Tr("diskdiag_stopscan")));
    ButtonPauseResumeScan->setText(QString::fromStdString(Tr("diskdiag_pausescan")));
    ButtonPauseResumeScan->setEnabled(true);
    OnDiagsProgress(fDiags->FCurrentBlock, blocks, 86);
  }
  ~TShotDiagsForm() override {
    ReleaseDiagsDisk();
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

private:
  std::string FFolder, FImage;
};
}  // namespace

KV_SCREENSHOT("dialogs-b", "diagnostics_midscan") {
  auto w = std::make_unique<TShotDiagsForm>();
  w->resize(1024, 768);
  return w;
}

namespace {
// A device tree of its own with one USB stick, and a camera card image with a FAT volume made here.
std::string ToolShotFolder() {
  static std::string dir;
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllReaders();
    const char* home = std::getenv("HOME");
    dir = std::string(home ? home : "/tmp") + "/disktools-shots";
    for (const char* d : {"sys/block/sdb/device", "sys/dev/block", "dev", "proc/self"})
      std::filesystem::create_directories(dir + "/" + d);
    std::ofstream(dir + "/proc/self/mountinfo") << "";
    std::ofstream(dir + "/proc/swaps") << "Filename Type Size Used Priority\n";
    std::ofstream(dir + "/sys/block/sdb/size") << "131072\n";
    std::ofstream(dir + "/sys/block/sdb/device/vendor") << "SanDisk\n";
    std::ofstream(dir + "/sys/block/sdb/device/model") << "Cruzer Blade\n";
    std::ofstream(dir + "/dev/sdb").close();
    std::filesystem::resize_file(dir + "/dev/sdb", 64 << 20);
    const std::string card = dir + "/camera-card.img";
    std::ofstream(card).close();
    std::filesystem::resize_file(card, 8 << 20);
    const std::string cmd = "mkfs.vfat -n PHOTOS '" + card + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "disk tool shots: mkfs.vfat failed\n");
  });
  kvplatform::PlatformRoots() = {dir + "/sys", dir + "/dev", dir + "/proc"};
  return dir;
}

// The main window walked to the Check page of the disk tools scenario with the given tool. The tools that
// write work on the USB stick (a copy writes onto it); the others read the camera card image.
std::unique_ptr<TForm1> ToolCheckPage(int32_t tool) {
  const std::string dir = ToolShotFolder();
  Config->SetValue("save", "disableSaveDialog", "false");
  Config->SetValue("main", "visibleScanDiskTools", "true");
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->show();
  form->FormActivate();
  form->WizardContinue();
  form->WizardContinue();
  form->LoadImageFile(dir + "/camera-card.img");
  auto select = [&](const char* text) {
    for (int row = 0; row < form->fSourceTreeModel->rowCount(); ++row)
      if (form->fSourceTreeModel->index(row, 0).data().toString().contains(text))
        form->SelectVolumeTreeListView->selectionModel()->setCurrentIndex(
            form->fSourceTreeModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };
  const bool writes = tool == 1 || tool == 3 || tool == 4 || tool == 6;
  select(writes ? "Cruzer" : "camera-card");
  form->WizardContinue();
  form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskTools);
  form->updateScenarioChooserItem();
  form->selectScenario(TScanType::scanDiskTools);
  form->WizardContinue();
  for (int32_t i = 0; i < form->ChooserDiskTools->Count(); ++i)
    if (form->ChooserDiskTools->GetItem(i)->ItemID == tool) form->ChooserDiskTools->SetSelected(form->ChooserDiskTools->GetItem(i));
  form->WizardContinue();
  if (form->fCopyDiskSelected) {
    select("Cruzer");
    form->WizardContinue();
  }
  return form;
}

// The tool's first question as the user sees it, drawn beside the shots as <name>.png, over the Check
// page it comes from; the question is closed unanswered, so nothing is written.
std::unique_ptr<QWidget> ToolQuestion(int32_t tool, const char* name) {
  auto form = ToolCheckPage(tool);
  ShootMessageBoxOf(name, [&] { form->WizardContinue(); });
  return form;
}
}  // namespace

KV_SCREENSHOT("dialogs-b", "check_createimage") { return ToolCheckPage(0); }
KV_SCREENSHOT("dialogs-b", "check_restoreimage") { return ToolCheckPage(1); }
KV_SCREENSHOT("dialogs-b", "check_copydisk") { return ToolCheckPage(2); }
KV_SCREENSHOT("dialogs-b", "check_cleanup") { return ToolCheckPage(3); }
KV_SCREENSHOT("dialogs-b", "check_wipedisk") { return ToolCheckPage(4); }
KV_SCREENSHOT("dialogs-b", "check_viewdisk") { return ToolCheckPage(5); }
KV_SCREENSHOT("dialogs-b", "check_refreshdisk") { return ToolCheckPage(6); }
KV_SCREENSHOT("dialogs-b", "tools_wipedisk") { return ToolQuestion(4, "question_wipedisk"); }
KV_SCREENSHOT("dialogs-b", "tools_copydisk") { return ToolQuestion(2, "question_copydisk"); }

// The progress window of a running disk wipe, as the wipe tool prepares it.
KV_SCREENSHOT("dialogs-b", "tool_running_wipe") {
  auto progress = std::make_unique<TProgressForm>(nullptr);
  progress->Reset();
  progress->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
  progress->PictureName = "tb_wipe";
  progress->show();
  progress->SetText1(Tr("other_wipingdisk"));
  progress->SetText2(Tr("gui_pleasewait"));
  progress->SetProgress(37.0);
  progress->AddLog(4, "Wipe selectedDisk=USB Stick (64.00M)");
  progress->AddLog(4, "User has confirmed wipe security question with \"Yes\".");
  progress->AddLog(4, "Performing test read an re-write operation on disk \"USB Stick\" at block 131070");
  progress->AddLog(4, "scanParams.ScanBurstSize=8388608; disk.Blocksize=512; bufSize=1048576; disk.BlockCount=131072");
  return progress;
}

// The report a whole-disk wipe writes when the options ask for one, in the window's language: the USB
// stick chosen on the tools page, every byte of it overwritten.
KV_SCREENSHOT("dialogs-b", "wipereport_disk") {
  auto form = ToolCheckPage(4);
  static TMemoryStream report;
  report.SetSize(0);
  report.SetPosition(0);
  TWipeParams* params = form->fRecovery->FWipeParams.get();
  params->FReportStream = &report;
  // The program's name as its start takes it from the settings.
  params->FReportHeader = TrFmt("wipe_reportheader", Config->GetValue("appname", "long", globalProductNameLong));
  params->FReportFooter = FolderReportFooter();
  TDisk* disk = form->fSelectedDisk;
  if (disk) WriteDiskWipeReport(form->fRecovery.get(), params, disk, disk->GetSize(), true, false, ::time(nullptr));
  params->FReportStream = nullptr;
  auto window = std::make_unique<TFormWipeReport>(nullptr);
  window->LoadReport(report, "12-15-2026 01-30-00");
  return window;
}

// Wipe on a file of a volume the system has not mounted: told before anything is asked.
KV_SCREENSHOT("dialogs-b", "wipe_notmounted") {
  auto form = ToolCheckPage(5);
  ShootMessageBoxOf("message_wipe_notmounted",
                    [&] { MessageDlg("gui_Information", Tr("other_wipe_notmounted"), TMsgDlgType::Information, {mrOk}, form.get()); });
  return form;
}

}  // namespace dialogs_b_screens
