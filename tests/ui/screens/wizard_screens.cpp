// Screenshots of the wizard set: the media page, the volume page with a partitioned image (also in
// copy mode, onto a drive and onto an image file, and with the question of its refresh), the save page,
// the scenario page with its details and with every scenario, the check page (also for a copy, for a drive,
// and with the question of a save that lacks room), the disk tools (also for an image file) and the
// diagnostics page with its disk map in the middle of a scan; the volume that fills a stick formatted
// without partitions, the memory card kind with no card and with only a card image, and the volume page
// held by a disk plugged in, with the error of a tool whose disk was swapped meanwhile. The disk list
// holds three drives of a fake device tree (one with a partition both the kernel and its table list, one
// such stick) and images made here with sfdisk and mkfs.vfat.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "core/lang.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "engine/recoverythreads.h"
#include "storage/disks.h"
#include "storage/platform/devicelayer.h"
#include "tests/ui/screens/screens.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/chooser.h"
#include "ui/views/diskmap.h"
#include "ui/views/dialogservice.h"
#include "ui/views/systemreasons.h"
#include "ui/mainwindow/diskquestions.h"

namespace wizard_screens {

namespace {
namespace fs = std::filesystem;

std::string Folder() {
  static std::string dir;
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllReaders();
    const char* home = std::getenv("HOME");
    dir = std::string(home ? home : "/tmp") + "/wizard-shots";
    for (const char* d : {"sys/block", "sys/dev/block", "dev", "proc/self"}) fs::create_directories(dir + "/" + d);
    std::ofstream(dir + "/proc/self/mountinfo") << "";
    std::ofstream(dir + "/proc/swaps") << "Filename Type Size Used Priority\n";
    // A camera card image: two FAT partitions.
    const std::string img = dir + "/camera-card.img";
    std::ofstream(img).close();
    fs::resize_file(img, 8 << 20);
    const std::string cmd = "printf 'label: dos\\n2048,4096,c\\n6144,8192,b\\n' | sfdisk -q '" + img +
                            "' && mkfs.vfat -n PHOTOS --offset 2048 '" + img + "' 2048 >/dev/null && mkfs.vfat -n VIDEOS --offset 6144 '" +
                            img + "' 4096 >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "wizard shots: image tools failed\n");
    const std::string spare = dir + "/spare-disk.img";
    std::ofstream(spare).close();
    fs::resize_file(spare, 16 << 20);
    // A drive of the machine to copy onto.
    fs::create_directories(dir + "/sys/block/sdb/device");
    std::ofstream(dir + "/sys/block/sdb/size") << "32768\n";
    std::ofstream(dir + "/sys/block/sdb/device/vendor") << "WDC\n";
    std::ofstream(dir + "/sys/block/sdb/device/model") << "WD Elements\n";
    std::ofstream(dir + "/dev/sdb").close();
    fs::resize_file(dir + "/dev/sdb", 16 << 20);
    // A virtio drive (its "vendor" a bus number, no model) whose one partition both the kernel (sdc1)
    // and the partition table list.
    fs::create_directories(dir + "/sys/block/sdc/device");
    fs::create_directories(dir + "/sys/block/sdc/sdc1");
    std::ofstream(dir + "/sys/block/sdc/size") << "16384\n";
    std::ofstream(dir + "/sys/block/sdc/device/vendor") << "0x1af4\n";
    std::ofstream(dir + "/sys/block/sdc/sdc1/partition") << "1\n";
    std::ofstream(dir + "/sys/block/sdc/sdc1/start") << "2048\n";
    std::ofstream(dir + "/sys/block/sdc/sdc1/size") << "8192\n";
    std::ofstream(dir + "/dev/sdc").close();
    fs::resize_file(dir + "/dev/sdc", 8 << 20);
    std::ofstream(dir + "/dev/sdc1").close();
    fs::resize_file(dir + "/dev/sdc1", 4 << 20);
    const std::string table = "printf 'label: dos\\n2048,8192,83\\n' | sfdisk -q '" + dir + "/dev/sdc'";
    if (std::system(table.c_str()) != 0) std::fprintf(stderr, "wizard shots: sfdisk failed\n");
    // A stick formatted without partitions: its FAT volume fills the device.
    fs::create_directories(dir + "/sys/block/sdd/device");
    std::ofstream(dir + "/sys/block/sdd/size") << "16384\n";
    std::ofstream(dir + "/sys/block/sdd/device/vendor") << "Generic\n";
    std::ofstream(dir + "/sys/block/sdd/device/model") << "Flash Disk\n";
    std::ofstream(dir + "/dev/sdd").close();
    fs::resize_file(dir + "/dev/sdd", 8 << 20);
    const std::string stick = "mkfs.vfat -n STICK '" + dir + "/dev/sdd' >/dev/null";
    if (std::system(stick.c_str()) != 0) std::fprintf(stderr, "wizard shots: mkfs.vfat failed\n");
  });
  kvplatform::PlatformRoots() = {dir + "/sys", dir + "/dev", dir + "/proc"};
  return dir;
}

