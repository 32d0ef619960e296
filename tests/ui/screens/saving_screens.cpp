// Screenshot of the results set's save page: the volume tree on a fake device tree, with a camera card
// image as the source (images are never save targets) and the backup disk's volume picked.
#include <sys/sysmacros.h>

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "core/environment.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/screens/screens.h"
#include "ui/mainwindow/mainform.h"

namespace saving_screens {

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

}  // namespace saving_screens
