// Screenshots of the results set: the report viewer over a log of a finished scan, the Recover page
// over a browsed camera card as a table and as thumbnails, and over an ext2 volume with a folder whose
// listing could not be read whole.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/imagedisk.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/reportform.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/dialogservice.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/volumeadapters.h"

namespace results_screens {

KV_SCREENSHOT("results", "report_viewer") {
  // The process id in the name keeps runs that overlap from sharing one log.
  const std::string log = "/tmp/kv_screens_report_" + std::to_string(getpid()) + ".log";
  {
    std::ofstream out(log, std::ios::binary);
    // The lines end in CRLF and mix timed lines of several levels with untimed lines, so the
    // viewer shows each kind.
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
  while (form->Reading()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  std::remove(log.c_str());
  return form;
}

// Open with a picture chosen instead of a report: refused before it is read, with the reason.
KV_SCREENSHOT("results", "report_viewer_nottext") {
  const std::string picture = "/tmp/kv_screens_holiday_" + std::to_string(getpid()) + ".jpg";
  {
    std::ofstream out(picture, std::ios::binary);
    // The 64 KiB body comes from a multiply-and-shift of each index, so the file is not lines of
    // text and only its name calls it a picture.
    for (int i = 0; i < 65536; ++i) out.put(static_cast<char>((i * 2654435761u) >> 11));
  }
  auto form = std::make_unique<TFormReport>();
  form->show();
  ShootMessageBoxOf("message_report_nottext",
                    [&] { MessageDlg("gui_Error", ReportFileRefusal(picture), TMsgDlgType::Error, {mrOk}, form.get()); });
  std::remove(picture.c_str());
  return form;
}

namespace {
namespace fs = std::filesystem;

// A FAT image with a camera folder of pictures and a few documents, made once per run.
std::string CardImage() {
  // Like the other card image, it is built once per process behind a once flag, and the readers
  // are registered there too.
  static std::string img;
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllReaders();
    const char* home = std::getenv("HOME");
    const std::string dir = std::string(home ? home : "/tmp") + "/results-shots";
    const std::string src = dir + "/src";
    fs::create_directories(src + "/DCIM/100CANON");
    fs::create_directories(src + "/Documents");
    // There are six pairs of gradient colours, one pair for each picture, corner to corner.
    const QColor colours[][2] = {{QColor(255, 140, 0), QColor(120, 20, 90)},   {QColor(30, 144, 255), QColor(0, 60, 30)},
                                 {QColor(250, 220, 60), QColor(200, 40, 40)},  {QColor(90, 200, 120), QColor(20, 40, 120)},
                                 {QColor(240, 240, 240), QColor(60, 60, 60)},  {QColor(200, 120, 255), QColor(255, 200, 150)}};
    for (int i = 0; i < 6; ++i) {
      QImage picture(320, 240, QImage::Format_RGB32);
      QPainter p(&picture);
      QLinearGradient g(0, 0, 320, 240);
      g.setColorAt(0, colours[i][0]);
      g.setColorAt(1, colours[i][1]);
      p.fillRect(picture.rect(), g);
      p.setBrush(QColor(255, 255, 255, 160));
      p.setPen(Qt::NoPen);
      // The circle moves and grows with i: at i 5 it is centred at (230, 120) with radius 65, so
      // that thumbnails can be told apart.
      p.drawEllipse(QPoint(80 + 30 * i, 120), 40 + 5 * i, 40 + 5 * i);
      p.end();
      // "IMG_00" followed by 10 + i gives IMG_0010 to IMG_0015.
      const std::string name = src + "/DCIM/100CANON/IMG_00" + std::to_string(10 + i);
      // QImage::save returns false when JPEG writing is unavailable, and the picture then falls
      // back to PNG.
      if (!picture.save(QString::fromStdString(name + ".JPG"), "JPG")) picture.save(QString::fromStdString(name + ".PNG"), "PNG");
    }
    std::ofstream(src + "/Documents/holiday plan with a rather long name.txt") << std::string(5000, 'h');
    std::ofstream(src + "/Documents/budget.csv") << "month;amount\n";
    std::ofstream(src + "/readme.txt") << "camera card";
    img = dir + "/card.img";
    fs::remove(img);
    // There are 8192 one-KiB blocks, and mcopy -s copies the two folders recursively and the
    // readme into the root.
    const std::string cmd = "mkfs.vfat -n CAMERA -C '" + img + "' 8192 >/dev/null && mcopy -s -i '" + img + "' '" + src +
                            "/DCIM' '" + src + "/Documents' '" + src + "/readme.txt' ::/";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "results shots: image tools failed\n");
  });
  return img;
}

// The window after a browse of the card with the camera folder shown and two pictures selected.
std::unique_ptr<TForm1> RecoverPage(bool thumbnails) {
  // The disk is a static so it outlives this call while the returned window shows it; the next
  // call replaces it.
  static std::unique_ptr<TImageDisk> disk;
  const std::string img = CardImage();
  // Check boxes are turned on before the window is made, for the boxes ticked below, and the
  // thumbnail browser follows the argument.
  Config->SetValue("main", "useCheckBoxes", "true");
  Config->SetValue("thumbnailbrowser", "enable", thumbnails ? "true" : "false");
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->show();
  form->FormActivate();
  disk = std::make_unique<TImageDisk>(img);
  if (!form->selectSourceDisk(disk.get())) return form;
  form->selectScenario(TScanType::scanBrowse);
  form->processScenario();
  form->setWizardContentPage(form->TabSheetWizardRecover);
  form->PanelSearch->show();
  TVolumeTreeAdapter* tree = form->fFolderTreeAdapter;
  const QModelIndex top = form->firstTopLevelNode();
  form->fFolderTree->expand(top);
  QModelIndex dcim;
  // DCIM is looked up by name among the volume's top children; if it is absent, dcim stays invalid
  // and the tree keeps its current node.
  for (int r = 0; r < tree->rowCount(top); ++r)
    if (TVolumeItem* item = tree->ItemAt(tree->index(r, 0, top)); item && item->getName() == "DCIM") dcim = tree->index(r, 0, top);
  if (dcim.isValid()) {
    form->fFolderTree->expand(dcim);
    // The first child of DCIM is opened, which is 100CANON on this card; with no child, DCIM
    // itself is made current.
    const QModelIndex canon = tree->index(0, 0, dcim);
    form->fFolderTree->setCurrentIndex(canon.isValid() ? canon : dcim);
  }
  form->NewfileListGridSelectCell(1, 2, Qt::NoModifier);
  form->NewfileListGridSetCheckboxState(2, 1);
  form->NewfileListGridSetCheckboxState(4, 1);
  // Thumbnails are drawn only when they are asked for and the browser exists. The short wait lets
  // the tab come up before two items are selected, and the long wait gives the thumbnails time to
  // be drawn.
  if (thumbnails && form->fThumbBrowser) {
    form->PageControlRecover->setCurrentWidget(form->TabSheetThumbnails);
    Settle(300);
    form->fThumbBrowser->select(1, true);
    form->fThumbBrowser->select(3, true);
    Settle(2500);
  }
  return form;
}
}  // namespace