void Setting(const char* section, const char* key, const char* value) { Config->SetValue(section, key, value); }

// The top row of the source tree whose name holds text.
QModelIndex Row(TForm1& form, const char* text) {
  for (int row = 0; row < form.fSourceTreeModel->rowCount(); ++row)
    if (form.fSourceTreeModel->index(row, 0).data().toString().contains(text)) return form.fSourceTreeModel->index(row, 0);
  return {};
}

// Chooses the row of the source tree as a click does.
void Pick(TForm1& form, const QModelIndex& row) {
  form.SelectVolumeTreeListView->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// From the volume page with a disk chosen, through the scenario page, to the disk tools page.
void ToDiskTools(TForm1& form) {
  form.WizardContinue();
  form.fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskTools);
  form.updateScenarioChooserItem();
  form.selectScenario(TScanType::scanDiskTools);
  form.WizardContinue();
}

// A main window made, shown and activated as the program body does, on its welcome page.
std::unique_ptr<TForm1> ShownForm() {
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->show();
  form->FormActivate();
  return form;
}

// A main window walked to the volume page with the card image loaded and its first partition chosen.
std::unique_ptr<TForm1> AtVolume(bool saveDialog = false) {
  const std::string dir = Folder();
  Setting("save", "disableSaveDialog", saveDialog ? "true" : "false");
  Setting("main", "visibleScanDiskTools", "true");
  auto form = ShownForm();
  form->WizardContinue();
  form->WizardContinue();
  form->LoadImageFile(dir + "/camera-card.img");
  const QModelIndex top = Row(*form, "camera-card.img");
  Pick(*form, form->fSourceTreeModel->index(0, 0, top));
  return form;
}

// Scenario disk tools, tool copy disk: the volume page picks the destination, here the row that
// names destination.
std::unique_ptr<TForm1> AtCopyDestination(const char* destination = "WD Elements") {
  auto form = AtVolume();
  form->LoadImageFile(Folder() + "/spare-disk.img");
  const QModelIndex top = Row(*form, "camera-card.img");
  Pick(*form, form->fSourceTreeModel->index(0, 0, top));
  ToDiskTools(*form);
  form->ChooserDiskTools->SetSelected(form->ChooserDiskTools->GetItem(2));
  form->WizardContinue();
  Pick(*form, Row(*form, destination));
  return form;
}
}  // namespace

// The welcome page as the program opens: greeting, the company of the about box, the address.
KV_SCREENSHOT("wizard", "welcome") {
  Folder();
  auto form = ShownForm();
  return form;
}

// The media kinds reached with Tab: the keyboard's place is framed.
KV_SCREENSHOT("wizard", "choosemediatype_keyboard") {
  Folder();
  auto form = ShownForm();
  form->WizardContinue();
  form->activateWindow();
  form->ChooseMediaType->setFocus(Qt::TabFocusReason);
  return form;
}

