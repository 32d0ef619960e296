// Screenshots of the results set: the report viewer over a log of a finished scan, and the save page
// with its volume tree on a fake device tree (a camera card image as the source).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/sysmacros.h>

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>
#include <mutex>

#include "app/registerreaders.h"
#include "core/config.h"
#include "core/environment.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "tests/ui/mainwindow/fakedevices.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/reportform.h"
#include "ui/mainwindow/mainform.h"

KV_SCREENSHOT("results", "report_viewer") {
  const std::string log = "/tmp/kv_screens_report_" + std::to_string(getpid()) + ".log";
  {
    std::ofstream out(log, std::ios::binary);
    out << "22:01:05  00000001  INFO    : korvesta started\r\n"
           "22:01:07  00000001  REPORT  : Scanning disk /dev/sdb (Generic USB Flash Disk, 14.9 GB)\r\n"
           "22:01:07  00000001  REPORT  : Volume 1: FAT32 \"CAMERA\", 14.9 GB, cluster 32 KB\r\n"
           "22:01:09  00000003  DEBUG   : read ahead 64 sectors\r\n"
           "22:03:41  00000003  REPORT  : Deleted file scan finished: 1,284 files, 37 folders\r\n"
           "22:03:41  00000003  REPORT  : Recognised by content: 212 pictures, 9 videos\r\n"
           "\r\n"
           "Files saved to /home/anna/recovered/CAMERA:\r\n"
           "  DCIM/100CANON/IMG_0001.JPG    4,102,331 bytes  good\r\n"
           "  DCIM/100CANON/IMG_0002.JPG    3,998,012 bytes  good\r\n"
           "  DCIM/100CANON/MVI_0003.MOV   88,120,544 bytes  partly overwritten\r\n"
           "22:04:10  00000001  WARNING : 3 sectors could not be read\r\n"
           "22:04:12  00000001  REPORT  : Saving finished: 3 files, 96.2 MB, 1 with errors\r\n";
  }
  auto form = std::make_unique<TFormReport>();
  form->ShowReport(log);
  std::remove(log.c_str());
  return form;
}

KV_SCREENSHOT("results", "select_save_volume") {
  static std::once_flag once;
  std::call_once(once, [] { RegisterAllReaders(); });
  // The fake tree goes with the window, after the window's disk list.
  auto* devices = new TFakeDevices();
  // The folders shown are the user's, not the test's, and need not exist: only the profile folder lies
  // on a device of its own, so no volume of the tree holds it.
  const std::string home = GetHomeDir();
  kvplatform::SetPathDeviceStep([home](const std::string& path, uint64_t& device) {
    device = path.rfind(home, 0) == 0 ? makedev(8, 99) : makedev(8, 17);
    return true;
  });
  const std::string card = devices->Dir.Path + "/camera-card.img";
  if (std::system(("mkfs.vfat -C -n CARD '" + card + "' 2048 >/dev/null").c_str()) != 0)
    std::fprintf(stderr, "results shots: mkfs.vfat failed\n");
  Config->SetValue("save", "disableSaveDialog", "true");
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->show();
  form->FormActivate();
  QObject::connect(form.get(), &QObject::destroyed, [devices] { delete devices; });
  struct TPart {
    const char *Name, *Mount;
    int Minor;
  };
  struct TShotDisk {
    const char* Name;
    int64_t Sectors;
    int Minor, Media;
    std::vector<TPart> Parts;
  };
  const TShotDisk disks[] = {
      {"sda (Samsung SSD 860)", 976773168, 0, 3, {{"sda1 (system)", "/", 1}, {"sda2 (home)", "/home", 2}}},
      {"sdb (WD Elements 2TB)", 3907029168, 16, 3, {{"sdb1 (BACKUP)", "/media/anna/BACKUP", 17}}},
      {"sdc (SanDisk Ultra USB)", 60062500, 32, 1, {{"sdc1 (PHOTOS)", "/media/anna/PHOTOS", 33}}},
  };
  DiskManager->clearDisks();
  for (const TShotDisk& d : disks) {
    const std::string dev = std::string(d.Name).substr(0, 3);
    devices->Disk(dev, 8192, 8, d.Minor);
    auto disk = TFakeDevices::Platform(TWinDisk::kDrive, dev);
    disk->SetName(d.Name);
    disk->SetIsPhysical(true);
    disk->SetMediaType(d.Media);
    disk->SetBlockCount(d.Sectors);
    int number = 1;
    for (const TPart& p : d.Parts) {
      const std::string pdev = dev + std::to_string(number);
      devices->Partition(dev, pdev, number, 2048, 2048, 8, p.Minor);
      auto part = TFakeDevices::Platform(TWinDisk::kVolume, pdev, dev);
      part->SetName(p.Name);
      part->SetIsPhysical(false);
      part->SetBlockCount(d.Sectors / static_cast<int64_t>(d.Parts.size()) - 2048);
      part->mountpoint = p.Mount;
      part->devicePath = "/dev/" + pdev;
      disk->addPartition(std::move(part));
      ++number;
    }
    DiskManager->addDisk(std::move(disk));
  }
  TDisk* source = DiskManager->addImageDisk(card, true, false);
  if (source) form->selectSourceDisk(source);
  form->setWizardContentPage(form->TabSheetWizardSelectSaveVol);
  form->updateWizardNavControls();
  form->updateWizardPageContents();
  const auto found = form->fSaveTreeModel->match(form->fSaveTreeModel->index(0, 0), Qt::DisplayRole,
                                                 "sdb1 (BACKUP)", 1, Qt::MatchExactly | Qt::MatchRecursive);
  if (!found.isEmpty())
    form->SaveVolTreeListView->selectionModel()->setCurrentIndex(
        found.first(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Config->SetValue("save", "disableSaveDialog", "false");
  return form;
}