KV_SCREENSHOT("results", "recover_table") { return RecoverPage(false); }

// The same table with files told possibly damaged, incomplete and not located: the type column shows the word
// whole.
KV_SCREENSHOT("results", "recover_table_told") {
  auto form = RecoverPage(false);
  // A current file stands for its parent folder, and a current folder for itself.
  TVolumeItem* folder = form->fCurrItem && !form->fCurrItem->isContainer() ? form->fCurrItem->getParent() : form->fCurrItem;
  // told counts the files marked, and containers are skipped. Because of the post-increment, the
  // first file gives 0 == 2, false, and then told 1, StructureBroken; the second gives EndMissing;
  // the third matches 2 == 2 and is marked as not located.
  for (uint32_t i = 0, told = 0; folder && i < folder->getChildCount(true) && told < 3; ++i) {
    TVolumeItem* item = folder->getChild(i, true);
    if (!item || item->isContainer()) continue;
    if (told++ == 2)
      item->setFlag(TVolumeItemFlag::DATA_UNLOCATED, true);
    else
      item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, told == 1 ? TDoubtReason::StructureBroken : TDoubtReason::EndMissing);
  }
  // The table shows what a new model of the folder reads.
  form->FolderTreeChange(form->fFolderTree->currentIndex());
  return form;
}

namespace {
// An ext2 volume with a folder of 300 files, the fifth of its twelve listing blocks zeroed.
std::string ShortListingImage() {
  const char* home = std::getenv("HOME");
  const std::string dir = std::string(home ? home : "/tmp") + "/results-shots-ext2";
  const std::string src = dir + "/src";
  // Unlike the card, this image is rebuilt from an empty folder on every call.
  fs::remove_all(dir);
  fs::create_directories(src + "/Photos 2023");
  fs::create_directories(src + "/Letters");
  for (int i = 1; i <= 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/Photos 2023/holiday-%03d-at-the-lake.jpg", i);
    // The files grow by 37 bytes each, from 1037 bytes for file 1 to 12100 for file 300.
    std::ofstream(src + name) << std::string(static_cast<size_t>(1000 + 37 * i), 'p');
  }
  std::ofstream(src + "/Letters/to the bank.txt") << std::string(3000, 'l');
  std::ofstream(src + "/notes.txt") << "notes";
  const std::string img = dir + "/short.img";
  // mke2fs fills an 8M ext2 volume with 1 KiB blocks from src. debugfs lists the blocks of the
  // folder, awk takes the fifth, and dd zeroes that one block in place, with conv=notrunc keeping
  // the image's size.
  const std::string cmd = "mke2fs -q -F -t ext2 -b 1024 -d '" + src + "' '" + img +
                          "' 8M >/dev/null 2>&1 && b=$(debugfs -R 'blocks \"/Photos 2023\"' '" + img +
                          "' 2>/dev/null | awk '{print $5}') && dd if=/dev/zero of='" + img +
                          "' bs=1024 seek=$b count=1 conv=notrunc 2>/dev/null";
  // A failure is only reported, and the path is still returned.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "results shots: ext2 image tools failed\n");
  return img;
}
}  // namespace

// The volume's root in the table, the folder not read whole marked in the tree and in the table.
KV_SCREENSHOT("results", "recover_listing_incomplete") {
  static std::unique_ptr<TImageDisk> disk;
  // The readers are registered here because this shot does not go through CardImage, which
  // registers them for the other shots.
  RegisterAllReaders();
  Config->SetValue("main", "useCheckBoxes", "true");
  Config->SetValue("thumbnailbrowser", "enable", "false");
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->show();
  form->FormActivate();
  disk = std::make_unique<TImageDisk>(ShortListingImage());
  if (!form->selectSourceDisk(disk.get())) return form;
  form->selectScenario(TScanType::scanBrowse);
  form->processScenario();
  form->setWizardContentPage(form->TabSheetWizardRecover);
  // The volume's root is expanded and made current, so the table lists the root with the damaged
  // folder in it.
  const QModelIndex top = form->firstTopLevelNode();
  form->fFolderTree->expand(top);
  form->fFolderTree->setCurrentIndex(top);
  return form;
}

KV_SCREENSHOT("results", "recover_thumbnails") { return RecoverPage(true); }

}  // namespace results_screens