KV_SCREENSHOT("wizard", "choosemediatype") {
  Folder();
  Setting("save", "disableSaveDialog", "false");
  auto form = ShownForm();
  form->WizardContinue();
  return form;
}

KV_SCREENSHOT("wizard", "selectvolume_image") { return AtVolume(); }

KV_SCREENSHOT("wizard", "selectvolume_copy") { return AtCopyDestination(); }

KV_SCREENSHOT("wizard", "selectvolume_copy_image") { return AtCopyDestination("spare-disk.img"); }

KV_SCREENSHOT("wizard", "selectsavevol") {
  auto form = AtVolume(true);
  form->WizardContinue();
  form->EditSaveVolPath->setText("/media/anna/backup/recovered");
  Setting("save", "disableSaveDialog", "false");
  return form;
}

KV_SCREENSHOT("wizard", "scenario_details") {
  auto form = AtVolume();
  form->WizardContinue();
  form->PanelScenarioDetails->hide();
  form->ImageScenarioDetailsClick();
  return form;
}

KV_SCREENSHOT("wizard", "check") {
  auto form = AtVolume();
  form->WizardContinue();
  form->selectScenario(TScanType::scanDeletedFiles);
  form->WizardContinue();
  return form;
}

// The question a save asks before it writes anything when the destination has too little room, drawn
// beside the shots as save_noroom_question.png.
KV_SCREENSHOT("wizard", "check_then_noroom") {
  auto form = AtVolume();
  form->WizardContinue();
  form->selectScenario(TScanType::scanDeletedFiles);
  form->WizardContinue();
  form->fRecovery->FAskingBeforeSave = true;
  ShootMessageBoxOf("save_noroom_question", [&] { form->RecoveryDiskFull(5ll << 30, 1ll << 30, "/media/anna/BACKUP/recovered"); });
  form->fRecovery->FAskingBeforeSave = false;
  return form;
}

// The finished message of a save onto an exFAT stick whose items were partly saved under other names,
// drawn beside the shots as save_renamed_message.png; and the messages of a start whose per-user settings
// were damaged and whose log file cannot be written, as start_settings_damaged.png and
// start_log_not_written.png.
KV_SCREENSHOT("wizard", "check_then_renamed") {
  auto form = AtVolume();
  form->WizardContinue();
  form->selectScenario(TScanType::scanDeletedFiles);
  form->WizardContinue();
  TSaveParams& p = *form->fRecovery->FSaveParams;
  p.Reset();
  p.FBaseTargetFolder = "/media/anna/STICK/recovered/";
  const std::string music = p.FBaseTargetFolder + "Die \xC3\x84rzte/";
  p.noteRenamed(music + "Live: Berlin?.mp3", music + "Live_ Berlin_.mp3");
  p.noteRenamed(music + "AC/DC \"Thunder\".mp3", music + "AC_DC _Thunder_.mp3");
  p.noteRenamed(p.FBaseTargetFolder + "a.txt", p.FBaseTargetFolder + "a (2).txt");
  p.noteRenamed(p.FBaseTargetFolder + "photo1.jpg", p.FBaseTargetFolder + "photo10.jpg", true);
  p.FMovedTo.push_back("/media/anna/BACKUP/rest");
  form->fRecovery->FItemsProcessed = 42;
  TSaveRecoveryThread thread(form->fRecovery.get(), TVolumeItemList());
  ShootMessageBoxOf("save_renamed_message", [&] { form->RecoveryThreadFinished(&thread); });
  // A file of the name chosen is in the save folder; and a save whose destination is full.
  ShootMessageBoxOf("save_name_exists", [] {
    MessageDlg("gui_Information",
               TrFmt("other_savename_exists", std::string("photo1.jpg"), std::string("/media/anna/STICK/recovered"),
                     std::string("photo10.jpg")),
               TMsgDlgType::Information, {mrOk, mrCancel});
  });
  ShootMessageBoxOf("save_full_question", [&] { form->RecoveryDiskFull(3ll << 20, 1ll << 20, "/media/anna/STICK/recovered"); });
  ShootMessageBoxOf("start_settings_damaged", [] {
    MessageDlg("gui_Error",
               TrFmt("other_usersettingsdamaged", "/home/anna/.config/korvesta/korvesta.ini",
                     "/home/anna/.config/korvesta/korvesta.damaged.ini"),
               TMsgDlgType::Error, {mrOk});
  });
  ShootMessageBoxOf("start_log_not_written", [] {
    MessageDlg("gui_Error", TrFmt("other_logfilenotwritten", "/home/anna/.local/state/korvesta/korvesta_log.txt",
                                  ReasonShown(std::strerror(EACCES))),
               TMsgDlgType::Error, {mrOk});
  });
  return form;
}

