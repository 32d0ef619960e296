// Screenshots of set dialogs-b: the disk information window on a FAT image, the properties of a FAT
// file, and the S.M.A.R.T. window with the shipped attribute names and two failing attributes.
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTableWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/registerreaders.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "storage/platform/smartfunc.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/smartform.h"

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
    FFile->FMimeType = "image/jpeg";
    ShowItemProperties(FFile.get());
  }

private:
  TShotDisk FDisk;
  std::unique_ptr<TFATVolume> FVolume;
  std::unique_ptr<TFATVolumeItem> FFile;
};

}  // namespace

KV_SCREENSHOT("dialogs-b", "diskinfo") {
  RegisterAllReaders();
  auto w = std::make_unique<TShotInfoForm>();
  w->resize(760, 620);
  return w;
}

KV_SCREENSHOT("dialogs-b", "properties") {
  auto w = std::make_unique<TShotPropertiesForm>();
  w->resize(760, 700);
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
  w->MemoDiskInfo->setPlainText("TFormSMART.SetDisk: disk.name=Disk 0 ; devicePath=/dev/sda; disk.ParentBaseBlock=0\n"
                                "SMART information for drive \"KV-2000 SATA\"\n"
                                "Attribute Structure Revision:    16   Threshold Structure Revision:     1");
  w->ShowSMARTTable(a, t, 512, 512, "KV-2000 SATA");
  w->StringGrid1->selectRow(5);
  w->StringGrid1SelectCell(6);
  w->resize(900, 680);
  return w;
}

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>

#include "core/lang.h"
#include "engine/recoverydiags.h"
#include "ui/mainwindow/mainform.h"

namespace {
// The diagnostics page as it looks while a scan runs: stop and pause offered, progress and status.
class TShotDiagsForm : public TForm1 {
public:
  TShotDiagsForm() {
    RegisterAllReaders();
    FormCreate();
    fDiags->SetDisk(&FDisk);
    std::vector<std::string> sizes;
    int32_t index = 0;
    fDiags->FillBurstSizeList(sizes, index);
    for (const auto& s : sizes) ComboBoxScanBurst->addItem(QString::fromStdString(s));
    ComboBoxScanBurst->setCurrentIndex(index);
    ComboBoxScanBurst->setEnabled(false);
    setWizardContentPage(TabSheetWizardDiskDiags);
    setWizardHeader(Tr("wiz_diskdiags"), Tr("wiz_diskdiags_hint"));
    LabelDiskDiagsTop->setText(QString::fromStdString(Tr("diskdiag_disksurface")));
    ButtonStartStopScan->setText(QString::fromStdString(Tr("diskdiag_stopscan")));
    ButtonPauseResumeScan->setEnabled(true);
    OnDiagsProgress(55705, 131072, 86);
    MemoLog->appendPlainText("22:41:07 INFO    :  Starting disk diagnostic scan of USB Stick");
    MemoLog->appendPlainText("22:41:09 INFO    :  Scan burst size: 8 MiB");
  }
  ~TShotDiagsForm() override { fDiags->SetDisk(nullptr); }

private:
  TShotDisk FDisk;
};
}  // namespace

KV_SCREENSHOT("dialogs-b", "diagnostics_midscan") {
  auto w = std::make_unique<TShotDiagsForm>();
  w->resize(1024, 768);
  return w;
}