// The finished message of a save of deleted files that share clusters, drawn beside the shots as
// save_shared_message.png: each told file with its reason, the files it shares clusters with and the one
// their dates make likelier.
KV_SCREENSHOT("wizard", "check_then_shared") {
  auto form = AtVolume();
  form->WizardContinue();
  form->selectScenario(TScanType::scanDeletedFiles);
  form->WizardContinue();
  TSaveParams& p = *form->fRecovery->FSaveParams;
  p.Reset();
  p.FBaseTargetFolder = "/media/anna/BACKUP/recovered/";
  TDoubtPeers older, newer, note;
  older.Names = {"_MG_0009.NEF"};
  older.Likelier = "_MG_0009.NEF";
  newer.Names = {"_MG_0002.NEF"};
  newer.LikelierSelf = true;
  note.Names = {"_ANCY.TXT", "_OTES.TXT", "_RACK.LOG"};
  note.More = true;
  p.notePossiblyDamaged(p.FBaseTargetFolder + "DCIM/100CAM/_MG_0002.NEF", TDoubtReason::SharedOrderUnknown, &older);
  p.notePossiblyDamaged(p.FBaseTargetFolder + "DCIM/101CAM/_MG_0009.NEF", TDoubtReason::SharedOrderUnknown, &newer);
  p.notePossiblyDamaged(p.FBaseTargetFolder + "Notes/_HOPPING.TXT", TDoubtReason::SharedOrderUnknown, &note);
  form->fRecovery->FItemsProcessed = 40;
  TSaveRecoveryThread thread(form->fRecovery.get(), TVolumeItemList());
  ShootMessageBoxOf("save_shared_message", [&] { form->RecoveryThreadFinished(&thread); });
  return form;
}

// The check page for a drive: named by its number and its device, as the list names it.
KV_SCREENSHOT("wizard", "check_drive") {
  auto form = AtVolume();
  Pick(*form, Row(*form, "WD Elements"));
  form->WizardContinue();
  form->selectScenario(TScanType::scanDeletedFiles);
  form->WizardContinue();
  return form;
}

KV_SCREENSHOT("wizard", "check_copy") {
  auto form = AtCopyDestination();
  form->WizardContinue();
  return form;
}

KV_SCREENSHOT("wizard", "disktools") {
  auto form = AtVolume();
  ToDiskTools(*form);
  form->ChooserDiskTools->SetSelected(form->ChooserDiskTools->GetItem(0));
  return form;
}

// The File and Expert menus with the image file chosen, drawn beside the shots as menu_file.png and
// menu_expert.png: each item with its Alt key; the commands that would write the image greyed (their
// tip says why).
KV_SCREENSHOT("wizard", "menus_image") {
  auto form = AtVolume();
  form->MenuItemExpert->setChecked(true);
  for (QAction* a : form->menuBar()->actions())
    if (QMenu* menu = a->menu(); menu && (menu->objectName() == "MenuItemFile" || menu->objectName() == "MenuItemExpert")) {
      menu->popup(form->mapToGlobal(form->menuBar()->actionGeometry(a).bottomLeft()));
      Settle(300);
      menu->grab().save(QString::fromStdString(ScreenShotFolder() + (menu->objectName() == "MenuItemFile" ? "/menu_file.png" : "/menu_expert.png")),
                        "PNG");
      menu->close();
      Settle(50);
    }
  return form;
}

// The tools page for an image file: what would write onto it is offered disabled, and the page says why.
KV_SCREENSHOT("wizard", "disktools_image") {
  auto form = AtVolume();
  Pick(*form, Row(*form, "camera-card.img"));
  ToDiskTools(*form);
  return form;
}

// A stick formatted without partitions, its volume chosen under it.
KV_SCREENSHOT("wizard", "selectvolume_wholedevice") {
  auto form = AtVolume();
  const QModelIndex stick = Row(*form, "Flash Disk");
  Pick(*form, form->fSourceTreeModel->index(0, 0, stick));
  return form;
}

// The memory card kind where no card is found: the page says where else to look.
KV_SCREENSHOT("wizard", "selectvolume_nocard") {
  Folder();
  auto form = ShownForm();
  form->WizardContinue();
  form->ChooseMediaType->SetSelected(form->ChooseMediaType->GetItem(1));
  form->WizardContinue();
  return form;
}

// The memory card kind with only the card image loaded: the page still says that no card was found and
// where a card reader's disk may be listed.
KV_SCREENSHOT("wizard", "selectvolume_cardimage") {
  const std::string dir = Folder();
  auto form = ShownForm();
  form->WizardContinue();
  form->ChooseMediaType->SetSelected(form->ChooseMediaType->GetItem(1));
  form->WizardContinue();
  form->LoadImageFile(dir + "/camera-card.img");
  return form;
}

// A disk plugged in while the volume page shows the card image: Back and Continue wait a few seconds, the
// status bar says why (so do their tips). Drawn with it, as disk_changed_message.png: the error of a disk
// tool whose disk was swapped for another after its question named it.
KV_SCREENSHOT("wizard", "selectvolume_devicehold") {
  auto form = AtVolume();
  form->DevicePlugInOutEvent();
  TDisk* stick = form->SourceTreeDiskOf(Row(*form, "Flash Disk"));
  ShootMessageBoxOf("disk_changed_message", [&] {
    MessageDlg("gui_Error", TrFmt("other_diskchanged", DiskAsKnown(stick)), TMsgDlgType::Error, {mrOk});
  });
  return form;
}

// The refresh of the volume page with the card image loaded: its question names what the new list drops,
// drawn beside the shots as refresh_question.png.
KV_SCREENSHOT("wizard", "selectvolume_refresh") {
  auto form = AtVolume();
  ShootMessageBoxOf("refresh_question", [&] { form->ActionrefreshdiskTreeExecute(); });
  return form;
}

KV_SCREENSHOT("wizard", "scenario_all") {
  Setting("main", "visibleScanDiskDiags", "true");
  auto form = AtVolume();
  form->WizardContinue();
  form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags) | ScanBit(TScanType::scanDiskTools);
  form->updateScenarioChooserItem();
  form->selectScenario(TScanType::scanDeletedFiles);
  Setting("main", "visibleScanDiskDiags", "false");
  return form;
}

// The whole card image on the diagnostics page, its scan paused at 60 % and shown as running; two
// blocks are drawn bad for the picture.
KV_SCREENSHOT("wizard", "diagnostics_midscan") {
  Setting("main", "visibleScanDiskDiags", "true");
  auto form = AtVolume();
  Setting("main", "visibleScanDiskDiags", "false");
  Pick(*form, Row(*form, "camera-card.img"));
  form->WizardContinue();
  form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags);
  form->updateScenarioChooserItem();
  form->selectScenario(TScanType::scanDiskDiags);
  form->WizardContinue();
  form->WizardContinue();
  TForm1* f = form.get();
  const int64_t blocks = f->fSelectedDisk ? f->fSelectedDisk->GetBlockCount() : 0;
  f->ComboBoxScanBurst->setCurrentIndex(0);
  auto report = f->fDiags->OnBlockState;
  f->fDiags->OnBlockState = [f, report, blocks](TRecoveryDiags* d, int64_t block, int32_t state) {
    report(d, block, state);
    if (block >= blocks * 6 / 10 && f->fDiags->FRunning) f->fDiags->Pause();
  };
  f->ButtonStartStopScanClick();
  f->fDiags->OnBlockState = report;
  for (int64_t bad : {blocks * 3 / 10, blocks * 3 / 10 + 1, blocks * 45 / 100}) f->fGraphMap->setBlockState(bad, dbsBad);
  f->ButtonStartStopScan->setText(QString::fromStdString(Tr("diskdiag_stopscan")));
  f->ButtonPauseResumeScan->setText(QString::fromStdString(Tr("diskdiag_pausescan")));
  f->ComboBoxScanBurst->setEnabled(false);
  f->OnDiagsProgress(f->fDiags->FCurrentBlock, blocks, 86);
  f->MemoLog->appendPlainText("00:41:07 INFO    :  Starting disk diagnostic scan of camera-card.img");
  f->MemoLog->appendPlainText("00:41:07 INFO    :  Scan burst size: " + f->ComboBoxScanBurst->currentText());
  return form;
}

// The whole card chosen: the scenario page's question names the disk (the other scenario shots choose a
// volume, and name it).
KV_SCREENSHOT("wizard", "scenario_disk") {
  auto form = AtVolume();
  Pick(*form, Row(*form, "camera-card.img"));
  form->WizardContinue();
  return form;
}

namespace {
// A card image cut short: its table gives the volume 16 MiB, the image holds 8 MiB of it.
std::string CutCardImage() {
  const std::string image = Folder() + "/cut-card.img";
  const std::string part = Folder() + "/cut-part.img";
  fs::remove(part);
  if (std::system(("mkfs.vfat -F 16 -s 1 -n CUTSHORT -C '" + part + "' 8192 >/dev/null").c_str()) != 0)
    std::fprintf(stderr, "wizard shots: mkfs.vfat failed\n");
  std::string disk(2048 * 512, '\0');
  const uint32_t start = 2048, claimed = 32768;
  for (int i = 0; i < 4; ++i) {
    disk[446 + 8 + i] = static_cast<char>(start >> (8 * i));
    disk[446 + 12 + i] = static_cast<char>(claimed >> (8 * i));
  }
  disk[446 + 4] = '\x06';
  disk[510] = '\x55';
  disk[511] = '\xAA';
  {
    std::ifstream in(part, std::ios::binary);
    disk.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(image, std::ios::binary) << disk;
  return image;
}

// The finished surface scan of the cut card's volume (whole = false) or of the whole card.
std::unique_ptr<TForm1> CutCardScanned(bool whole) {
  const std::string image = CutCardImage();
  Setting("main", "visibleScanDiskDiags", "true");
  auto form = AtVolume();
  Setting("main", "visibleScanDiskDiags", "false");
  form->LoadImageFile(image);
  const QModelIndex card = Row(*form, "cut-card.img");
  Pick(*form, whole ? card : form->fSourceTreeModel->index(0, 0, card));
  form->WizardContinue();
  form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskDiags);
  form->updateScenarioChooserItem();
  form->selectScenario(TScanType::scanDiskDiags);
  form->WizardContinue();
  form->WizardContinue();
  form->ButtonStartStopScanClick();
  return form;
}
}  // namespace

// The finished surface scan of the volume shows the missing half red and says how many blocks could not be
// read.
KV_SCREENSHOT("wizard", "diagnostics_unreadable") { return CutCardScanned(false); }

// The whole card scanned: every block it holds reads; its volume's span ends with the card, inside its frame.
KV_SCREENSHOT("wizard", "diagnostics_cutcard_disk") { return CutCardScanned(true); }

}  // namespace wizard_screens
